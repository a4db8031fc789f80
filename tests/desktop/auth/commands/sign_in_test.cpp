// The Google Workspace browser sign-in end to end: the test peer plays the
// auth relay and the control plane, and an opener plays the browser, which
// reads the launch URL and comes back to the loopback listener.

#include "desktop/auth/commands/sign_in.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "desktop/core/auth/browser_sign_in.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/events.h"
#include "fixtures.h"
#include "platform/url.h"
#include "support/http_peer.h"
#include "support/loopback_client.h"
#include "support/scoped_env.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using test::call;
using test::LogCapture;
using test::rfc3339_from_now;
using test::token_reply;
using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::reply_json;
using test_support::Reply;

// Leaves out workspace, display name, email and status, so the success test can show that absent
// fields reach the page as null.
constexpr std::string_view me_json =
    R"({"principal":{"principal_id":"principal-7","principal_class":"employee","tenant_id":"t1"},)"
    R"("effective_roles":["member"],"effective_privileges":["chat"],"role_bindings_version":"v3"})";

using test_support::loopback_exchange;

// A connection that closes without a word (a browser's stray one).
void stray_connection(std::uint16_t port) {
  // A failed connect gives a negative descriptor, and then there is nothing to close.
  if (const int fd = test_support::connect_to_loopback(port); fd >= 0) ::close(fd);
}

// What the browser is handed: where to return and the flow's state.
struct Launch {
  // Zero until a redirect_uri has been read from the launch URL.
  std::uint16_t port = 0;
  std::string state;
};

// Plays the browser: reads the launch URL the relay made and runs the
// script against the loopback listener on a thread of its own, as a browser
// does not block the opener.
class ScriptedBrowser final : public platform::Opener {
 public:
  using Script = std::function<std::string(const Launch&)>;
  // The script runs on a visit's thread and not on the test's. The scripts here capture nothing or
  // hold copies, so they need no lock.
  explicit ScriptedBrowser(Script script) : script_(std::move(script)) {}
  // The threads use the script, the mutex and the answers, so they must end before these members
  // go. Destroying a thread that is still joinable would also terminate the process.
  ~ScriptedBrowser() override {
    for (std::thread& visit : visits_) visit.join();
  }

  // Returns as soon as the visit's thread is started, so the sign-in can go on to serve the
  // callback while the script is still talking to the listener.
  Status open_url(std::string_view url) override {
    auto parsed = platform::Url::parse(url);
    if (!parsed) return parsed.error();
    // Decodes with the same form encoding the relay handler used to build the query. Otherwise the
    // nested redirect address would come out wrong.
    auto pairs = platform::parse_query(parsed->query().value_or(""), platform::QueryEncoding::form);
    Launch launch;
    for (const auto& [key, value] : *pairs) {
      if (key == "state") launch.state = value;
      // The listener's port is known to the browser only through this address, so it is taken from
      // the URL's explicit port.
      if (key == "redirect_uri") launch.port = *platform::Url::parse(value)->explicit_port();
    }
    opened_.push_back(std::string(url));
    // The launch is captured by copy because the local one is gone once this function returns.
    visits_.emplace_back([this, launch] {
      std::string answer = script_(launch);
      // Taken only after the script has returned, so a slow exchange does not keep other visits
      // from adding their answers.
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    });
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("not a browser"); }
  Status reveal(const std::filesystem::path&) override { return make_error("not a browser"); }

  // What the listener answered, once every visit has ended.
  std::vector<std::string> answers() {
    for (std::thread& visit : visits_) visit.join();
    // A joined thread must not be joined again. Emptying the list lets the destructor, or a second
    // call, find nothing left to do.
    visits_.clear();
    std::lock_guard lock(mutex_);
    return answers_;
  }
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  Script script_;
  std::vector<std::string> opened_;
  std::vector<std::thread> visits_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
};

