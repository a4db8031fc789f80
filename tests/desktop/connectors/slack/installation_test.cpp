// Installing a Slack workspace through the router: one TLS peer plays the
// auth relay (at 127.0.0.1) and Slack's Web API (slack.com, routed to it by
// the connectors' test seam), a plain peer the control plane. Slack's client
// is made once per process, so the TLS peer and its seam live as long as this
// test program.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/auth/secrets_commands/commands.h"
#include "desktop/connectors/slack/commands.h"
#include "desktop/connectors/slack/installation.h"
#include "desktop/connectors/slack/web_api.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"
#include "support/url_opener.h"

namespace tarvik::desktop::connectors::slack {
namespace {

using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::reply_json;
using test_support::reply_text;
using test_support::ScopedEnv;

// The peer is made first because the seam is built from its certificate bundle and route. The
// tests of this program share the one peer, so its recorded requests and scripted replies carry
// over from test to test.
HttpPeer& tls_peer() {
  static HttpPeer peer(test_support::PeerTls{{"slack.com"}});
  // Kept until the program ends: Slack's one client keeps the seam it was
  // made with (and, made later, is destroyed before the peer).
  static const connectors::ScopedConnectorHttpSeam seam({peer.ca_bundle_path(), {peer.route("slack.com", 443)}});
  return peer;
}

// Errors reach the caller as a JSON string, so expected texts are quoted and escaped the same way.
std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

// The canonical form, lower case with hyphens; tests hand in other spellings of the same UUID and
// expect this one back.
constexpr std::string_view session_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string session_path = "/oauth/session/" + std::string(session_id);

// extra is spliced in after expiresAt, before the closing braces, so it must start with its own
// comma.
std::string session_json(std::string_view status, std::string_view extra = "") {
  return R"({"session":{"id":")" + std::string(session_id) + R"(","provider":"slack","status":")" +
         std::string(status) + R"(","createdAt":"c","updatedAt":"u","expiresAt":"e")" + std::string(extra) + "}}";
}

// Label and account id carry blanks to be trimmed, the scopes are out of order, and raw holds two
// access tokens and a refresh token that must not reach the stored raw_installation.
const std::string claim_json =
    R"({"session":{"id":")" + std::string(session_id) +
    R"(","provider":"slack","status":"claimed","createdAt":"c","updatedAt":"u","expiresAt":"e"},)"
    R"("installation":{"provider":"slack","accountLabel":" Acme HQ ","externalAccountId":" T123 ",)"
    R"("scopes":["chat:write","channels:read"],"tokenType":"bot",)"
    R"("raw":{"access_token":"xoxb-1","bot_user_id":"B9","app_id":"A7","refresh_token":"r-1",)"
    R"("authed_user":{"id":"U5","access_token":"xoxp-2","scope":"search:read"}}}})";

const std::string status_json =
    R"({"relayConfigured":true,"tileState":"connected","connectedWorkspaceCount":1,"workspaces":[]})";

