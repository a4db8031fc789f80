/*
 * Tests the client for the sign-in relay: choosing its base URL, turning error replies into
 * messages and codes, and the start, exchange and refresh calls. The URL and error tests work
 * mainly on values, while the call tests run against a local HTTP peer that each test scripts with
 * replies before it makes the call. They then check both the typed outcome and what the peer
 * received. Calls that get no answer use a base URL whose peer is already gone. The last test
 * covers the general post function with a made-up path and labels.
 */
#include "desktop/core/auth/relay_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::auth {
namespace {

using namespace std::chrono_literals;
using platform::CancellationToken;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;
using test_support::ScopedEnv;

// A missing value means the variable is unset, which differs from one that is set but blank.
struct BaseUrlCase {
  std::optional<std::string> value;
  std::string result;  // the URL, or the failure text
};

TEST(WorkforceAuthBaseUrl, LocalDevReadsTheEnvironment) {
  const BaseUrlCase cases[] = {
      {std::nullopt, "https://auth.tarvik.app"},
      {"  ", "https://auth.tarvik.app"},
      {"http://localhost:8787/", "http://localhost:8787"},
      {" http://127.0.0.1:9000/relay// ", "http://127.0.0.1:9000/relay"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"HTTPS://Relay.Example.com/base/", "https://relay.example.com/base"},
      {"https://relay.example.com/?tenant=a", "https://relay.example.com/?tenant=a"},
      {"http://192.168.1.5:8787", "WORKFORCE_AUTH_BASE_URL must use https, except for loopback development URLs"},
      {"http://127.0.0.2:8787", "WORKFORCE_AUTH_BASE_URL must use https, except for loopback development URLs"},
      {"ftp://relay.example.com", "WORKFORCE_AUTH_BASE_URL must use https, except for loopback development URLs"},
      {"https://user@relay.example.com", "WORKFORCE_AUTH_BASE_URL must not include embedded credentials"},
      {"https://:secret@relay.example.com", "WORKFORCE_AUTH_BASE_URL must not include embedded credentials"},
      {"https://relay.example.com/#top", "WORKFORCE_AUTH_BASE_URL must not include a fragment"},
  };
  for (const BaseUrlCase& c : cases) {
    // Lives for one pass of the loop, so each row has its own setting.
    ScopedEnv env("WORKFORCE_AUTH_BASE_URL", c.value);
    // The second argument is the build value. It appears in none of the expected results, so a
    // local build that started to use it would fail here.
    auto url = workforce_auth_base_url(DesktopDistribution::local_dev, "https://ignored.example.com");
    EXPECT_EQ(url ? *url : url.error().message, c.result) << c.value.value_or("<unset>");
  }
  ScopedEnv env("WORKFORCE_AUTH_BASE_URL", "relay.example.com");
  auto relative = workforce_auth_base_url(DesktopDistribution::local_dev, "");
  ASSERT_FALSE(relative);
  // Only the fixed start of the message is compared; the detail after the colon is left open.
  EXPECT_TRUE(relative.error().message.starts_with("WORKFORCE_AUTH_BASE_URL must be a valid absolute URL: "))
      << relative.error().message;
}

TEST(WorkforceAuthBaseUrl, EmployeeTakesTheBuildValueOnly) {
  // Local builds would accept this URL. No row below expects it, which shows that the employee
  // build does not look at the environment.
  ScopedEnv env("WORKFORCE_AUTH_BASE_URL", "http://localhost:1");
  // The rules are stricter than for local builds: http is refused even for localhost, and so is a
  // query string. Blank values still fall back to the default, and spaces and the trailing slash
  // are cut as before.
  const std::pair<std::string, std::string> cases[] = {
      {"", "https://auth.tarvik.app"},
      {"  ", "https://auth.tarvik.app"},
      {" https://relay.corp.example/auth/ ", "https://relay.corp.example/auth"},
      {"http://localhost:8787", "TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL must use https"},
      {"https://relay.corp.example/?a=1", "TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL must not include a query string"},
      {"relay", "TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL must be a valid URL"},
  };
  for (const auto& [built, result] : cases) {
    auto url = workforce_auth_base_url(DesktopDistribution::employee, built);
    EXPECT_EQ(url ? *url : url.error().message, result) << built;
  }
}

TEST(ErrorReplies, CodeFromJsonOrPlainText) {
  struct Case {
    int status;
    std::string body;
    ParsedErrorResponse parsed;
  };
  // A JSON object with a string under "error" supplies the code; everything else falls back to the
  // body text. That covers {"error":"a"} x, which is not valid JSON because of its tail, and
  // {"error":7}, whose value is no string. In the fallback the code is trimmed and a blank one
  // becomes none, while the message keeps the body with its spaces and line end. A status without
  // a known name, such as 499, gets a placeholder.
  const Case cases[] = {
      {401,
       R"({"error":"session_revoked","detail":"x"})",
       {"desktop auth refresh failed (401 Unauthorized): session_revoked", "session_revoked"}},
      {401, "session_revoked", {"desktop auth refresh failed (401 Unauthorized): session_revoked", "session_revoked"}},
      {403,
       " refresh token expired\n",
       {"desktop auth refresh failed (403 Forbidden):  refresh token expired\n", "refresh token expired"}},
      {400, "", {"desktop auth refresh failed (400 Bad Request): ", std::nullopt}},
      {502, " \n", {"desktop auth refresh failed (502 Bad Gateway):  \n", std::nullopt}},
      {499,
       R"({"error":"a"} x)",
       {R"(desktop auth refresh failed (499 <unknown status code>): {"error":"a"} x)", R"({"error":"a"} x)"}},
      {500,
       R"({"error":7})",
       {R"(desktop auth refresh failed (500 Internal Server Error): {"error":7})", R"({"error":7})"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_error_response_body(c.status, c.body, "desktop auth refresh"), c.parsed) << c.body;

  // These two bytes are not valid UTF-8, so a placeholder stands in for the body in the message
  // and in the code.
  const platform::HttpResponse unreadable(401, {}, "\xff\xfe");
  EXPECT_EQ(parse_error_response_details(unreadable, "desktop auth refresh"),
            (ParsedErrorResponse{"desktop auth refresh failed (401 Unauthorized): <unreadable response body>",
                                 "<unreadable response body>"}));
}

// A base URL where nothing listens.
std::string unreachable_base() {
  // The peer is destroyed on return, which frees its port again, so the URL has to be built while
  // it still exists.
  HttpPeer gone;
  return gone.url("");
}

// The framework builds a new fixture for each test, so replies, recorded requests and a fired
// token do not carry over.
class RelayCalls : public ::testing::Test {
 protected:
  DesktopAuthStartRequest start_request() const {
    // The last field is left empty, and the body checked in the first test shows that it is then
    // not sent at all.
    return {"http://127.0.0.1:5000/tarvik/auth/callback", "st", "ch", "S256", std::nullopt};
  }
  // Ends in a slash, unlike unreachable_base(), so the calls have to join base and path properly
  // in both forms.
  std::string base() const { return relay.url("/"); }

  HttpPeer relay;
  CancellationToken cancel;
};

TEST_F(RelayCalls, StartPostsTheRequestAndReadsTheLaunch) {
  relay.on("POST", "/tarvik/desktop/start",
           reply_json(200, R"({"url":"https://accounts.example/o/auth?state=st","expiresAt":"2030-01-01T00:10:00Z"})"));
  auto launch = start_desktop_google_sign_in(base(), start_request(), cancel);
  ASSERT_TRUE(launch) << launch.error().message;
  EXPECT_EQ(launch->url.text(), "https://accounts.example/o/auth?state=st");
  // The start reply's expiry is parsed into a time, so it is compared by formatting it again. The
  // exchange and refresh replies keep theirs as text.
  EXPECT_EQ(format_rfc3339_utc(launch->expires_at, UtcSuffix::z), "2030-01-01T00:10:00Z");
  ASSERT_EQ(relay.requests().size(), 1u);
  // Held in a local, so that the reference taken on the next line stays valid.
  const auto requests = relay.requests();
  const auto& sent = requests[0];
  EXPECT_EQ(sent.body,
            R"({"redirectUri":"http://127.0.0.1:5000/tarvik/auth/callback","state":"st","codeChallenge":"ch",)"
            R"("codeChallengeMethod":"S256"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // The start call sends no authorization header.
  EXPECT_FALSE(sent.header("authorization"));
}

TEST_F(RelayCalls, StartFailures) {
  // Refusals give the status and the code; a 200 reply that cannot be read names the place. The
  // first such body is 28 bytes long, and the missing field is noticed at its closing brace. In
  // the next one "soon" ends at column 46, the closing quote of the bad value.
  const std::pair<test_support::Reply, std::string> cases[] = {
      {reply_json(400, R"({"error":"redirect_uri_not_allowed"})"),
       "Google sign-in start failed (400 Bad Request): redirect_uri_not_allowed"},
      {reply_text(503, "relay down"), "Google sign-in start failed (503 Service Unavailable): relay down"},
      {reply_json(200, R"({"url":"https://a.example/"})"),
       "invalid desktop browser launch JSON: missing field `expiresAt` at line 1 column 28"},
      {reply_json(200, R"({"url":"https://a.example/","expiresAt":"soon"})"),
       "invalid desktop browser launch JSON: invalid value: string \"soon\", expected an RFC 3339 date-time at line 1 "
       "column 46"},
  };
  for (const auto& [reply, message] : cases) {
    // Setting the same route again replaces the reply of the row before.
    relay.on("POST", "/tarvik/desktop/start", reply);
    auto launch = start_desktop_google_sign_in(base(), start_request(), cancel);
    ASSERT_FALSE(launch) << message;
    EXPECT_EQ(launch.error().message, message);
  }
  // This body reads well as JSON but fails as a launch, because the browser needs an absolute URL.
  // It stands outside the table since just the start of its message is compared.
  relay.on("POST", "/tarvik/desktop/start",
           reply_json(200, R"({"url":"/relative","expiresAt":"2030-01-01T00:00:00Z"})"));
  auto relative = start_desktop_google_sign_in(base(), start_request(), cancel);
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().message.starts_with("auth service returned invalid browser launch URL: "))
      << relative.error().message;

  // Without any answer the message has the contact prefix and the full URL instead of a status.
  const std::string closed = unreachable_base();
  auto unreachable = start_desktop_google_sign_in(closed, start_request(), cancel);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message,
            "failed to start desktop Google sign-in: error sending request for url (" + closed + "/tarvik/desktop/start)");
}

TEST_F(RelayCalls, CancellationAbandonsTheCall) {
  // The reply is held back for 5 seconds, so the call is still open when the token fires.
  relay.on("POST", "/tarvik/desktop/exchange", reply_json(200, "{}").after(5000ms));
  std::thread canceller([this] {
    // Waits until the relay has seen the request; cancelling earlier would test a call that had
    // not been sent yet.
    relay.wait_for_requests(1, 5000ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto tokens = exchange_desktop_handoff_code(base(), {"code", "verifier"}, cancel);
  // Has to come before the ASSERT, which may return while the thread is still joinable.
  canceller.join();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message, "Google sign-in was cancelled");
  // The bound lies below the reply's delay of 5 seconds, so a call that sat out the reply would
  // fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(RelayCalls, ExchangeReadsTheTokenReply) {
  // This reply uses snake_case keys, while the refresh test below reads camelCase ones: the reader
  // takes both spellings.
  relay.on("POST", "/tarvik/desktop/exchange",
           reply_json(200, R"({"access_token":"tok","expires_at":"2030-01-01T00:00:00Z","principal_id":"p",)"
                           R"("email":"a@b","refresh_token":"ref","refresh_expires_at":"2030-02-01T00:00:00Z"})"));
  auto tokens = exchange_desktop_handoff_code(base(), {"hand off", "verifier"}, cancel);
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(*tokens, (TarvikAccessTokenExchangeResponse{"tok", "2030-01-01T00:00:00Z", "p", "a@b", "ref",
                                                        "2030-02-01T00:00:00Z"}));
  // The request itself is camelCase, and the space in the code travels as it is, since the body is
  // JSON and not a form.
  EXPECT_EQ(relay.requests().at(0).body, R"({"code":"hand off","codeVerifier":"verifier"})");
}

TEST_F(RelayCalls, ExchangeFailures) {
  // "no_account" is passed on bare, whether it comes as JSON or plain text, so callers can compare
  // the message with it. The match is exact: "no_account_yet" gets the usual wrapping. The last
  // body lacks the email, which shows at its closing brace, column 53.
  const std::pair<test_support::Reply, std::string> cases[] = {
      {reply_json(403, R"({"error":"no_account"})"), "no_account"},
      {reply_text(403, "no_account"), "no_account"},
      {reply_json(403, R"({"error":"no_account_yet"})"),
       "desktop auth handoff exchange failed (403 Forbidden): no_account_yet"},
      {reply_json(200, R"({"accessToken":"t","expiresAt":"e","principalId":"p"})"),
       "invalid desktop auth exchange JSON: missing field `email` at line 1 column 53"},
  };
  for (const auto& [reply, message] : cases) {
    relay.on("POST", "/tarvik/desktop/exchange", reply);
    auto tokens = exchange_desktop_handoff_code(base(), {"c", "v"}, cancel);
    ASSERT_FALSE(tokens) << message;
    EXPECT_EQ(tokens.error().message, message);
  }
  const std::string closed = unreachable_base();
  auto unreachable = exchange_desktop_handoff_code(closed, {"c", "v"}, cancel);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "failed to exchange desktop auth handoff code: error sending request for url (" +
                                             closed + "/tarvik/desktop/exchange)");
}

// The refresh token and the hand-off code stay with the relay: a redirect
// elsewhere is a refusal with its status, and the other host gets nothing.
TEST_F(RelayCalls, ARedirectToAnotherOriginIsARefusal) {
  // A different loopback address makes this another origin on the same machine. It would answer
  // 200, so a redirect that was followed would show up as a success.
  HttpPeer away("127.0.0.2");
  away.on("POST", "/tarvik/desktop/refresh", reply_json(200, R"({"accessToken":"stolen"})"));
  away.on("POST", "/tarvik/desktop/exchange", reply_json(200, R"({"accessToken":"stolen"})"));
  // Statuses 307 and 308 keep the method and body, so following them would send the token or code
  // again to the other host.
  relay.on("POST", "/tarvik/desktop/refresh", test_support::reply_redirect(307, away.url("/tarvik/desktop/refresh")));
  relay.on("POST", "/tarvik/desktop/exchange", test_support::reply_redirect(308, away.url("/tarvik/desktop/exchange")));
  auto refreshed = request_desktop_refresh(base(), "secret-refresh", cancel);
  ASSERT_TRUE(std::holds_alternative<RelayRefusal>(refreshed));
  EXPECT_EQ(std::get<RelayRefusal>(refreshed).http_status, 307);
  // Nothing follows the colon because the redirect is reported with an empty body.
  EXPECT_EQ(std::get<RelayRefusal>(refreshed).reply.message, "desktop auth refresh failed (307 Temporary Redirect): ");
  auto exchanged = exchange_desktop_handoff_code(base(), {"secret-code", "v"}, cancel);
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error().message, "desktop auth handoff exchange failed (308 Permanent Redirect): ");
  // The main check: the outcomes above could look right even if the request had also reached the
  // other host.
  EXPECT_TRUE(away.requests().empty());
}

// Goes through the four alternatives a refresh can return: issued tokens, a refusal, an unreadable
// reply and no answer. Callers tell them apart by type and not by message.
TEST_F(RelayCalls, RefreshOutcomes) {
  relay.on(
      "POST", "/tarvik/desktop/refresh",
      reply_json(200, R"({"accessToken":"new","expiresAt":"2030-01-01T00:00:00Z","principalId":"p","email":"e"})"));
  // The token has a leading space, a tab and a trailing space, and must be sent unchanged; in the
  // body below the tab appears as the JSON escape \t.
  auto issued = request_desktop_refresh(base(), " stored\ttoken ", cancel);
  ASSERT_TRUE(std::holds_alternative<TarvikAccessTokenExchangeResponse>(issued));
  EXPECT_EQ(std::get<TarvikAccessTokenExchangeResponse>(issued).access_token, "new");
  // The reply brings no new refresh token, and that must stay visible as none instead of an empty
  // string.
  EXPECT_EQ(std::get<TarvikAccessTokenExchangeResponse>(issued).refresh_token, std::nullopt);
  const auto sent = relay.requests().at(0);
  EXPECT_EQ(sent.target, "/tarvik/desktop/refresh");
  EXPECT_EQ(sent.body, R"({"refresh_token":" stored\ttoken "})");
  EXPECT_FALSE(sent.header("authorization"));

  relay.on("POST", "/tarvik/desktop/refresh", reply_json(401, R"({"error":"session_revoked"})"));
  auto refused = request_desktop_refresh(base(), "r", cancel);
  ASSERT_TRUE(std::holds_alternative<RelayRefusal>(refused));
  EXPECT_EQ(std::get<RelayRefusal>(refused).http_status, 401);
  EXPECT_EQ(
      std::get<RelayRefusal>(refused).reply,
      (ParsedErrorResponse{"desktop auth refresh failed (401 Unauthorized): session_revoked", "session_revoked"}));

  // A 200 reply with text after the object is neither tokens nor a refusal. The object ends at
  // column 65, a space follows, and the stray x at column 67 is reported. The expiry "e" is no
  // obstacle, because it is not parsed here.
  relay.on("POST", "/tarvik/desktop/refresh",
           reply_json(200, R"({"accessToken":"n","expiresAt":"e","principalId":"p","email":"e"} x)"));
  auto invalid = request_desktop_refresh(base(), "r", cancel);
  ASSERT_TRUE(std::holds_alternative<RelayInvalidReply>(invalid));
  EXPECT_EQ(std::get<RelayInvalidReply>(invalid).error.message,
            "invalid desktop auth refresh JSON: trailing characters at line 1 column 67");

  const std::string closed = unreachable_base();
  auto unreachable = request_desktop_refresh(closed, "r", cancel);
  ASSERT_TRUE(std::holds_alternative<RelayUnreachable>(unreachable));
  EXPECT_EQ(std::get<RelayUnreachable>(unreachable).error.message,
            "failed to refresh desktop auth session: error sending request for url (" + closed +
                "/tarvik/desktop/refresh)");
}

TEST_F(RelayCalls, TheOneRelayCallSeparatesRefusalsFromUnansweredCalls) {
  // The two labels serve different failures: contact_failure starts the message when no answer
  // came, and refusal_label starts it when the relay answered with an error status.
  const RelayPost post{.path = "/tarvik/desktop/thing",
                       .body = R"({"a":1})",
                       .contact_failure = "failed to do the thing",
                       .refusal_label = "desktop thing"};
  // Uses 201 to show that success is not tied to 200; the response is handed back for the caller
  // to read.
  relay.on("POST", "/tarvik/desktop/thing", reply_json(201, R"({"ok":true})"));
  auto answered = post_to_relay(base(), post, &cancel);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->status(), 201);
  EXPECT_EQ(relay.requests().back().body, R"({"a":1})");
  EXPECT_EQ(relay.requests().back().header("content-type"), "application/json");

  relay.on("POST", "/tarvik/desktop/thing", reply_json(403, R"({"error":"not_allowed"})"));
  // The token is optional: this call leaves it out, the others pass a pointer to it.
  auto refused = post_to_relay(base(), post);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "desktop thing failed (403 Forbidden): not_allowed");
  EXPECT_EQ(refused.error().kind, ErrorKind::http_status);
  EXPECT_EQ(refused.error().http_status, 403);
  // The refusal details are there because the relay did answer. They repeat the status and add the
  // code taken from the body, so callers need not search the message for it.
  ASSERT_TRUE(refused.error().refusal);
  EXPECT_EQ(refused.error().refusal->http_status, 403);
  EXPECT_EQ(refused.error().refusal->reply.code, "not_allowed");

  const std::string closed = unreachable_base();
  auto unanswered = post_to_relay(closed, post, &cancel);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message,
            "failed to do the thing: error sending request for url (" + closed + "/tarvik/desktop/thing)");
  EXPECT_EQ(unanswered.error().kind, ErrorKind::connect);
  // No answer means no refusal, and the kind is connect instead of http_status. Code that reacts
  // to a refusal can rely on this difference.
  EXPECT_FALSE(unanswered.error().refusal);
}

}  // namespace
}  // namespace tarvik::desktop::auth
