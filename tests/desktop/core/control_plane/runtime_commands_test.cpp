// runtime_identity and get_events through the application's router against
// the peer as the control plane, and runtime_identity through tarvik-invoke.

#include "desktop/core/control_plane/runtime_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "desktop/app/commands/command_table.h"
#include "fixtures.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using test::call;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;
using Outcome = DesktopAuthRefreshOutcome;

// The keys are out of alphabetical order on purpose. Replies come back as labels, runtime_id,
// version, with "a" before "z" inside labels, which shows that the value was parsed and written
// again and not copied through as text.
constexpr std::string_view identity_json = R"({"runtime_id":"rt-7","labels":{"z":1,"a":[true,null]},"version":2.5})";

// Runs each TEST_P once per distribution. Commands go through the router by name, as the
// application calls them, and the peer plays the control plane, so a test can check both the JSON
// handed back and the request that caused it.
class RuntimeCommands : public ::testing::TestWithParam<DesktopDistribution> {
 protected:
  RuntimeCommands() : state_("/out", GetParam()), router_(application_commands(), {state_, events_}) {}

  // The base URL gets one slash more than it needs. The targets checked below begin with a single
  // "/v1", so surplus slashes at the end of the base must be dropped before a path is added.
  void SetUp() override { ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/") + "/")); }

  bool local_dev() const { return GetParam() == DesktopDistribution::local_dev; }

  HttpPeer peer_;
  AppState state_;
  RecordingEventSink events_;
  // Declared last because it is built from state_ and events_. Members are initialized in the
  // order of their declaration, so moving it up would hand it objects that do not exist yet.
  Router router_;
};

INSTANTIATE_TEST_SUITE_P(BothDistributions, RuntimeCommands,
                         testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

TEST_P(RuntimeCommands, RuntimeIdentityHandsOnTheReplyValue) {
  peer_.on("GET", "/v1/runtime/identity", reply_json(200, std::string(identity_json)));
  ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
  const CommandReply reply = call(router_, "runtime_identity");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"labels":{"a":[true,null],"z":1},"runtime_id":"rt-7","version":2.5})");

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/runtime/identity");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer desk-token");
  // The peer is on loopback in both runs, so the distribution alone decides whether the marker is
  // present. The bearer above is expected in both.
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"),
            local_dev() ? std::optional<std::string>("tarvik-desktop") : std::nullopt);
}

TEST_P(RuntimeCommands, RuntimeIdentityFailures) {
  // A rejection is a JSON string, so the expected texts include the quotes. The error body is
  // quoted as it came, with the trailing blank of "db down ", while a 200 that is not JSON gets a
  // fixed text without the body.
  const std::pair<test_support::Reply, std::string> cases[] = {
      {reply_text(500, "db down "), R"("control-plane load runtime identity failed (500 Internal Server Error): db down ")"},
      {reply_text(200, "<html>"), R"("invalid control-plane JSON for load runtime identity: error decoding response body")"},
  };
  for (const auto& [scripted, rejection] : cases) {
    // Scripting the same path again replaces the earlier answer, so one peer can serve all the
    // cases in turn.
    peer_.on("GET", "/v1/runtime/identity", scripted);
    const CommandReply reply = call(router_, "runtime_identity");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, rejection);
  }
}

TEST_P(RuntimeCommands, GetEventsSendsTheRunAsOnePathSegment) {
  // The peer is scripted with the decoded path, while the recorded target keeps the escapes. The
  // id "run 1/../x?y" has to travel as "run%201%2F..%2Fx%3Fy"; with bare slashes the ".." would
  // climb out of the run, and the "?" would start a query.
  peer_.on("GET", "/v1/runs/run 1/../x?y/events", reply_json(200, R"([{"seq":1},"two",3])"));
  const CommandReply reply = call(router_, "get_events", json::Value::object({{"runId", "run 1/../x?y"}}));
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"([{"seq":1},"two",3])");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/runs/run%201%2F..%2Fx%3Fy/events");
}

TEST_P(RuntimeCommands, GetEventsFailuresUseTheirOwnTexts) {
  // The second body is valid JSON but an object where a list of events is expected, and it is
  // reported as a decoding error. So get_events checks the outer shape, while the entries may be
  // anything, as the mixed list in the test before shows.
  const std::pair<test_support::Reply, std::string> cases[] = {
      {reply_text(404, "no such run"), R"("workflow events request failed (404 Not Found): no such run")"},
      {reply_json(200, R"({"events":[]})"), R"("failed to load workflow events: error decoding response body")"},
  };
  for (const auto& [scripted, rejection] : cases) {
    peer_.on("GET", "/v1/runs/r1/events", scripted);
    const CommandReply reply = call(router_, "get_events", json::Value::object({{"runId", "r1"}}));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, rejection);
  }
  // The argument is looked up by its JSON name runId, and the rejection names both the key and the
  // command.
  const CommandReply missing = call(router_, "get_events");
  EXPECT_EQ(missing.json, R"("invalid args `runId` for command `get_events`: command get_events missing required key runId")");
}