// Drives the commands through a real Router with a recording opener and event sink. The TLS peer
// is shared by reference, while the control plane, home, state and router are new for each test.
class InstallationFixture : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, whatever this list says, so router_
  // has to stay declared after state_, events_ and opener_, which it is handed.
  explicit InstallationFixture(DesktopDistribution distribution)
      : peer_(tls_peer()),
        state_("/out", distribution),
        router_(slack_connector_family().commands, {state_, events_, &opener_}) {}

  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    // The relay's URL has a path and two values have outer blanks, so the ordinary setup already
    // exercises path replacement and trimming. Tests may change these settings later, since the
    // commands read them at each call.
    env_.set("TARVIK_HOME", home_->path().string())
        .set("SLACK_AUTH_RELAY_BASE_URL", peer_.url("/relay"))
        .set("SLACK_AUTH_RELAY_ADMIN_TOKEN", " admin-1 ")
        .set("TARVIK_ONBOARDING_SLACK_TEAM_ID", " T123 ")
        .set("TARVIK_ONBOARDING_SLACK_TEAM_NAME", "Acme HQ")
        .set("TARVIK_ONBOARDING_SLACK_JOIN_URL", "https://join.slack.example/acme")
        .set("TARVIK_ONBOARDING_SLACK_EMAIL_DOMAIN", "acme.example");
    ASSERT_TRUE(state_.set_control_plane_base_url(control_plane_.url("")));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
    // Marks where this test begins in the shared peer's record: after 5 earlier requests, sent()
    // begins at the sixth.
    first_request_ = peer_.requests().size();
    control_plane_.on("PUT", "/v1/connectors/slack/account", reply_json(200, status_json));
  }
  // Stops the router while the state, sink and opener it was given still exist.
  void TearDown() override { router_.shut_down(); }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    auto args = json::parse(arguments);
    EXPECT_TRUE(args) << arguments;
    return test_support::call(router_, name, std::move(*args));
  }
  CommandReply poll() { return call("slack_connections_poll", R"({"sessionId":")" + std::string(session_id) + R"("})"); }

  // What this test sent to the TLS peer, relay and Slack together.
  std::vector<PeerRequest> sent() const {
    // The record is copied once, so both iterators below come from the same vector.
    const auto all = peer_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request_), all.end()};
  }

  // Scripts the three TLS replies a successful poll needs: session, claim, auth.test. The team id
  // ends in a blank, so it matches the record's T123 only if the comparison trims it.
  void script_completed_session() {
    peer_.on("GET", session_path, reply_json(200, session_json("completed", R"(,"accountLabel":"Acme HQ")")));
    peer_.on("POST", session_path + "/claim", reply_json(200, claim_json));
    peer_.on("POST", "/api/auth.test",
             reply_json(200, R"({"ok":true,"team":"Acme HQ","team_id":"T123 ","user_id":"B9","url":"https://acme"})"));
  }

  HttpPeer& peer_;
  HttpPeer control_plane_;
  std::optional<platform::TempDir> home_;
  ScopedEnv env_;
  test_support::RecordingUrlOpener opener_;
  RecordingEventSink events_;
  AppState state_;
  Router router_;
  std::size_t first_request_ = 0;
};

class SlackInstallation : public InstallationFixture {
 protected:
  SlackInstallation() : InstallationFixture(DesktopDistribution::local_dev) {}
};

class SlackInstallationInEmployee : public InstallationFixture {
 protected:
  SlackInstallationInEmployee() : InstallationFixture(DesktopDistribution::employee) {}
};

TEST_F(SlackInstallationInEmployee, EveryCommandIsRefusedBeforeAnything) {
  for (const char* name : {"slack_connections_start", "slack_connections_open_join"}) {
    const CommandReply reply = call(name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(vault_not_in_employee_builds_text)) << name;
  }
  // The id here is no UUID, yet the answer is the employee refusal, so the distribution is checked
  // before the id.
  const CommandReply reply = call("slack_connections_poll", R"({"sessionId":"not a uuid"})");
  EXPECT_EQ(reply.json, json_text(vault_not_in_employee_builds_text));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(opener_.urls().empty());
}

// The relay answers with an id in capitals between blanks and a URL with a raw space; the caller
// gets the canonical id and the browser gets the space as %20.
TEST_F(SlackInstallation, StartOpensTheAuthorizePageAndAnswersTheNormalisedId) {
  peer_.on("POST", "/oauth/start",
           reply_json(201, R"({"sessionId":" 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 ","provider":"slack",)"
                           R"("status":"pending","authorizeUrl":"https://slack.com/oauth/v2/authorize?state=s 1",)"
                           R"("expiresAt":"2030-01-01T00:10:00Z"})"));
  const CommandReply reply = call("slack_connections_start");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"sessionId":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})");
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{"https://slack.com/oauth/v2/authorize?state=s%201"});
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  // The base URL's one path segment is replaced by the endpoint's path.
  EXPECT_EQ(requests[0].target, "/oauth/start");
  EXPECT_EQ(requests[0].body, R"({"provider":"slack","metadata":{"source":"tarvik-desktop","teamId":"T123"}})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Start goes out without the admin token; the claim is the request that carries it.
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
}