// The query is put in as given, so a caller must percent-encode it: "%3C" reaches the listener as
// those three characters.
std::string callback_request(std::string_view query) {
  return "GET /tarvik/auth/callback?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The script of a normal visit: it returns the state it was handed together with the code. The
// code is captured by value because the script outlives this call.
ScriptedBrowser::Script returns_with(std::string code) {
  return [code](const Launch& launch) {
    return loopback_exchange(launch.port, {callback_request("state=" + launch.state + "&code=" + code)});
  };
}

class GoogleSignIn : public ::testing::Test {
 protected:
  // Points the sign-in at the two peers, the relay through the environment and the control plane
  // through the state. Tests then change single replies by registering a route again or by setting
  // the exchange reply.
  GoogleSignIn() : relay_env_("WORKFORCE_AUTH_BASE_URL", relay_.url("")) {
    EXPECT_TRUE(state_.set_control_plane_base_url(control_plane_.url("/")));
    // Keeps the state and the challenge of the request and sends back a launch URL that carries
    // the state and the redirect address. The browser here only reads that URL and does not visit
    // its host.
    relay_.on("POST", "/tarvik/desktop/start", [this](const PeerRequest& request) {
      auto body = json::parse(request.body);
      const std::string redirect = body->find("redirectUri")->as_string();
      std::lock_guard lock(mutex_);
      sign_in_state_ = body->find("state")->as_string();
      challenge_ = body->find("codeChallenge")->as_string();
      const std::vector<std::pair<std::string, std::string>> query{{"redirect_uri", redirect},
                                                                   {"state", sign_in_state_}};
      const std::string url =
          "https://relay.example.com/consent?" + platform::build_query(query, platform::QueryEncoding::form);
      // The expiry lies five minutes ahead of the clock, so the waiting flow has time left in all
      // these tests.
      return reply_json(200, json::to_string(json::Value::object(
                                 {{"url", url}, {"expiresAt", rfc3339_from_now(300s)}})));
    });
    relay_.on("POST", "/tarvik/desktop/exchange", [this](const PeerRequest& request) {
      auto body = json::parse(request.body);
      std::lock_guard lock(mutex_);
      // Hashes the verifier sent now and compares it with the challenge sent at the start. They
      // agree only if both requests belong to the same flow.
      verifier_matched_ = auth::pkce_s256_challenge(body->find("codeVerifier")->as_string()) == challenge_;
      // Read when the request arrives, so a test may replace the reply after the fixture has been
      // built.
      return exchange_reply_;
    });
    control_plane_.on("GET", "/v1/auth/me", reply_json(200, std::string(me_json)));
  }

  // Takes a pointer because a missing opener, passed as null, is one of the cases under test.
  Result<auth::DesktopGoogleSignInResult> sign_in(platform::Opener* browser,
                                                  std::optional<std::string> expected_email = std::nullopt) {
    return sign_in_with_google(state_, slot_, browser, std::move(expected_email));
  }

  std::optional<std::string> stored_token() { return state_.auth_session_snapshot()->access_token; }

  // The slot is free again: a connector flow may start.
  void expect_slot_released() { expect_slot_released(slot_); }
  // Takes the slot as an argument because the command test's slot belongs to its router and is not
  // the fixture's own.
  static void expect_slot_released(GoogleAuthSlot& slot) {
    // Replace is false, so a flow that was left waiting or finalizing in the slot would make this
    // start fail.
    auto flow = slot.start("Google Calendar", false);
    ASSERT_TRUE(flow) << flow.error().message;
    // Frees the slot again, so the check can be repeated, as the loop over refused callbacks does.
    slot.finish(flow->flow_id);
  }

  LogCapture logs_;
  HttpPeer relay_;
  HttpPeer control_plane_;
  // Must stay below the relay: members are initialized in declaration order, and this one needs
  // the relay's address.
  test_support::ScopedEnv relay_env_;
  AppState state_{"/out", DesktopDistribution::local_dev};
  GoogleAuthSlot slot_;
  // Shared by the two relay handlers, which write and read the three fields below while requests
  // are served.
  std::mutex mutex_;
  std::string sign_in_state_;
  std::string challenge_;
  bool verifier_matched_ = false;
  // These tokens and the code used by the scripts all begin with "secret-", so one prefix is
  // enough to search the logs for all of them.
  Reply exchange_reply_ = reply_json(200, token_reply("secret-access", "2031-01-01T00:00:00Z", "secret-refresh",
                                                      "2031-02-01T00:00:00Z"));
};

TEST_F(GoogleSignIn, TheBrowserReturnsWithTheCodeAndTheSessionIsStored) {
  ScriptedBrowser browser(returns_with("secret-code"));
  auto result = sign_in(&browser, "  Ada@Example.COM ");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(json::to_string(*result),
            R"({"auth":{"state":"ready","principal":{"principal_id":"principal-7","principal_class":"employee",)"
            R"("tenant_id":"t1","workspace_id":null,"display_name":null,"primary_email":null,"status":null},)"
            R"("effective_roles":["member"],"effective_privileges":["chat"],"product_capabilities":{"crm":false},)"
            R"("role_bindings_version":"v3","token_source":"google-workspace","error":null},)"
            R"("principal_id":"principal-7","email":"ada@example.com","expires_at":"2031-01-01T00:00:00Z"})");
  EXPECT_EQ(*state_.auth_session_snapshot(),
            (DesktopAuthSession{"secret-access", "2031-01-01T00:00:00Z", "secret-refresh", "2031-02-01T00:00:00Z",
                                "google-workspace"}));

  // Waits for the visit to end. The sign-in may return before the browser's thread has recorded
  // the page.
  const auto answers = browser.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answers[0], testing::HasSubstr("Tarvik sign-in complete"));
  const auto relay_requests = relay_.requests();
  // Exactly two requests, the start and then the exchange, so the indexes below are fixed.
  ASSERT_EQ(relay_requests.size(), 2u);
  EXPECT_THAT(relay_requests[0].body, testing::HasSubstr(R"("codeChallengeMethod":"S256","loginHint":"ada@example.com")"));
  EXPECT_EQ(json::parse(relay_requests[1].body)->find("code")->as_string(), "secret-code");
  EXPECT_TRUE(verifier_matched_);
  EXPECT_EQ(control_plane_.requests().at(0).header("Authorization"), "Bearer secret-access");
  expect_slot_released();
  // The state and the challenge are random-looking values without the prefix, so they are searched
  // for by themselves.
  logs_.expect_none_of({"secret-", sign_in_state_, challenge_});
}

