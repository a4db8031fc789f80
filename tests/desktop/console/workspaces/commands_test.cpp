// The Workspaces commands through the router, with the issuer and the
// kernel played by the local peer and the browser by a scripted opener.

#include "desktop/console/workspaces/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <fmt/format.h>

#include "desktop/connectors/google/connections/fixtures.h"
#include "desktop/console/workspaces/state.h"
#include "workspaces/fixtures.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

using namespace std::chrono_literals;
using connectors::google::test::args;
using connectors::google::test::ScriptedBrowser;
using connectors::google::test::send_request;
using connectors::google::test::Visit;
using test_support::HttpPeer;
using test_support::reply_json;

// Plays all the outside parties in one process: the peer answers under /kernel and /issuer as well
// as on the provider's own routes, the scripted browser stands in for the opener, and a memory
// store takes the credentials. The environment points the commands at the peer.
class WorkspacesCommands : public ::testing::Test {
 protected:
  explicit WorkspacesCommands(ScriptedBrowser::Script script = {}, bool opener_fails = false)
      : browser_(std::move(script), opener_fails),
        home_(connectors::google::test::GoogleCommands::made_home()),
        router_(application_commands(), {state_, events_, &browser_}) {
    // Set after the router is built, which works because the settings are read when a command
    // first needs them. A test may therefore still change them before its first call.
    env_.set("TARVIK_HOME", home_.path().string())
        .set("TARVIK_WORKSPACES_KERNEL_URL", peer_.url("/kernel"))
        .set("TARVIK_WORKSPACES_ISSUER", peer_.url("/issuer"))
        .set("TARVIK_WORKSPACES_AUDIENCE", "https://aud.example");
    // Hands out the fixture's own store, so a test can look at what a sign-in saved or put
    // credentials there beforehand.
    router_.families().get<WorkspacesState>().set_store_factory([this] { return store_; });
    workspaces::test::serve_issuer(peer_);
    // The issuer and audience given here must agree with the environment above; a kernel naming
    // another issuer ends the sign-in early.
    peer_.on("GET", "/kernel/v1/identity",
             reply_json(200, R"({"environment":"dev","kernel_version":"1","client_protocol_version":1,"issuer":")" +
                                 peer_.url("/issuer") + R"(","audience":"https://aud.example"})"));
    peer_.on("POST", "/register", reply_json(201, R"({"client_id":"registered-1"})"));
    peer_.on("POST", "/token",
             reply_json(200, R"({"access_token":"user-token","refresh_token":"user-refresh","expires_in":3600})"));
  }
  // The router is stopped first and the browser's script is then waited for, both while the peer,
  // the store and the state still exist.
  ~WorkspacesCommands() override {
    router_.shut_down();
    browser_.join();
  }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(router_, name, args(arguments));
  }
  // Sends the browser's callback for the visit.
  static std::string come_back(const Visit& visit, std::string_view query) {
    // Written as raw HTTP to the port taken from the visit, so the test sees the listener's whole
    // answer, headers included.
    return send_request(visit.port, "GET /callback?" + std::string(query) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  void write_settings(std::string_view text) {
    // The stream is a temporary, closed at the end of the statement, so the complete file is on
    // disk when the next command reads it. Earlier contents are overwritten.
    std::ofstream(home_.path() / "workspaces.json") << text;
  }

  // Declaration order matters: the router is built from the browser, state and events, so it comes
  // after them, and it is destroyed before them.
  HttpPeer peer_;
  ScriptedBrowser browser_;
  platform::TempDir home_;
  test_support::ScopedEnv env_;
  std::shared_ptr<workspaces::test::MemoryStore> store_ = std::make_shared<workspaces::test::MemoryStore>();
  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  Router router_;
};

TEST_F(WorkspacesCommands, StatusReportsTheSettingsAndABrokenFileUntilItIsFixed) {
  // The environment takes precedence in the fixture; without this variable the audience has to
  // come from the file, as sources shows below.
  env_.set("TARVIK_WORKSPACES_AUDIENCE", std::nullopt);
  write_settings(R"({"audience":"https://aud.example","extra":1})");
  const CommandReply broken = call("workspaces_status");
  EXPECT_FALSE(broken.ok);
  // Column 41 is the closing quote of extra: 12 characters up to the first colon, 21 for the
  // quoted address, a comma, and 7 for the quoted key.
  EXPECT_EQ(broken.json, "\"the Workspaces backend is not configured: " + (home_.path() / "workspaces.json").string() +
                             " is not a valid Workspaces config: unknown field `extra`, expected one of `kernel_url`, "
                             "`issuer`, `audience` at line 1 column 41\"");
  EXPECT_FALSE(call("workspaces_sign_out").ok) << "the settings error wins";

  // The failed attempt is not kept, so the corrected file takes effect at the next call. The
  // blanks around the address are trimmed.
  write_settings(R"({"audience":" https://aud.example "})");
  const CommandReply fixed = call("workspaces_status");
  ASSERT_TRUE(fixed.ok) << fixed.json;
  const std::string file = (home_.path() / "workspaces.json").string();
  EXPECT_EQ(fixed.json, R"({"signed_in":false,"kernel_url":")" + peer_.url("/kernel") + R"(","issuer":")" +
                            peer_.url("/issuer") +
                            R"(","audience":"https://aud.example","sources":{"kernel_url":"environment","issuer":)"
                            R"("environment","audience":"config_file"},"config_path":")" +
                            file + R"(","config_file":")" + file + R"("})");

  // Once the settings have been read successfully they stay, in contrast to the error before, and
  // this change goes unnoticed.
  env_.set("TARVIK_WORKSPACES_ISSUER", "https://changed.example");
  EXPECT_EQ(call("workspaces_status").json, fixed.json) << "built once, kept for the run";
  EXPECT_TRUE(peer_.requests().empty()) << "status contacts nobody";
}