TEST_F(SlackInstallation, StartWithoutOnboardingSendsTheSourceOnly) {
  // An http link makes the onboarding configuration fail as a whole. Start takes that as having no
  // team to name and goes on without teamId, while open_join reports the failure.
  env_.set("TARVIK_ONBOARDING_SLACK_JOIN_URL", "http://join.slack.example");
  peer_.on("POST", "/oauth/start",
           reply_json(200, R"({"sessionId":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","provider":"slack","status":"pending",)"
                           R"("authorizeUrl":"https://slack.com/a","expiresAt":"e"})"));
  const CommandReply reply = call("slack_connections_start");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(sent().at(0).body, R"({"provider":"slack","metadata":{"source":"tarvik-desktop"}})");
  EXPECT_EQ(call("slack_connections_open_join").json, json_text("TARVIK_ONBOARDING_SLACK_JOIN_URL must use https"));
}

TEST_F(SlackInstallation, StartFailures) {
  struct Case {
    std::string name;
    test_support::Reply reply;
    std::string text;
    bool opened;
  };
  // These fail before the browser is involved. A bad scheme or id is found in a readable reply, a
  // missing key is a parse failure, a refusal quotes the relay's error field, and a body cut short
  // is a read failure, told apart from a parse failure.
  const Case cases[] = {
      {"a page of another scheme",
       reply_json(200, R"({"sessionId":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","provider":"slack","status":"pending",)"
                       R"("authorizeUrl":"file:///etc/passwd","expiresAt":"e"})"),
       "Slack auth relay returned an invalid authorize URL", false},
      {"no UUID",
       reply_json(200, R"({"sessionId":"s-1","provider":"slack","status":"pending","authorizeUrl":"https://slack.com/a",)"
                       R"("expiresAt":"e"})"),
       "Slack auth relay session_id must be a UUID", false},
      {"no authorize URL",
       reply_json(200, R"({"sessionId":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","provider":"slack","status":"pending",)"
                       R"("expiresAt":"e"})"),
       "Slack auth relay start failed: failed to parse response body", false},
      {"refused", reply_json(400, R"({"error":"unknown provider"})"),
       "Slack auth relay start failed (HTTP 400 Bad Request): unknown provider", false},
      {"broken off", reply_text(200, "{\"sessionId\":").broken_off(),
       "Slack auth relay start failed: failed to read response body", false},
  };
  for (const Case& c : cases) {
    peer_.on("POST", "/oauth/start", c.reply);
    const CommandReply reply = call("slack_connections_start");
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.json, json_text(c.text)) << c.name;
  }
  // Checked before the good reply below, since that one does get as far as the opener.
  EXPECT_TRUE(opener_.urls().empty());

  peer_.on("POST", "/oauth/start",
           reply_json(200, R"({"sessionId":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","provider":"slack",)"
                           R"("status":"pending","authorizeUrl":"https://slack.com/a","expiresAt":"e"})"));
  opener_.fail();
  EXPECT_EQ(call("slack_connections_start").json, json_text("failed to open the system browser"));

  // Points the relay at another port; the failure to connect is reported by a fixed text that
  // names neither address nor cause.
  env_.set("SLACK_AUTH_RELAY_BASE_URL", "https://127.0.0.1:1");
  EXPECT_EQ(call("slack_connections_start").json, json_text("failed to start Slack auth relay session"));
}

