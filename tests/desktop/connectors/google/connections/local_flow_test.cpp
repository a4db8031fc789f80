// The local-dev flow end to end: a simulated browser follows the
// authorization address the opener is handed and comes back to the loopback
// listener with raw requests; one TLS peer plays Google's token and userinfo
// hosts, another the control plane.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/encoding.h"
#include "desktop/core/auth/browser_sign_in.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/connectors/google/connections/commands.h"
#include "desktop/connectors/google/connections/local_flow.h"
#include "fixtures.h"
#include "support/log_capture.h"

namespace tarvik::desktop::connectors::google::test {
namespace {

using test_support::eventually;
using test_support::PeerRequest;
using test_support::PeerTls;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_redirect;
using test_support::reply_text;
using testing::HasSubstr;
using testing::StartsWith;

// Takes a connection from the start command to its outcome, with the browser, Google and the
// control plane simulated around the router. A start hands an address to the opener, whose thread
// runs the current script against the loopback listener; the code it delivers is exchanged at the
// TLS peer, the profile is read there, and the account is put to the control plane. Tests wait for
// the resulting event and then look at what the peers recorded. Scripts and replies are set before
// a start, and the slot must be free again before the next one.
constexpr const char* token_host = "oauth2.googleapis.com";
constexpr const char* userinfo_host = "openidconnect.googleapis.com";
constexpr std::string_view status_json =
    R"({"identity":"google-primary","email":"ada@example.com","clientConfigured":true,"products":[]})";

// The query goes into the request line as it stands, so callers percent-encode it themselves:
// code=4%2Fcode-secret must reach the token endpoint as 4/code-secret.
std::string callback(std::string_view query) {
  return "GET /oauth/google/callback?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// Members depend on their order: seam_ is built from google_, and app_ is destroyed before
// browser_, so the router shuts down while its opener still exists.
class LocalFlow : public ::testing::Test {
 protected:
  LocalFlow() {
    // app_ has already cleared these two variables in its constructor, so they are set here, after
    // it. The space, slash and plus in the secret make the encoding in the Basic header visible.
    env_.set("GOOGLE_OAUTH_CLIENT_ID", "client-1").set("GOOGLE_OAUTH_CLIENT_SECRET", "client secret/+1");
    google_.on("POST", "/token", [this](const PeerRequest& request) {
      std::lock_guard lock(mutex_);
      token_requests_.push_back(request);
      return token_reply_;
    });
    google_.on("GET", "/v1/userinfo", reply_json(200, R"({"email":"Ada@Example.com","sub":"1"})"));
    app_.control_plane_.on("PUT", "/v1/connectors/google/account", reply_json(200, std::string(status_json)));
  }

  // The browser's visit: everything the listener answered, in order.
  ScriptedBrowser::Script browser_sends(std::function<std::vector<std::string>(const Visit&)> requests) {
    // Requests go one after another, each on its own connection. The mutex is taken only to store
    // an answer, because the token handler needs it too while an exchange may be under way.
    return [this, requests](const Visit& visit) {
      for (const std::string& request : requests(visit)) {
        std::string answer = send_request(visit.port, request);
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
      }
    };
  }
  ScriptedBrowser::Script returns_with_code() {
    return browser_sends([](const Visit& visit) {
      return std::vector<std::string>{callback("state=" + visit.state + "&code=4%2Fcode-secret&scope=x")};
    });
  }

  std::string start(std::string_view arguments = R"({"products":["calendar"]})") {
    const CommandReply reply = app_.call("google_connections_start_batch", arguments);
    EXPECT_TRUE(reply.ok) << reply.json;
    return reply.json;
  }
  // For tests with a single flow: it counts every event since the fixture was built and expects
  // one. Joining the browser lets a late answer be stored, and the empty string on a timeout makes
  // the caller's comparison fail instead of indexing an empty list.
  std::string event() {
    EXPECT_TRUE(eventually([&] { return !app_.auth_events().empty(); }, 10s));
    browser_.join();
    const auto events = app_.auth_events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? std::string() : events[0];
  }
  std::vector<std::string> answers() {
    // Joined before the lock is taken: the browser thread needs the same mutex to store its last
    // answer, so the other order would deadlock.
    browser_.join();
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<PeerRequest> token_requests() {
    std::lock_guard lock(mutex_);
    return token_requests_;
  }
  // Tries to take the slot with a flow of its own, which succeeds only once the real flow has let
  // go, and gives it back at once. It polls, so a release that comes shortly after the event is
  // enough.
  void expect_released() {
    GoogleAuthSlot& slot = app_.router_.families().get<GoogleAuthSlot>();
    ASSERT_TRUE(eventually([&] {
      auto probe = slot.start("probe", false);
      if (probe) slot.finish(probe->flow_id);
      return probe.has_value();
    }));
  }
  // Fits only flows started for calendar alone, since both product fields are fixed.
  static std::string error_event(std::string_view message) {
    return R"({"product":"calendar","products":["calendar"],"status":"error","message":)" + json_quoted(message) +
           R"(,"email":null})";
  }

  test_support::LogCapture logs_;
  test_support::HttpPeer google_{PeerTls{{token_host, userinfo_host}}};
  // Connections to port 443 of the two Google hosts go to the peer, whose certificate authority is
  // supplied along with the routes, so the flow runs over TLS with the real host names.
  connectors::ScopedConnectorHttpSeam seam_{
      {google_.ca_bundle_path(), {google_.route(token_host, 443), google_.route(userinfo_host, 443)}}};
  // Guards answers_, token_requests_ and token_reply_, which the browser's and the peer's threads
  // share with the test.
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::vector<PeerRequest> token_requests_;
  // The grant names calendar twice and leaves out Gmail, which lets the end-to-end test show that
  // scopes are stored once each and that the stored products follow the grant.
  Reply token_reply_ = reply_json(
      200, R"({"access_token":"access-secret","token_type":"Bearer","expires_in":3599,"refresh_token":"refresh-secret",)"
           R"("scope":"https://www.googleapis.com/auth/calendar openid https://www.googleapis.com/auth/calendar"})");
  ScriptedBrowser browser_{[this](const Visit& visit) {
    if (script_) script_(visit);
  }};
  // Looked up at each visit, so a test can change it between flows, but set it before start(), as
  // the browser thread reads it without a lock. Left empty, the browser opens the address and does
  // not come back.
  ScriptedBrowser::Script script_;
  GoogleCommands app_{DesktopDistribution::local_dev, &browser_};
  test_support::ScopedEnv env_;
};

TEST_F(LocalFlow, CompletesEndToEnd) {
  // Three connections in turn: a stray request, one closed without a byte, and the real callback;
  // the first two must not end the wait.
  script_ = browser_sends([](const Visit& visit) {
    return std::vector<std::string>{
        "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "",
        callback("state=" + visit.state + "&code=4%2Fcode-secret&scope=x")};
  });
  EXPECT_EQ(start(R"({"products":["calendar","gmail"],"expectedEmail":"  ada@EXAMPLE.com "})"), "null");
  // Gmail is reported first although calendar was asked for first. The event names what was
  // requested, unlike the stored account, which names only calendar.
  EXPECT_EQ(event(), R"({"product":"gmail","products":["gmail","calendar"],"status":"success",)"
                     R"("message":"Gmail, Google Calendar connected for Ada@Example.com","email":"Ada@Example.com"})");

  // The authorization address: the endpoint, the standard parameters, then the four extra ones.
  const auto visits = browser_.visits();
  ASSERT_EQ(visits.size(), 1u);
  const Visit& visit = visits[0];
  EXPECT_THAT(visit.url, StartsWith("https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=client-1&"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : visit.query) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                            "code_challenge_method", "redirect_uri", "scope", "access_type",
                                            "include_granted_scopes", "prompt", "login_hint"}));
  EXPECT_EQ(visit.param("redirect_uri"), "http://127.0.0.1:" + std::to_string(visit.port) + "/oauth/google/callback");
  // The scopes of both products and the three sign-in ones, sorted as text and joined with spaces.
  EXPECT_EQ(visit.param("scope"),
            "email https://mail.google.com/ https://www.googleapis.com/auth/calendar openid profile");
  EXPECT_EQ(visit.param("login_hint"), "ada@EXAMPLE.com");
  EXPECT_EQ(visit.state.size(), 22u);
  EXPECT_EQ(visit.param("code_challenge_method"), "S256");

  const auto replies = answers();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_THAT(replies[0], StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_EQ(replies[1], "") << "an empty connection gets no reply";
  EXPECT_THAT(replies[2], StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(replies[2], HasSubstr("\r\nContent-Length: " + std::to_string(body_of(replies[2]).size()) + "\r\n"));
  EXPECT_THAT(replies[2], HasSubstr("<h1>Google account linked</h1>"));

  // The exchange: the code, the verifier of the challenge, Basic authentication of the encoded client.
  const auto exchanges = token_requests();
  ASSERT_EQ(exchanges.size(), 1u);
  const auto form = platform::whatwg::form_urldecode(exchanges[0].body);
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"code", "4/code-secret"}));
  EXPECT_EQ(form[2].second, visit.param("redirect_uri"));
  EXPECT_EQ(form[3].first, "code_verifier");
  EXPECT_EQ(form[3].second.size(), 43u);
  // Recomputing the challenge ties the verifier sent now to the address opened earlier.
  EXPECT_EQ(auth::pkce_s256_challenge(form[3].second), visit.param("code_challenge"));
  // Id and secret are form-encoded before they are joined with a colon: client secret/+1 becomes
  // client+secret%2F%2B1.
  EXPECT_EQ(exchanges[0].header("Authorization"), "Basic " + base64_encode("client-1:client+secret%2F%2B1"));
  const auto userinfo = google_.requests();
  EXPECT_EQ(userinfo.back().header("Authorization"), "Bearer access-secret");

  // The stored account: the grant's scopes and the products they give.
  const auto stored = app_.control_plane_.requests();
  ASSERT_EQ(stored.size(), 1u);
  // Only a prefix is compared, because created_at changes with each run.
  EXPECT_THAT(stored[0].body,
              StartsWith(R"({"identity":"google-primary","record":{"credential":{"type":"authorized_user",)"
                         R"("client_id":"client-1","client_secret":"client secret/+1","refresh_token":"refresh-secret"},)"
                         R"("email":"Ada@Example.com","granted_scopes":["https://www.googleapis.com/auth/calendar",)"
                         R"("openid"],"connected_products":["calendar"],"created_at":")"));
  EXPECT_EQ(stored[0].header("Authorization"), "Bearer desk-token");
  expect_released();
  EXPECT_EQ(send_request(visit.port, callback("state=" + visit.state + "&code=late")), "<refused>");
  // code-secret leaves out the slash, so the search finds the code in its encoded and its decoded
  // form.
  logs_.expect_none_of({"code-secret", "access-secret", "refresh-secret", "client secret", visit.state,
                        form[3].second, *visit.param("code_challenge")});
}

TEST_F(LocalFlow, ARefusedCallbackEndsTheFlowWithItsPage) {
  const struct {
    const char* name;
    std::function<std::string(const Visit&)> request;
    std::string message;
    std::string page;  // a piece of the answer; empty: no answer at all
  } cases[] = {
      {"Google's error with a less-than sign",
       [](const Visit& visit) {
         // The page shows the description, decoded from %3Cno%3E and then escaped, while the event
         // carries only the error code.
         return callback("state=" + visit.state + "&error=access_denied&error_description=You+said+%3Cno%3E");
       },
       "Google OAuth failed: access_denied", "<p>You said &lt;no&gt;</p>"},
      {"wrong state", [](const Visit& visit) { return callback("state=x" + visit.state + "&code=c"); },
       "Google OAuth state mismatch", "<p>The Google OAuth callback state did not match the original request.</p>"},
      {"blank code", [](const Visit& visit) { return callback("state=" + visit.state + "&code=%20"); },
       "Google OAuth callback did not include a code", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      answers_.clear();
    }
    // The fixture lives through all cases and events pile up, so each case waits for one more than
    // before.
    const std::size_t before = app_.auth_events().size();
    // answers() joins this browser thread before the loop moves on, so c is still the right case
    // when the script reads it.
    script_ = browser_sends([&](const Visit& visit) { return std::vector<std::string>{c.request(visit)}; });
    start();
    ASSERT_TRUE(eventually([&] { return app_.auth_events().size() == before + 1; }, 10s));
    EXPECT_EQ(app_.auth_events().back(), error_event(c.message));
    const auto replies = answers();
    ASSERT_EQ(replies.size(), 1u);
    if (c.page.empty()) {
      EXPECT_EQ(replies[0], "");
    } else {
      EXPECT_THAT(replies[0], StartsWith("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"));
      EXPECT_THAT(replies[0], HasSubstr("\r\nContent-Length: " + std::to_string(body_of(replies[0]).size()) + "\r\n"));
      EXPECT_THAT(replies[0], HasSubstr(c.page));
    }
    expect_released();
  }
  EXPECT_TRUE(token_requests().empty());
  EXPECT_TRUE(app_.control_plane_.requests().empty());
}

// In every case the callback itself is good, so the failure arises later and is told through the
// event; nothing is stored.
TEST_F(LocalFlow, FailuresAfterTheCallbackReachTheEventAlone) {
  const struct {
    const char* name;
    std::string arguments;
    Reply token;
    Reply userinfo;
    std::string message;
  } cases[] = {
      {"another account", R"({"products":["calendar"],"expectedEmail":"bob@example.com"})",
       reply_json(200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})"),
       reply_json(200, R"({"email":"ada@example.com"})"),
       "Sign in with bob@example.com to connect this Workspace account. Google returned ada@example.com."},
      {"no refresh token", R"({"products":["calendar"]})", reply_json(200, R"({"access_token":"a","token_type":"Bearer"})"),
       reply_json(200, R"({"email":"ada@example.com"})"), "Google did not return a refresh token for this connection"},
      {"token endpoint refuses", R"({"products":["calendar"]})", reply_json(400, R"({"error":"invalid_grant"})"),
       reply_json(200, R"({"email":"ada@example.com"})"), "failed to exchange Google authorization code"},
      {"token endpoint redirects", R"({"products":["calendar"]})", reply_redirect(302, "https://oauth2.googleapis.com/other"),
       reply_json(200, R"({"email":"ada@example.com"})"), "failed to exchange Google authorization code"},
      {"userinfo refuses", R"({"products":["calendar"]})",
       reply_json(200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})"),
       reply_json(401, R"({"error":"invalid_token"})"),
       R"(Google user profile request failed (HTTP 401 Unauthorized): {"error":"invalid_token"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = app_.auth_events().size();
    {
      std::lock_guard lock(mutex_);
      token_reply_ = c.token;
    }
    google_.on("GET", "/v1/userinfo", c.userinfo);
    script_ = returns_with_code();
    start(c.arguments);
    ASSERT_TRUE(eventually([&] { return app_.auth_events().size() == before + 1; }, 10s));
    EXPECT_EQ(app_.auth_events().back(), error_event(c.message));
    expect_released();
  }
  // Five cases with one exchange each, so a failed exchange is not tried again either.
  EXPECT_EQ(token_requests().size(), 5u) << "the redirect was not followed";
  EXPECT_TRUE(app_.control_plane_.requests().empty());
}

TEST_F(LocalFlow, ATokenReplyWithoutScopesRecordsTheRequestedOnes) {
  // Without a scope field the requested scopes count as granted. Asking for docs also requests the
  // drive scope, so both drive and docs are recorded as connected.
  token_reply_ = reply_json(200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})");
  script_ = returns_with_code();
  // An expected address of spaces alone counts as none, so no login_hint is sent.
  start(R"({"products":["docs"],"expectedEmail":"   "})");
  EXPECT_THAT(event(), HasSubstr(R"("status":"success")"));
  EXPECT_EQ(browser_.visits()[0].param("login_hint"), std::nullopt);
  EXPECT_THAT(app_.control_plane_.requests().at(0).body,
              HasSubstr(R"("granted_scopes":["email","https://www.googleapis.com/auth/documents",)"
                        R"("https://www.googleapis.com/auth/drive","openid","profile"],)"
                        R"("connected_products":["drive","docs"])"));
}

TEST_F(LocalFlow, CancellingAtTheConsentPageClosesTheListener) {
  // No script is set, so the flow stays in its wait for the callback until it is cancelled.
  start();
  ASSERT_TRUE(eventually([&] { return !browser_.visits().empty(); }));
  const std::uint16_t port = browser_.visits()[0].port;
  EXPECT_TRUE(app_.call("google_connections_cancel").ok);
  expect_released();
  // The flow closes its listener as soon as it sees the token.
  EXPECT_TRUE(eventually([&] { return send_request(port, "") == "<refused>"; }, 1s));
  EXPECT_TRUE(app_.auth_events().empty());
  EXPECT_TRUE(token_requests().empty());
}

TEST_F(LocalFlow, CancellingDuringTheExchangeStoresNothing) {
  // Replaces the fixture's handler with one that cancels while the flow is waiting for the token,
  // then answers 300 ms late with a good reply, so the reply arrives after the cancel.
  google_.on("POST", "/token", [this](const PeerRequest& request) {
    {
      std::lock_guard lock(mutex_);
      token_requests_.push_back(request);
    }
    EXPECT_TRUE(app_.call("google_connections_cancel").ok);
    return reply_json(200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})").after(300ms);
  });
  script_ = returns_with_code();
  start();
  ASSERT_TRUE(eventually([&] { return !token_requests().empty(); }));
  expect_released();
  // Longer than the 300 ms delay, so a flow that ignored the cancel would have had time to store
  // the account or send its event.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(app_.auth_events().empty());
  EXPECT_TRUE(app_.control_plane_.requests().empty());
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google::test

namespace tarvik::desktop::connectors::google::test {
namespace {

TEST(GoogleAuthorizationUrl, FollowsTheEndpointsOwnQuery) {
  // The space in the id and the one between the scopes both become plus signs; without a login
  // hint the parameter is left out.
  const AuthorizationRequest request{"id 1", "http://127.0.0.1:5/cb", {"a", "b"}, "st", "ch", std::nullopt};
  const std::string tail =
      "response_type=code&client_id=id+1&state=st&code_challenge=ch&code_challenge_method=S256&"
      "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&scope=a+b&access_type=offline&include_granted_scopes=true&"
      "prompt=consent";
  EXPECT_EQ(google_authorization_url("https://accounts.google.com/auth", request),
            "https://accounts.google.com/auth?" + tail);
  // An existing query stays in front, joined by an ampersand, and the fragment moves behind the
  // new parameters.
  EXPECT_EQ(google_authorization_url("https://accounts.google.com/auth?hd=x#top", request),
            "https://accounts.google.com/auth?hd=x&" + tail + "#top");
  EXPECT_EQ(google_authorization_url("https://accounts.google.com/auth?", request),
            "https://accounts.google.com/auth?" + tail);
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google::test
