// The Slack status and management commands through the router, against the
// peer as the control plane.

#include "desktop/connectors/slack/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::connectors::slack {
namespace {

using test_support::reply_json;
using test_support::reply_text;

using test_support::args;

std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

const std::string status_body =
    R"({"relayConfigured":true,"tileState":"connected","primaryAccountId":"slack:T1","connectedWorkspaceCount":2,)"
    R"("workspaces":[{"identity":"slack:T1","teamId":"T1","teamName":"Acme","isPrimary":true,"state":"connected",)"
    R"("updatedAt":"2030-01-01T00:00:00Z"},{"identity":" slack:T2","teamId":"T2","teamName":"Beta","isPrimary":false,)"
    R"("state":"needs_reauth","updatedAt":"2030-01-02T00:00:00Z"}]})";

// The Slack family alone behind the router.
class SlackManagement : public test_support::ControlPlaneFamilyParamTest {
 protected:
  SlackManagement() : test_support::ControlPlaneFamilyParamTest("desk-token", {slack_connector_family()}) {}

  bool employee() const { return GetParam() == DesktopDistribution::employee; }
};

TEST_P(SlackManagement, StatusIsPassedOnWithItsNullsAndLeftOutKeys) {
  peer_.on("GET", "/v1/connectors/slack/status", reply_json(200, status_body));
  const CommandReply reply = call("slack_connections_status");
  if (employee()) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(management_refused_text));
    EXPECT_TRUE(peer_.requests().empty());
    return;
  }
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"relayConfigured":true,"configurationError":null,"tileState":"connected","primaryAccountId":"slack:T1",)"
            R"("primaryTeamName":null,"connectedWorkspaceCount":2,"workspaces":[{"identity":"slack:T1","teamId":"T1",)"
            R"("teamName":"Acme","isPrimary":true,"state":"connected","updatedAt":"2030-01-01T00:00:00Z"},)"
            R"({"identity":" slack:T2","teamId":"T2","teamName":"Beta","isPrimary":false,"state":"needs_reauth",)"
            R"("updatedAt":"2030-01-02T00:00:00Z"}]})");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The base URL's trailing "/"s are not doubled into the path.
  EXPECT_EQ(requests[0].target, "/v1/connectors/slack/status");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer desk-token");
}

TEST_P(SlackManagement, StatusFailures) {
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {reply_text(404, "no such route"), "control-plane load Slack connector status failed (404 Not Found): no such route"},
      {reply_json(200, R"({"relayConfigured":true,"tileState":"connected","workspaces":[]})"),
       "invalid control-plane JSON for load Slack connector status: missing field `connectedWorkspaceCount` at line 1 "
       "column 64"},
      {reply_json(200, R"({"relayConfigured":true,"tileState":"paused","connectedWorkspaceCount":0,"workspaces":[]})"),
       "invalid control-plane JSON for load Slack connector status: unknown variant `paused`, expected one of "
       "`disconnected`, `connected`, `needs_reauth` at line 1 column 44"},
      {reply_json(200, status_body + " x"),
       "invalid control-plane JSON for load Slack connector status: trailing characters at line 1 column " +
           std::to_string(status_body.size() + 2)},
  };
  for (const Case& c : cases) {
    peer_.on("GET", "/v1/connectors/slack/status", c.reply);
    const CommandReply reply = call("slack_connections_status");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(employee() ? std::string(management_refused_text) : c.text));
  }
}

TEST_P(SlackManagement, SetPrimaryOnlyConfirmsAStoredIdentity) {
  peer_.on("GET", "/v1/connectors/slack/status", reply_json(200, status_body));
  struct Case {
    std::string identity;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {" slack:T1\t", true, "null"},
      // Rows are compared as stored, untrimmed.
      {"slack:T2", false, json_text("No Slack workspace is stored for identity slack:T2")},
      {"SLACK:T1", false, json_text("No Slack workspace is stored for identity SLACK:T1")},
      {"  ", false, json_text("No Slack workspace is stored for identity ")},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call("slack_connections_set_primary", R"({"identity":)" + json_text(c.identity) + "}");
    if (employee()) {
      EXPECT_EQ(reply.json, json_text(management_refused_text));
      continue;
    }
    EXPECT_EQ(reply.ok, c.ok) << c.identity;
    EXPECT_EQ(reply.json, c.json) << c.identity;
  }
  // Only status reads: nothing is sent to change the primary.
  for (const auto& request : peer_.requests()) EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(peer_.requests().size(), employee() ? 0u : 4u);
}

TEST_P(SlackManagement, DisconnectSendsTheTrimmedIdentity) {
  peer_.on("POST", "/v1/connectors/slack/disconnect", reply_json(200, status_body));
  const CommandReply blank = call("slack_connections_disconnect", R"({"identity":" \t"})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.json, json_text(employee() ? management_refused_text : "Slack identity must not be empty"));
  EXPECT_TRUE(peer_.requests().empty());

  const CommandReply reply = call("slack_connections_disconnect", R"({"identity":" slack:T1 "})");
  if (employee()) {
    EXPECT_EQ(reply.json, json_text(management_refused_text));
    EXPECT_TRUE(peer_.requests().empty());
    return;
  }
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"identity":"slack:T1"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer desk-token");

  // A success status whose body is no status is a failure.
  peer_.on("POST", "/v1/connectors/slack/disconnect", reply_json(200, "{}"));
  const CommandReply unreadable = call("slack_connections_disconnect", R"({"identity":"slack:T1"})");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.json,
            json_text("invalid control-plane JSON for disconnect Slack connector account: missing field `relayConfigured` "
                   "at line 1 column 2"));
}

TEST_P(SlackManagement, ArgumentsAreRequired) {
  const CommandReply reply = call("slack_connections_disconnect", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_text("invalid args `identity` for command `slack_connections_disconnect`: "
                               "command slack_connections_disconnect missing required key identity"));
}

TEST_P(SlackManagement, WithoutTheControlPlaneAddress) {
  AppState starting("/out", GetParam());
  RecordingEventSink events;
  Router router(slack_connector_family().commands, {starting, events});
  const CommandReply reply = test_support::call(router, "slack_connections_status", args("{}"));
  EXPECT_EQ(reply.json, json_text(employee() ? management_refused_text : control_plane_starting_text));
  router.shut_down();
}

INSTANTIATE_TEST_SUITE_P(BothDistributions, SlackManagement,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

TEST(SlackStatusTable, OnTheWireInLocalDev) {
  test_support::HttpPeer peer;
  RecordingEventSink events;
  AppState state("/out", DesktopDistribution::local_dev);
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("/")));
  ASSERT_TRUE(state.store_auth_session({.access_token = "desk-token"}));
  Router router(slack_connector_family().commands, {state, events});
  const test_support::RowSample samples[] = {{"slack_connections_status"}};
  test_support::expect_table_on_the_wire(
      peer, slack_status_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router, name, arguments); },
      "desk-token");
  router.shut_down();
}

}  // namespace
}  // namespace tarvik::desktop::connectors::slack