TEST_F(SlackInstallation, RelaySettings) {
  // Both halves absent means not configured, while one half alone is an error of its own; start
  // and poll answer alike in both cases.
  env_.set("SLACK_AUTH_RELAY_BASE_URL", std::nullopt).set("SLACK_AUTH_RELAY_ADMIN_TOKEN", std::nullopt);
  EXPECT_EQ(call("slack_connections_start").json, json_text(relay_not_configured_text));
  EXPECT_EQ(poll().json, json_text(relay_not_configured_text));
  env_.set("SLACK_AUTH_RELAY_ADMIN_TOKEN", "admin-1");
  const std::string half = "SLACK_AUTH_RELAY_BASE_URL is missing while SLACK_AUTH_RELAY_ADMIN_TOKEN is set";
  EXPECT_EQ(call("slack_connections_start").json, json_text(half));
  EXPECT_EQ(poll().json, json_text(half));
  // The id is checked before the settings are read.
  EXPECT_EQ(call("slack_connections_poll", R"({"sessionId":"abc"})").json,
            json_text("Slack auth relay session_id must be a UUID"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(SlackInstallation, PollWhileTheSessionIsNotDone) {
  struct Case {
    test_support::Reply reply;
    bool ok;
    std::string json;
  };
  // A pending session is a success with nulls. A failed one gives the relay's own error text, or a
  // fixed text if there is none. An HTTP error shows the error field of a JSON body, or else the
  // body as it is. The status expired is not one the reader knows, so reading that reply fails.
  const Case cases[] = {
      {reply_json(200, session_json("pending")), true, R"({"status":"pending","identity":null,"teamName":null})"},
      {reply_json(200, session_json("failed")), false, json_text(failed_session_text)},
      {reply_json(200, session_json("failed", R"(,"error":"access_denied")")), false, json_text("access_denied")},
      {reply_json(410, R"({"error":"session expired"})"), false,
       json_text("Slack auth relay session check failed (HTTP 410 Gone): session expired")},
      {reply_text(410, "gone for good"), false,
       json_text("Slack auth relay session check failed (HTTP 410 Gone): gone for good")},
      {reply_json(200, session_json("expired")), false,
       json_text("Slack auth relay session check failed: failed to parse response body")},
  };
  for (const Case& c : cases) {
    peer_.on("GET", session_path, c.reply);
    const CommandReply reply = poll();
    EXPECT_EQ(reply.ok, c.ok) << c.json;
    EXPECT_EQ(reply.json, c.json);
  }
  // None of these outcomes leads to a claim: the relay sees nothing but GETs, without the admin
  // token.
  for (const PeerRequest& request : sent()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, session_path);
    EXPECT_EQ(request.header("authorization"), std::nullopt);
  }
  EXPECT_TRUE(control_plane_.requests().empty());
}

TEST_F(SlackInstallation, AnInstallationIsClaimedCheckedAndStored) {
  script_completed_session();
  // Made before the poll, so that what the poll logs is caught for the check at the end.
  const test_support::LogCapture logs;
  // Blanks, braces and capitals in the id are accepted; the request path and the stored record use
  // the canonical form.
  const CommandReply reply =
      call("slack_connections_poll", R"({"sessionId":" {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} "})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"status":"completed","identity":"slack:T123","teamName":"Acme HQ"})");

  // The order matters: the session is read, then claimed with the admin token, then the claimed
  // bot token is tried at Slack. The account goes to the control plane only after Slack has
  // accepted the token.
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, session_path);
  const PeerRequest& claim = requests[1];
  EXPECT_EQ(claim.method, "POST");
  EXPECT_EQ(claim.target, session_path + "/claim");
  EXPECT_EQ(claim.header("authorization"), "Bearer admin-1");
  EXPECT_EQ(claim.header("content-length"), "0");
  EXPECT_EQ(claim.body, "");
  const PeerRequest& auth_test = requests[2];
  EXPECT_EQ(auth_test.method, "POST");
  EXPECT_EQ(auth_test.target, "/api/auth.test");
  EXPECT_EQ(auth_test.header("host"), "slack.com");
  EXPECT_EQ(auth_test.header("authorization"), "Bearer xoxb-1");

  const auto stored = control_plane_.requests();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].method, "PUT");
  EXPECT_EQ(stored[0].target, "/v1/connectors/slack/account");
  EXPECT_EQ(stored[0].header("authorization"), "Bearer desk-token");
  auto body = json::parse(stored[0].body);
  ASSERT_TRUE(body) << stored[0].body;
  EXPECT_EQ(json::to_string(*body->find("identity")), R"("slack:T123")");
  const json::Value& record = *body->find("record");
  EXPECT_EQ(json::to_string(*record.find("access_token")), R"("xoxb-1")");
  EXPECT_EQ(json::to_string(*record.find("user_access_token")), R"("xoxp-2")");
  // Sorted, as the claim listed chat:write first.
  EXPECT_EQ(json::to_string(*record.find("granted_scopes")), R"(["channels:read","chat:write"])");
  EXPECT_EQ(json::to_string(*record.find("relay_session_id")), json_text(session_id));
  // The tokens are gone at both levels, access_token and refresh_token from the top and
  // access_token from authed_user, while ids and scope stay.
  EXPECT_EQ(json::to_string(*record.find("raw_installation")),
            R"({"app_id":"A7","authed_user":{"id":"U5","scope":"search:read"},"bot_user_id":"B9"})");
  EXPECT_EQ(record.find("connected_at")->as_string(), record.find("updated_at")->as_string());
  logs.expect_none_of({"xoxb-1", "xoxp-2", "admin-1", "r-1", "desk-token"});
}