// Two calls make two requests, so no answer is reused. Fields the kernel left out are filled in
// for the caller: runner_protocol_version as 0 and fixture as null.
TEST_F(WorkspacesCommands, IdentityIsFetchedEveryTimeWithoutASignIn) {
  const CommandReply first = call("workspaces_identity");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, R"({"environment":"dev","kernel_version":"1","client_protocol_version":1,)"
                        R"("runner_protocol_version":0,"issuer":")" +
                            peer_.url("/issuer") + R"(","audience":"https://aud.example","fixture":null})");
  EXPECT_TRUE(call("workspaces_identity").ok);
  EXPECT_EQ(peer_.requests().size(), 2u);
}

TEST_F(WorkspacesCommands, RequestChecksTheMethodFirstAndNeedsASignIn) {
  // With this file the settings cannot be read, yet the reply is about the method, which proves
  // that the method is checked before them. It also comes back in capitals.
  write_settings("not json");
  EXPECT_EQ(call("workspaces_request", R"({"method":"put","path":"/v1/x"})").json,
            "\"PUT is not a Workspaces request method\"");
  // Without the file the environment's settings hold, and the missing sign-in becomes the next
  // obstacle.
  std::filesystem::remove(home_.path() / "workspaces.json");
  EXPECT_EQ(call("workspaces_request", R"({"method":"get","path":"/v1/x"})").json, "\"not signed in to Workspaces\"");
  EXPECT_FALSE(call("workspaces_request", R"({"path":"/v1/x"})").ok);
}

class SignIn : public WorkspacesCommands {
 protected:
  explicit SignIn(ScriptedBrowser::Script script) : WorkspacesCommands(std::move(script)) {}
};