TEST_P(RuntimeCommands, RefusedRefreshSendsNothing) {
  // Installed before either command runs, as both ask for a token first. The refresher's text
  // becomes the rejection unchanged, without the prefix that each command puts before its own
  // failures.
  state_.install_auth_refresher(
      std::make_shared<test::ScriptedRefresher>(Outcome::TerminalFailure{"desktop session refresh token expired"}));
  EXPECT_EQ(call(router_, "runtime_identity").json, R"("desktop session refresh token expired")");
  EXPECT_EQ(call(router_, "get_events", json::Value::object({{"runId", "r1"}})).json,
            R"("desktop session refresh token expired")");
  EXPECT_TRUE(peer_.requests().empty());
}

TEST(RuntimeCommandsUnreachable, TransportFailures) {
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  std::string closed;
  {
    // The peer lives only inside this block. Its URL is copied out first, and once it is destroyed
    // nothing listens on the port, so the calls below are refused at once and need no time-out.
    HttpPeer gone;
    closed = gone.url("");
    ASSERT_TRUE(state.set_control_plane_base_url(closed));
  }
  EXPECT_EQ(call(router, "runtime_identity").json,
            json::to_string("failed to contact control-plane: error sending request for url (" + closed +
                            "/v1/runtime/identity)"));
  EXPECT_EQ(call(router, "get_events", json::Value::object({{"runId", "r1"}})).json,
            json::to_string("failed to load workflow events: error sending request for url (" + closed +
                            "/v1/runs/r1/events)"));
}

TEST(RuntimeCommandsUnreachable, BeforeTheBootstrapTheStartingTextIsReturned) {
  // No base URL is set here, and the employee distribution has none until one is given. Both
  // commands then return the same starting text, without the prefixes they use for failed
  // requests.
  AppState state("/out", DesktopDistribution::employee);
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  EXPECT_EQ(call(router, "runtime_identity").json, R"("Control plane is still starting up. Please wait...")");
  EXPECT_EQ(call(router, "get_events", json::Value::object({{"runId", "r1"}})).json,
            R"("Control plane is still starting up. Please wait...")");
}

// ---- through tarvik-invoke -------------------------------------------------------------------

platform::Output invoke(const std::vector<std::string>& args, const std::string& control_plane_url) {
  return test_support::invoke_in_fresh_home(TARVIK_INVOKE_PATH, args, control_plane_url);
}

TEST(RuntimeIdentityInvoke, LocalDevAsksTheExternalControlPlane) {
  HttpPeer peer;
  peer.on("GET", "/v1/runtime/identity", reply_json(200, std::string(identity_json)));
  auto out = invoke({"--distribution", "local-dev", "--wait-ready", "runtime_identity"}, peer.url(""));
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // Standard output holds the JSON value and one newline and nothing else, so another program can
  // read it as it is.
  EXPECT_EQ(out.out.bytes, R"({"labels":{"a":[true,null],"z":1},"runtime_id":"rt-7","version":2.5})"
                           "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

// A rejection leaves standard output empty, goes to standard error and gives exit code 1. A caller
// can therefore tell failure from a reply without parsing any text.
TEST(RuntimeIdentityInvoke, LocalDevRejectionGoesToStandardError) {
  HttpPeer peer;
  peer.on("GET", "/v1/runtime/identity", reply_text(503, "warming up"));
  auto out = invoke({"--distribution", "local-dev", "--wait-ready", "runtime_identity"}, peer.url("/"));
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.out.bytes, "");
  EXPECT_THAT(out.err.bytes,
              testing::HasSubstr(R"("control-plane load runtime identity failed (503 Service Unavailable): warming up")"));
}

TEST_P(RuntimeCommands, TheTableOnTheWire) {
  // The token stored here must equal the "desk-token" passed to the check below, which compares it
  // with what arrives on the wire.
  ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
  // Pairs each command with arguments to call it with. runtime_identity needs none; the run id has
  // a blank, a slash and a question mark, so a path that was joined without encoding would show.
  const test_support::RowSample samples[] = {{"runtime_identity"}, {"get_events", R"({"runId":"run 1/x?y"})"}};
  test_support::expect_table_on_the_wire(
      peer_, runtime_command_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return call(router_, name, arguments); },
      "desk-token", local_dev());
}

}  // namespace
}  // namespace tarvik::desktop