TEST_F(SlackInstallation, AClaimedSessionIsClaimedAgain) {
  script_completed_session();
  // Replaces the completed reply. A session that is already claimed goes through the claim again
  // instead of being an error, so a poll repeated after a claim can still finish.
  peer_.on("GET", session_path, reply_json(200, session_json("claimed")));
  const CommandReply reply = poll();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent().at(1).target, session_path + "/claim");
}

TEST_F(SlackInstallation, SlackRefusalsAskToReconnectAndStoreNothing) {
  script_completed_session();
  struct Case {
    test_support::Reply reply;
    std::string original;
  };
  // An HTTP error fails even with ok true in the body, but an unreadable body takes precedence
  // over the status, as in the 500 row. Team ids are compared with their case, t123 against T123.
  // A blank team name is refused, although the last check of this test accepts a missing one.
  const Case cases[] = {
      {reply_json(200, R"({"ok":false,"error":"invalid_auth"})"), "Slack auth.test failed: invalid_auth"},
      {reply_json(401, R"({"ok":true})"), "Slack auth.test failed: HTTP 401 Unauthorized"},
      {reply_text(500, "<html>oops</html>"), "failed to parse Slack auth.test response: <html>oops</html>"},
      {reply_json(200, R"({"ok":true,"team_id":"t123"})"), "Slack auth.test returned team t123 but record expects T123"},
      {reply_json(200, R"({"ok":true,"team_id":"T123","user_id":" B8"})"),
       "Slack auth.test returned bot user  B8 but record expects B9"},
      {reply_json(200, R"({"ok":true,"team":"  "})"), "Slack auth.test returned an empty team name"},
  };
  for (const Case& c : cases) {
    peer_.on("POST", "/api/auth.test", c.reply);
    const CommandReply reply = poll();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text("Slack needs to reconnect. Open Connections and reconnect Slack. Original error: " +
                                    c.original));
  }
  // The claim had succeeded each time, yet no record was written.
  EXPECT_TRUE(control_plane_.requests().empty());

  peer_.on("POST", "/api/auth.test", reply_json(200, R"({"ok":true})"));
  EXPECT_TRUE(poll().ok) << "no team, team id or user to compare";
}

TEST_F(SlackInstallation, StoreFailures) {
  script_completed_session();
  // This body is 15 characters long and the missing key is noticed at its closing brace, hence
  // column 15 in the message.
  control_plane_.on("PUT", "/v1/connectors/slack/account", reply_json(200, R"({"stored":true})"));
  EXPECT_EQ(poll().json, json_text("invalid control-plane JSON for store Slack connector account: missing field "
                                   "`relayConfigured` at line 1 column 15"));
  control_plane_.on("PUT", "/v1/connectors/slack/account", reply_text(401, "expired"));
  EXPECT_EQ(poll().json, json_text("control-plane store Slack connector account failed (401 Unauthorized): expired"));
  // The claim comes before the store, so the 401 still scripted for the control plane plays no
  // part here.
  const CommandReply claim_refused = [&] {
    peer_.on("POST", session_path + "/claim", reply_json(409, R"({"error":"already claimed"})"));
    return poll();
  }();
  EXPECT_EQ(claim_refused.json, json_text("Slack auth relay claim failed (HTTP 409 Conflict): already claimed"));
}

TEST_F(SlackInstallation, OpenJoinOpensTheOnboardingLink) {
  const CommandReply reply = call("slack_connections_open_join");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{"https://join.slack.example/acme"});
  // The link is still set, but the onboarding settings are loaded as a whole, so a missing team
  // name stops the command.
  env_.set("TARVIK_ONBOARDING_SLACK_TEAM_NAME", std::nullopt);
  EXPECT_EQ(call("slack_connections_open_join").json,
            json_text("TARVIK_ONBOARDING_SLACK_TEAM_NAME must be configured for Slack onboarding"));
}

TEST(SlackHttpClient, OneClientForTheProcess) {
  // Installs the seam before the client is first made, since this test may be the only one run.
  tls_peer();
  EXPECT_EQ(&slack_http_client(), &slack_http_client());
}

}  // namespace
}  // namespace tarvik::desktop::connectors::slack