TEST_F(GoogleSignIn, ACallbackThatIsRefusedEndsTheFlowWithItsPage) {
  struct Case {
    std::string name;
    ScriptedBrowser::Script script;
    std::string failure;
    std::string page;
  };
  const Case cases[] = {
      {"wrong state",
       [](const Launch& launch) {
         // The code looks good and only the state is wrong, so it must be the state check that
         // stops the flow.
         return loopback_exchange(launch.port, {callback_request("state=other&code=secret-code")});
       },
       "Google sign-in callback state did not match", "The callback state did not match the desktop sign-in request."},
      {"relay error",
       [](const Launch& launch) {
         // Form decoding turns "Not+%3Callowed%3E" into "Not <allowed>". The error carries that
         // text as it is, while the page must escape it, or the description could put markup into
         // the page.
         return loopback_exchange(launch.port, {callback_request("state=" + launch.state +
                                                        "&error=access_denied&error_description=Not+%3Callowed%3E")});
       },
       "Google sign-in was rejected: Not <allowed>", "<p>Not &lt;allowed&gt;</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBrowser browser(c.script);
    auto result = sign_in(&browser);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.failure);
    const auto answers = browser.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THAT(answers[0], testing::AllOf(testing::StartsWith("HTTP/1.1 400 Bad Request"), testing::HasSubstr(c.page)));
    EXPECT_EQ(stored_token(), std::nullopt);
    // Inside the loop, so that a slot kept by the first case is not blamed on the second.
    expect_slot_released();
  }
  // Two cases with one start request each make two. An exchange for either would make it three.
  EXPECT_EQ(relay_.requests().size(), 2u) << "no exchange was attempted";
}