class BrowserSignsIn : public SignIn {
 protected:
  // The lambda captures this before pages_ is constructed. That works because the script runs only
  // when a sign-in opens the page, long after construction.
  BrowserSignsIn()
      : SignIn([this](const Visit& visit) {
          // The first three requests must not use up the sign-in: a stray path, a POST with the
          // right code and state, and a connection that sends nothing. Only the fourth, a GET with
          // the matching state, completes it.
          pages_.push_back(send_request(visit.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
          pages_.push_back(send_request(visit.port, "POST /callback?code=c&state=" + visit.state + " HTTP/1.1\r\n\r\n"));
          pages_.push_back(send_request(visit.port, ""));
          pages_.push_back(come_back(visit, "code=the-code&state=" + visit.state));
        }) {}
  std::vector<std::string> pages_;
};

TEST_F(BrowserSignsIn, TheCallbackIsExchangedAndTheCredentialsStored) {
  const CommandReply signed_in = call("workspaces_sign_in");
  ASSERT_TRUE(signed_in.ok) << signed_in.json;
  EXPECT_EQ(signed_in.json, "null");
  // The command can return while the script is still storing the last page, so the script is
  // waited for before pages_ is read.
  browser_.join();
  ASSERT_EQ(pages_.size(), 4u);
  EXPECT_EQ(pages_[0].substr(0, pages_[0].find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_NE(pages_[0].find("padding:3rem\">Not found.</body>"), std::string::npos);
  EXPECT_EQ(pages_[1], "") << "a POST gets no answer";
  EXPECT_EQ(pages_[2], "");
  const std::string body =
      "<!doctype html><meta charset=\"utf-8\"><title>Tarvik Workspaces</title><body style=\"font:16px "
      "system-ui;padding:3rem\">Signed in. You can close this tab.</body>";
  EXPECT_EQ(pages_[3], "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
                           std::to_string(body.size()) +
                           "\r\ncache-control: no-store\r\nreferrer-policy: no-referrer\r\nconnection: close\r\n\r\n" + body);

  // The redirect address must carry the port the listener really has, or the provider would send
  // the browser elsewhere.
  const Visit visit = browser_.visits().at(0);
  EXPECT_EQ(visit.param("client_id"), "registered-1");
  EXPECT_EQ(visit.param("redirect_uri"), "http://127.0.0.1:" + std::to_string(visit.port) + "/callback");
  EXPECT_EQ(visit.param("tenant"), "t");
  EXPECT_EQ(visit.param("resource"), "https://aud.example");
  // Has to be taken before any further command reaches the peer, as it relies on the exchange
  // being the latest request.
  const auto token_request = peer_.requests().back();
  ASSERT_EQ(token_request.path, "/token");
  const auto form = platform::whatwg::form_urldecode(token_request.body);
  ASSERT_EQ(form.size(), 6u);
  // The form is read by position: index 3 holds the code from the callback and index 4 the PKCE
  // verifier. Hashing that verifier must give the challenge the browser carried earlier, which
  // ties the two steps together.
  EXPECT_EQ(form[3].second, "the-code");
  EXPECT_EQ(workspaces::pkce_challenge(form[4].second), visit.param("code_challenge"));

  ASSERT_TRUE(store_->held());
  EXPECT_EQ(store_->held()->client_id, "registered-1");
  EXPECT_EQ(store_->held()->issuer, peer_.url("/issuer"));
  EXPECT_EQ(store_->held()->refresh_token.expose(), "user-refresh");
  EXPECT_NE(call("workspaces_status").json.find(R"("signed_in":true)"), std::string::npos);

  // A 204 has no body, so the relay reports null. The access token goes to the kernel in the
  // header and must not turn up in the reply to the caller.
  peer_.on("DELETE", "/kernel/v1/things/1", test_support::reply_status(204));
  const CommandReply relayed = call("workspaces_request", R"({"method":"delete","path":"/v1/things/1"})");
  EXPECT_EQ(relayed.json, R"({"status":204,"body":null})");
  EXPECT_EQ(peer_.requests().back().header("Authorization"), "Bearer user-token");
  EXPECT_EQ(relayed.json.find("user-token"), std::string::npos);

  EXPECT_EQ(call("workspaces_sign_out").json, "null");
  // Signing out has to clear the store as well as the status; a request afterwards fails as it did
  // before the sign-in.
  EXPECT_FALSE(store_->held());
  EXPECT_NE(call("workspaces_status").json.find(R"("signed_in":false)"), std::string::npos);
  EXPECT_EQ(call("workspaces_request", R"({"method":"get","path":"/v1/x"})").json, "\"not signed in to Workspaces\"");
}

class BrowserSendsAnotherState : public SignIn {
 protected:
  // Prefixing the real state ensures a mismatch, while the code alone looks like that of a good
  // callback.
  BrowserSendsAnotherState()
      : SignIn([this](const Visit& visit) { page_ = come_back(visit, "code=c&state=not-" + visit.state); }) {}
  std::string page_;
};

TEST_F(BrowserSendsAnotherState, TheSignInIsRejectedAndNothingStored) {
  EXPECT_EQ(call("workspaces_sign_in").json, "\"the sign-in response was rejected\"");
  browser_.join();
  EXPECT_EQ(page_.substr(0, page_.find("\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(page_.find("Sign-in could not be completed."), std::string::npos);
  EXPECT_FALSE(store_->held());
  // A wrong state ends the attempt at once: the port no longer accepts connections, so a second
  // try with the right state could not succeed.
  EXPECT_EQ(send_request(browser_.visits().at(0).port, "GET / HTTP/1.1\r\n\r\n"), "<refused>") << "listener closed";
}

class BrowserNeverComesBack : public SignIn {
 protected:
  // The page is opened and nothing follows, so a sign-in keeps waiting until something else ends
  // it.
  BrowserNeverComesBack() : SignIn([](const Visit&) {}) {}
};

TEST_F(BrowserNeverComesBack, ANewerSignInCancelSignInAndSignOutEachEndTheWait) {
  // The command blocks while it waits, hence the extra thread. Waiting for the visit before the
  // next step makes sure the first sign-in is under way when the second one replaces it.
  auto first = std::async(std::launch::async, [&] { return call("workspaces_sign_in"); });
  ASSERT_TRUE(test_support::eventually([&] { return browser_.visits().size() == 1; }));
  auto second = std::async(std::launch::async, [&] { return call("workspaces_sign_in"); });
  EXPECT_EQ(first.get().json, "\"sign-in was cancelled\"");
  ASSERT_TRUE(test_support::eventually([&] { return browser_.visits().size() == 2; }));
  const auto visits = browser_.visits();
  // A fresh port and state for each attempt keep a late callback for the old one from completing
  // the new one.
  EXPECT_NE(visits[0].port, visits[1].port);
  EXPECT_NE(visits[0].state, visits[1].state);

  EXPECT_EQ(call("workspaces_cancel_sign_in").json, "null");
  EXPECT_EQ(second.get().json, "\"sign-in was cancelled\"");
  EXPECT_EQ(call("workspaces_cancel_sign_in").json, "null") << "nothing to cancel";

  auto third = std::async(std::launch::async, [&] { return call("workspaces_sign_in"); });
  ASSERT_TRUE(test_support::eventually([&] { return browser_.visits().size() == 3; }));
  EXPECT_EQ(call("workspaces_sign_out").json, "null");
  EXPECT_EQ(third.get().json, "\"sign-in was cancelled\"");
  EXPECT_FALSE(store_->held());
}

class BrowserComesBackButTheExchangeFails : public SignIn {
 protected:
  // Here state stands before code in the query, so the parameters are found by name, not by place.
  BrowserComesBackButTheExchangeFails()
      : SignIn([this](const Visit& visit) { page_ = come_back(visit, "state=" + visit.state + "&code=c"); }) {}
  std::string page_;
};

// The browser's page is answered before the code is exchanged, so it says 200 although the command
// then fails. The old credentials survive because the store is written only after a successful
// exchange.
TEST_F(BrowserComesBackButTheExchangeFails, TheCommandRejectsAfterTheSignedInPageAndKeepsTheOldCredentials) {
  const workspaces::Environment settings(peer_.url("/kernel"), peer_.url("/issuer"), "https://aud.example");
  store_->save(workspaces::test::credentials_for(settings, now_utc() + 1h, "old-token"));
  // Takes the place of the fixture's good token reply. The blanks around the description are
  // trimmed in the text below.
  peer_.on("POST", "/token", reply_json(400, R"({"error":"invalid_grant","error_description":" code used "})"));
  EXPECT_EQ(call("workspaces_sign_in").json,
            "\"the sign-in provider refused the request with HTTP 400 (invalid_grant: code used)\"");
  browser_.join();
  EXPECT_EQ(page_.substr(0, page_.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(store_->held()->access_token.expose(), "old-token");
  EXPECT_NE(call("workspaces_status").json.find(R"("signed_in":true)"), std::string::npos);
}

TEST_F(WorkspacesCommands, AKernelThatTrustsAnotherIssuerStopsTheSignInBeforeTheProvider) {
  peer_.on("GET", "/kernel/v1/identity",
           reply_json(200, R"({"environment":"dev","kernel_version":"1","client_protocol_version":1,)"
                           R"("issuer":"https://other.example","audience":"https://aud.example"})"));
  EXPECT_EQ(call("workspaces_sign_in").json, "\"the kernel at " + peer_.url("/kernel") +
                                                 " serves issuer https://other.example, but this build trusts " +
                                                 peer_.url("/issuer") + "\"");
  // The one request is the identity query: no client was registered and no page opened, so the
  // mismatch is found before the provider is involved.
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_TRUE(browser_.visits().empty());
}

// Whether a socket listens on the loopback port, as the kernel's table of
// TCP sockets shows it (a probe by connecting would queue up unaccepted).
bool listening(int port) {
  std::ifstream table("/proc/net/tcp");
  const std::string local = fmt::format("0100007F:{:04X}", port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    // State 0A is a listening socket. Without this check, an accepted connection on the same port
    // would count too.
    if (address == local && state == "0A") return true;
  }
  return false;
}

TEST_F(WorkspacesCommands, CancellingDuringTheRegistrationClosesTheListenerWhileTheProviderStillStalls) {
  std::atomic<int> port = 0;
  std::atomic<bool> released = false;
  // Learns the listener's port from the redirect address in the registration body, where atoi
  // stops at the first character that is no digit. It then holds the reply back until released,
  // for 20 seconds at most, so a failing test cannot hang for good.
  peer_.on("POST", "/register", [&](const test_support::PeerRequest& request) {
    const std::string host = "http://127.0.0.1:";
    if (const auto at = request.body.find(host); at != std::string::npos)
      port = std::atoi(request.body.c_str() + at + host.size());
    (void)test_support::eventually([&] { return released.load(); }, 20s);
    return reply_json(201, R"({"client_id":"registered-1"})");
  });
  auto signing_in = std::async(std::launch::async, [&] { return call("workspaces_sign_in"); });
  ASSERT_TRUE(test_support::eventually([&] { return port != 0; }));
  // The listener is already open while the client is being registered, since the registration has
  // to name its port.
  EXPECT_TRUE(listening(port));

  EXPECT_EQ(call("workspaces_cancel_sign_in").json, "null");
  EXPECT_EQ(signing_in.get().json, "\"sign-in was cancelled\"");
  EXPECT_TRUE(test_support::eventually([&] { return !listening(port); }));
  // Comes after the checks on purpose: the command has returned and the port has closed while the
  // provider was still silent. The handler uses both locals by reference and must be let go before
  // they end.
  released = true;
  EXPECT_TRUE(browser_.visits().empty());
  EXPECT_FALSE(store_->held());
}

class NoBrowser : public WorkspacesCommands {
 protected:
  // The empty script is never run; the flag makes the opener report a failure.
  NoBrowser() : WorkspacesCommands({}, true) {}
};

TEST_F(NoBrowser, AnOpenerFailureIsItsOwnText) {
  const CommandReply failed = call("workspaces_sign_in");
  // Compares the beginning alone, because the address that follows changes with each run.
  EXPECT_EQ(failed.json.rfind("\"failed to open the sign-in page: no handler for this address: ", 0), 0u) << failed.json;
}

}  // namespace
}  // namespace tarvik::desktop::console::workspaces_family