TEST_F(GoogleSignIn, AConnectionClosedUnusedIsNotTheCallback) {
  ScriptedBrowser browser([](const Launch& launch) {
    // Two in a row, so that a listener which forgives just one empty connection would not pass.
    stray_connection(launch.port);
    stray_connection(launch.port);
    return loopback_exchange(launch.port, {callback_request("state=" + launch.state + "&code=secret-code")});
  });
  auto result = sign_in(&browser);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_THAT(browser.answers().at(0), testing::StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(GoogleSignIn, ASlowBrowserIsWaitedFor) {
  ScriptedBrowser browser([](const Launch& launch) {
    const std::string request = callback_request("state=" + launch.state + "&code=secret-code");
    // The first ten characters end inside the path, at "GET /tarvi", and the next thirty end eight
    // characters past "state=". The listener has to collect the whole request before it judges the
    // state.
    return loopback_exchange(launch.port, {request.substr(0, 10), request.substr(10, 30), request.substr(40)}, 150ms);
  });
  auto result = sign_in(&browser);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_THAT(browser.answers().at(0), testing::StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(GoogleSignIn, ATokenTheControlPlaneRejectsIsClearedAgain) {
  // Takes the place of the fixture's good reply. The exchange still succeeds, so a token has been
  // issued by the time the probe fails.
  control_plane_.on("GET", "/v1/auth/me", reply_json(401, R"({"error":"unknown_principal"})"));
  ScriptedBrowser browser(returns_with("secret-code"));
  auto result = sign_in(&browser);
  ASSERT_FALSE(result);
  // The probe returned no principal and no address was expected, so both names in this text come
  // from the exchange reply.
  EXPECT_EQ(result.error().message,
            "Google signed in as ada@example.com, but Tarvik rejected the issued token for principal-7: control-plane "
            "auth probe failed (401 Unauthorized): unknown_principal. The rejected token was cleared.");
  EXPECT_EQ(stored_token(), std::nullopt);
  expect_slot_released();
}

TEST_F(GoogleSignIn, RelayRefusalsAndAMissingOpener) {
  // A refused exchange gives the relay's error word alone, while a refused start, below, is
  // wrapped with its status.
  exchange_reply_ = reply_json(403, R"({"error":"no_account"})");
  ScriptedBrowser browser(returns_with("secret-code"));
  EXPECT_EQ(sign_in(&browser).error().message, "no_account");

  // The relay still answers the start here, so the failure is the missing opener's own.
  EXPECT_EQ(sign_in(nullptr).error().message, "failed to open the system browser");
  relay_.on("POST", "/tarvik/desktop/start", reply_json(503, R"({"error":"maintenance"})"));
  EXPECT_EQ(sign_in(&browser).error().message, "Google sign-in start failed (503 Service Unavailable): maintenance");
  EXPECT_EQ(stored_token(), std::nullopt);
  expect_slot_released();
}

// The browser never comes back; the flow waits until the slot is cancelled.
class AbsentBrowser final : public platform::Opener {
 public:
  // Signals that the flow has got as far as the browser. A promise can be set only once, so one
  // instance serves one flow.
  Status open_url(std::string_view) override {
    opened_.set_value();
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return ok(); }
  Status reveal(const std::filesystem::path&) override { return ok(); }
  // Lets the test cancel a flow that is certainly waiting, without a sleep. The future can be
  // taken only once, so this is called once for each browser.
  void wait_until_opened() { opened_.get_future().wait(); }

 private:
  std::promise<void> opened_;
};

TEST_F(GoogleSignIn, CancellingThroughTheCommandStopsAWaitingFlow) {
  AbsentBrowser browser;
  RecordingEventSink events;
  Router router(application_commands(), {state_, events, &browser});
  // The command does not answer until its flow ends, so it runs on another thread while this one
  // sends the cancel.
  auto pending = std::async(std::launch::async, [&] { return call(router, "auth_sign_in_with_google"); });
  // Without this wait the cancel could find the slot still empty, answer null as well, and leave
  // the flow waiting.
  browser.wait_until_opened();
  const CommandReply cancelled = call(router, "auth_cancel_google_sign_in");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  const CommandReply outcome = pending.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, R"("Google sign-in was cancelled")");
  const auto lines = logs_.with("cancelled Google sign-in flow");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr(R"(INFO tarvik_brenvic::commands::auth: cancelled Google sign-in flow product="Google Workspace sign-in")"));

  EXPECT_EQ(call(router, "auth_cancel_google_sign_in").json, "null") << "an empty slot is fine";
  // The count is still one: a cancel that stopped nothing writes no line.
  EXPECT_EQ(logs_.with("cancelled Google sign-in flow").size(), 1u);
  expect_slot_released(router.families().get<GoogleAuthSlot>());
}

TEST_F(GoogleSignIn, ShutDownCancelsAWaitingFlow) {
  AbsentBrowser browser;
  auto pending = std::async(std::launch::async, [&] { return sign_in(&browser); });
  browser.wait_until_opened();
  // Uses the fixture's slot directly, without a router. If this did not wake the flow, the get
  // below would go on waiting for it.
  slot_.shut_down();
  EXPECT_EQ(pending.get().error().message, "Google sign-in was cancelled");
}

}  // namespace
}  // namespace tarvik::desktop
