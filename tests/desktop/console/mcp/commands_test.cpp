// The tool-server commands through the application's router, against the
// peer as the control plane: what each sends, what it hands back, its failure
// texts, the sign-in checks made before anything else, and what the browser
// is asked to open.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/console/mcp/commands.h"
#include "json/json.h"
#include "mcp_samples.h"
#include "platform/desktop_services.h"
#include "support/command_support.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::mcp::test {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_parts;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

// Keeps what it is asked to open instead of starting a browser; fails with
// `failure` when one is set.
class RecordingBrowser final : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    const std::lock_guard guard(mutex_);
    opened_.emplace_back(url);
    if (failure) return make_error(*failure);
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("not a browser's work"); }
  Status reveal(const std::filesystem::path&) override { return make_error("not a browser's work"); }

  std::vector<std::string> opened() const {
    const std::lock_guard guard(mutex_);
    return opened_;
  }
  void forget() {
    const std::lock_guard guard(mutex_);
    opened_.clear();
  }
  std::optional<std::string> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

const std::string refused_url_text =
    "refusing to open the sign-in URL: only https (or loopback http) authorization URLs are allowed";
const std::string starting_text = "Control plane is still starting up. Please wait...";

class McpCommands : public ::testing::Test {
 protected:
  McpCommands()
      : state_("/out", DesktopDistribution::local_dev), router_(application_commands(), {state_, events_, &browser_}) {}

  void SetUp() override {
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/") + "//"));
    ASSERT_TRUE(state_.store_auth_session({.access_token = "desk-token"}));
  }
  void TearDown() override { router_.shut_down(); }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(router_, name, args(arguments));
  }

  // The reply of one call answered by `reply` at `method` `path`.
  CommandReply answered(std::string_view name, std::string_view arguments, std::string_view method,
                        std::string_view path, test_support::Reply reply) {
    peer_.on(std::string(method), std::string(path), std::move(reply));
    return call(name, arguments);
  }

  test_support::HttpPeer peer_;
  RecordingEventSink events_;
  RecordingBrowser browser_;
  AppState state_;
  Router router_;
};

TEST_F(McpCommands, TheTableOnTheWire) {
  const std::string flow = R"({"flowId":")" + flow_id + R"("})";
  const test_support::RowSample samples[] = {
      {"mcp_servers_list"},
      {"mcp_servers_get", R"({"name":"../x"})"},
      {"mcp_servers_upsert", R"({"name":"a?b#c","request":{"transport":"stdio","env":{"B":"2","A":"1"}}})",
       R"({"name":null,"transport":"stdio","command":null,"args":null,"cwd":null,"env":{"A":"1","B":"2"},)"
       R"("secret_env":null,"url":null,"headers":null,"secret_headers":null,"bearer_token":null,)"
       R"("oauth_client_id":null,"oauth_client_secret":null,"enabled":null,"enabled_tools":null,)"
       R"("disabled_tools":null,"startup_timeout_secs":null,"tool_timeout_secs":null,"max_output_bytes":null,)"
       R"("approval_mode":null})"},
      {"mcp_servers_delete", R"({"name":"a b/c"})"},
      // The management commands leave the name to the control plane.
      {"mcp_servers_test", R"({"name":"Not Valid"})"},
      {"mcp_servers_tools", R"({"name":"%2F"})"},
      {"mcp_oauth_start", R"({"name":"files_2-beta"})", std::nullopt, true},
      {"mcp_oauth_poll", flow, std::nullopt, true},
      {"mcp_oauth_cancel", flow, std::nullopt, true},
      {"mcp_oauth_clear", R"({"name":"files"})", std::nullopt, true},
  };
  test_support::expect_table_on_the_wire(
      peer_, mcp_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token");
  EXPECT_TRUE(browser_.opened().empty());
}

TEST(McpCommandsInTheEmployeeBuild, TheTableOnTheWireWithoutTheLoopbackMarker) {
  test_support::HttpPeer peer;
  RecordingEventSink events;
  RecordingBrowser browser;
  AppState state("/out", DesktopDistribution::employee);
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("")));
  ASSERT_TRUE(state.store_auth_session({.access_token = "employee-token"}));
  Router router(application_commands(), {state, events, &browser});
  const std::string flow = R"({"flowId":")" + flow_id + R"("})";
  const test_support::RowSample samples[] = {
      {"mcp_servers_list"},
      {"mcp_servers_get", R"({"name":"files"})"},
      {"mcp_servers_upsert", R"({"name":"files","request":["files","http",null,null,null,null,null,)"
                             R"("https://tools.example/mcp",null,null,"tok",null,null,true,null,null,null,null,null,null]})",
       R"({"name":"files","transport":"http","command":null,"args":null,"cwd":null,"env":null,"secret_env":null,)"
       R"("url":"https://tools.example/mcp","headers":null,"secret_headers":null,"bearer_token":"tok",)"
       R"("oauth_client_id":null,"oauth_client_secret":null,"enabled":true,"enabled_tools":null,)"
       R"("disabled_tools":null,"startup_timeout_secs":null,"tool_timeout_secs":null,"max_output_bytes":null,)"
       R"("approval_mode":null})"},
      {"mcp_servers_delete", R"({"name":"files"})"},
      {"mcp_servers_test", R"({"name":"files"})"},
      {"mcp_servers_tools", R"({"name":"files"})"},
      {"mcp_oauth_start", R"({"name":"files"})", std::nullopt, true},
      {"mcp_oauth_poll", flow, std::nullopt, true},
      {"mcp_oauth_cancel", flow, std::nullopt, true},
      {"mcp_oauth_clear", R"({"name":"files"})", std::nullopt, true},
  };
  test_support::expect_table_on_the_wire(
      peer, mcp_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router, name, arguments); },
      "employee-token", false);
  router.shut_down();
}

TEST_F(McpCommands, TestsToolListsAndStartsWaitAMinuteEveryOtherCallTwentySeconds) {
  for (const ControlPlaneCommand& command : mcp_table()) {
    const bool long_call = command.row.name == "mcp_servers_test" || command.row.name == "mcp_servers_tools" ||
                           command.row.name == "mcp_oauth_start";
    EXPECT_EQ(command.row.timeout, long_call ? 60s : 20s) << command.row.name;
  }
}

TEST(McpCommandTimeouts, EachCallIsBoundByItsOwnTimeout) {
  test_support::HttpPeer peer;
  RecordingEventSink events;
  RecordingBrowser browser;
  AppState state("/out", DesktopDistribution::local_dev);
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("")));
  std::vector<CommandEntry> entries;
  add_entries(entries, mcp_table({.short_call = 200ms, .long_call = 5s}));
  Router router(std::move(entries), {state, events, &browser});

  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view method;
    std::string path;
    std::string reply;  // empty: the call runs out of time first
  };
  const std::string name = R"({"name":"files"})";
  const std::string flow = R"({"flowId":")" + flow_id + R"("})";
  const Case cases[] = {
      {"mcp_servers_list", "{}", "GET", "/v2/mcp/servers", ""},
      {"mcp_servers_get", name, "GET", "/v2/mcp/servers/files", ""},
      {"mcp_servers_upsert", R"({"name":"files","request":{"transport":"t"}})", "PUT", "/v2/mcp/servers/files", ""},
      {"mcp_servers_delete", name, "DELETE", "/v2/mcp/servers/files", ""},
      {"mcp_oauth_poll", flow, "GET", "/v2/mcp/oauth/flows/" + flow_id, ""},
      {"mcp_oauth_cancel", flow, "POST", "/v2/mcp/oauth/flows/" + flow_id + "/cancel", ""},
      {"mcp_oauth_clear", name, "DELETE", "/v2/mcp/servers/files/oauth", ""},
      {"mcp_servers_test", name, "POST", "/v2/mcp/servers/files/test",
       R"({"ok":true,"tools":[],"auth_required":false})"},
      {"mcp_servers_tools", name, "GET", "/v2/mcp/servers/files/tools", "[]"},
      {"mcp_oauth_start", name, "POST", "/v2/mcp/servers/files/oauth/start",
       R"({"flow_id":"f","authorize_url":"https://auth.example/a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    peer.on(std::string(c.method), c.path,
            reply_json(200, c.reply.empty() ? "{}" : c.reply).after(700ms));
    const CommandReply reply = test_support::call(router, c.command, args(c.arguments));
    if (c.reply.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json.substr(0, 70),
                "\"failed to contact control-plane: error sending request for url (http:");
    } else {
      EXPECT_TRUE(reply.ok) << reply.json;
    }
  }
  EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://auth.example/a"});
  router.shut_down();
}

TEST_F(McpCommands, FailureStatusesGiveTheControlPlanesErrorTextAloneOrTheWholeBody) {
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
  const std::string label = "control-plane get mcp server failed ";
  const Case cases[] = {
      {reply_json(404, R"({"error":"mcp server 'files' not found","code":"not_found"})"),
       "mcp server 'files' not found"},
      {reply_json(409, R"( {"error":""} )"), ""},
      {reply_json(400, R"({"detail":{"error":"nested"},"error":"outer"})"), "outer"},
      {reply_text(500, "upstream exploded"), label + "(500 Internal Server Error): upstream exploded"},
      {reply_status(502), label + "(502 Bad Gateway): "},
      {reply_json(422, R"({"error":5})"), label + R"((422 Unprocessable Entity): {"error":5})"},
      {reply_json(422, R"({"error":{"message":"m"}})"), label + R"((422 Unprocessable Entity): {"error":{"message":"m"}})"},
      {reply_json(422, R"({"error":null})"), label + R"((422 Unprocessable Entity): {"error":null})"},
      {reply_json(403, R"({"message":"no"})"), label + R"((403 Forbidden): {"message":"no"})"},
      {reply_json(403, R"(["error","x"])"), label + R"((403 Forbidden): ["error","x"])"},
      {reply_json(403, R"("error")"), label + R"((403 Forbidden): "error")"},
      {reply_json(403, R"({"error":"a"} trailing)"), label + R"((403 Forbidden): {"error":"a"} trailing)"},
      {reply_text(599, "odd"), label + "(599 <unknown status code>): odd"},
      {reply_text(500, "caf\xE9 \xFF"), label + "(500 Internal Server Error): caf\xEF\xBF\xBD \xEF\xBF\xBD"},
      {reply_text(503, "partial body").broken_off(), label + "(503 Service Unavailable): <unreadable response body>"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = answered("mcp_servers_get", R"({"name":"files"})", "GET", "/v2/mcp/servers/files", c.reply);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(c.text));
  }
}

TEST_F(McpCommands, SuccessRepliesAreReadIntoTheirRecordsAndWrittenAgain) {
  struct Case {
    std::string_view command;
    std::string_view method;
    std::string_view path;
    test_support::Reply reply;
    std::string resolved;  // or, when not ok, the rejection's text
    bool ok = true;
  };
  const std::string extra_summary = summary_json.substr(0, summary_json.size() - 1) + R"(,"secret_env":{"K":"v"}})";
  const std::string decode = "error decoding response body";
  const Case cases[] = {
      {"mcp_servers_list", "GET", "/v2/mcp/servers", reply_json(200, R"({"servers":[)" + extra_summary + R"(],"x":1})"),
       R"({"servers":[)" + summary_json + "]}"},
      {"mcp_servers_list", "GET", "/v2/mcp/servers", reply_json(200, "{}"),
       "invalid control-plane JSON for list mcp servers: " + decode, false},
      {"mcp_servers_list", "GET", "/v2/mcp/servers", reply_json(200, R"({"servers":null})"),
       "invalid control-plane JSON for list mcp servers: " + decode, false},
      {"mcp_servers_get", "GET", "/v2/mcp/servers/files", reply_json(200, extra_summary), summary_json},
      {"mcp_servers_get", "GET", "/v2/mcp/servers/files", reply_json(200, summary_json + summary_json),
       "invalid control-plane JSON for get mcp server: " + decode, false},
      {"mcp_servers_get", "GET", "/v2/mcp/servers/files", reply_parts(200, {"{\"id\":", "\"x\""}, "application/json").broken_off(),
       "invalid control-plane JSON for get mcp server: request or response body error", false},
      {"mcp_servers_tools", "GET", "/v2/mcp/servers/files/tools", reply_json(200, "[]"), "[]"},
      {"mcp_servers_tools", "GET", "/v2/mcp/servers/files/tools",
       reply_json(200, "[" + tool_json.substr(0, tool_json.size() - 1) + R"(,"schema":{}}])"), "[" + tool_json + "]"},
      {"mcp_servers_tools", "GET", "/v2/mcp/servers/files/tools", reply_json(200, R"({"tools":[]})"),
       "invalid control-plane JSON for list mcp server tools: " + decode, false},
      {"mcp_servers_test", "POST", "/v2/mcp/servers/files/test",
       reply_json(200, R"({"auth_required":true,"tools":[],"ok":false})"),
       R"({"ok":false,"tool_count":null,"tools":[],"error":null,"auth_required":true})"},
      {"mcp_servers_delete", "DELETE", "/v2/mcp/servers/files", reply_json(200, "null"), "null"},
      {"mcp_servers_delete", "DELETE", "/v2/mcp/servers/files", reply_json(200, R"({"deleted":"files"})"), "null"},
      {"mcp_servers_delete", "DELETE", "/v2/mcp/servers/files", reply_json(200, "true"), "null"},
      {"mcp_servers_delete", "DELETE", "/v2/mcp/servers/files", reply_status(204), "null"},
      {"mcp_servers_delete", "DELETE", "/v2/mcp/servers/files", reply_json(200, ""), "null"},
      {"mcp_servers_delete", "DELETE", "/v2/mcp/servers/files", reply_text(200, "deleted"),
       "invalid control-plane JSON for delete mcp server: " + decode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.resolved);
    const CommandReply reply = answered(c.command, R"({"name":"files"})", c.method, c.path, c.reply);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.json, c.ok ? c.resolved : json_text(c.resolved));
  }
}

TEST_F(McpCommands, AnUpsertRequestIsRefusedBeforeAnyCallWhenItDoesNotRead) {
  const std::string prefix = "invalid args `request` for command `mcp_servers_upsert`: ";
  struct Case {
    std::string arguments;
    std::string text;
  };
  const Case cases[] = {
      {R"({"name":"files"})", prefix + "command mcp_servers_upsert missing required key request"},
      {R"({"name":"files","request":{"name":"files"}})", prefix + "missing field `transport`"},
      {R"({"name":"files","request":{"transport":"t","tool_timeout_secs":-5}})",
       prefix + "invalid value: integer `-5`, expected u64"},
      {R"({"name":"files","request":{"transport":"t","max_output_bytes":0.5}})",
       prefix + "invalid type: floating point `0.5`, expected u64"},
      {R"({"name":"files","request":[null,"t",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]})",
       prefix + "invalid length 19, expected struct McpServerUpsertRequest with 20 elements"},
      {R"({"name":"files","request":"stdio"})",
       prefix + "invalid type: string \"stdio\", expected struct McpServerUpsertRequest"},
      {R"({"request":{"transport":"t"}})",
       "invalid args `name` for command `mcp_servers_upsert`: command mcp_servers_upsert missing required key name"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call("mcp_servers_upsert", c.arguments);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(c.text)) << c.arguments;
  }
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(McpCommands, AnUpsertSendsItsRequestAndHandsBackTheSummary) {
  peer_.on("PUT", "/v2/mcp/servers/files", reply_json(201, summary_json));
  const CommandReply reply = call(
      "mcp_servers_upsert",
      R"({"name":"files","request":{"name":"other","transport":"stdio","tool_timeout_secs":0,"secretEnv":{"K":"v"},)"
      R"("secret_env":{"TOKEN":"s3cret"},"oauth_client_secret":"cs"}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, summary_json);
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"name":"other","transport":"stdio","command":null,"args":null,"cwd":null,"env":null,)"
            R"("secret_env":{"TOKEN":"s3cret"},"url":null,"headers":null,"secret_headers":null,"bearer_token":null,)"
            R"("oauth_client_id":null,"oauth_client_secret":"cs","enabled":null,"enabled_tools":null,)"
            R"("disabled_tools":null,"startup_timeout_secs":null,"tool_timeout_secs":0,"max_output_bytes":null,)"
            R"("approval_mode":null})");
}

TEST_F(McpCommands, ServerNamesGoIntoThePathAsOneSegment) {
  struct Case {
    std::string_view command;
    std::string_view name;
    std::string_view target;
  };
  const Case cases[] = {
      {"mcp_servers_delete", "../x", "/v2/mcp/servers/..%2Fx"},
      {"mcp_servers_delete", "..", "/v2/mcp/servers/%2E%2E"},
      {"mcp_servers_upsert", "a?b", "/v2/mcp/servers/a%3Fb"},
      {"mcp_servers_get", "files/oauth", "/v2/mcp/servers/files%2Foauth"},
      {"mcp_servers_get", "Files X", "/v2/mcp/servers/Files%20X"},
      {"mcp_servers_tools", "x#y", "/v2/mcp/servers/x%23y/tools"},
      {"mcp_servers_get", "files_2-beta", "/v2/mcp/servers/files_2-beta"},
  };
  for (const Case& c : cases) {
    const std::size_t before = peer_.requests().size();
    call(c.command, R"({"name":)" + json_text(c.name) + R"(,"request":{"transport":"t"}})");
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().target, c.target);
  }
}

TEST(McpCommandsBeforeTheControlPlane, SignInChecksComeFirstThenEveryCommandWaitsForTheBaseUrl) {
  test_support::HttpPeer peer;
  RecordingEventSink events;
  RecordingBrowser browser;
  AppState state("/out", DesktopDistribution::local_dev);
  Router router(application_commands(), {state, events, &browser});
  struct Case {
    std::string_view command;
    std::string arguments;
    std::string text;
  };
  const std::string bad_flow = "mcp oauth flow_id must be a UUID";
  const Case cases[] = {
      {"mcp_oauth_start", R"({"name":"Files"})", "invalid mcp server name 'Files': must match ^[a-z0-9_-]{1,32}$"},
      {"mcp_oauth_start", R"({"name":""})", "invalid mcp server name '': must match ^[a-z0-9_-]{1,32}$"},
      {"mcp_oauth_clear", R"({"name":"../x"})", "invalid mcp server name '../x': must match ^[a-z0-9_-]{1,32}$"},
      {"mcp_oauth_clear", R"({"name":" files"})", "invalid mcp server name ' files': must match ^[a-z0-9_-]{1,32}$"},
      {"mcp_oauth_poll", R"({"flowId":"not-a-uuid"})", bad_flow},
      {"mcp_oauth_poll", R"({"flowId":")" + flow_id.substr(1) + R"("})", bad_flow},
      {"mcp_oauth_cancel", R"({"flowId":"URN:UUID:)" + flow_id + R"("})", bad_flow},
      {"mcp_oauth_cancel", R"({"flowId":")" + flow_id + R"(/x"})", bad_flow},
      {"mcp_oauth_poll", R"({"flowId":7})", "invalid args `flowId` for command `mcp_oauth_poll`: invalid type: integer `7`, expected a string"},
      {"mcp_oauth_start", "{}", "invalid args `name` for command `mcp_oauth_start`: command mcp_oauth_start missing required key name"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = test_support::call(router, c.command, args(c.arguments));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(c.text)) << c.command << " " << c.arguments;
  }
  for (const ControlPlaneCommand& command : mcp_table()) {
    const CommandReply reply = test_support::call(
        router, command.row.name,
        args(R"({"name":"files","flowId":")" + flow_id + R"(","request":{"transport":"t"}})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(starting_text)) << command.row.name;
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(browser.opened().empty());
  router.shut_down();
}

TEST_F(McpCommands, FlowIdsGoIntoThePathNormalised) {
  peer_.on("GET", "/v2/mcp/oauth/flows/" + flow_id, reply_json(200, R"({"status":"pending"})"));
  peer_.on("POST", "/v2/mcp/oauth/flows/" + flow_id + "/cancel", reply_json(200, R"({"outcome":"canceled"})"));
  const std::string upper = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";
  for (const std::string& given : {" " + upper + "\n", std::string("0f1e2d3c4b5a49788796A5B4C3D2E1F0"),
                                   "{" + upper + "}", "urn:uuid:" + upper}) {
    SCOPED_TRACE(given);
    const std::string arguments = R"({"flowId":)" + json_text(given) + "}";
    EXPECT_EQ(call("mcp_oauth_poll", arguments).json, R"({"status":"pending"})");
    EXPECT_EQ(call("mcp_oauth_cancel", arguments).json, R"({"outcome":"canceled"})");
    const auto requests = peer_.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].target, "/v2/mcp/oauth/flows/" + flow_id);
    EXPECT_EQ(requests.back().target, "/v2/mcp/oauth/flows/" + flow_id + "/cancel");
    EXPECT_EQ(requests.back().header("Content-Length"), "0");
  }
}

TEST_F(McpCommands, PollAndCancelRepliesAndRefusals) {
  struct Case {
    std::string_view command;
    test_support::Reply reply;
    std::string resolved;  // or, when not ok, the rejection's text
    bool ok = true;
  };
  const std::string poll_label = "control-plane poll mcp oauth flow failed ";
  const Case cases[] = {
      {"mcp_oauth_poll", reply_json(200, R"({"error":"access_denied","status":"failed","flow_id":"x"})"),
       R"({"status":"failed","error":"access_denied"})"},
      {"mcp_oauth_poll", reply_json(200, R"({"status":"completed"})"), R"({"status":"completed"})"},
      {"mcp_oauth_poll", reply_json(200, R"({"status":"expired"})"),
       "invalid control-plane JSON for poll mcp oauth flow: error decoding response body", false},
      {"mcp_oauth_poll", reply_json(200, R"({"status":"failed"})"),
       "invalid control-plane JSON for poll mcp oauth flow: error decoding response body", false},
      {"mcp_oauth_poll", reply_json(404, R"({"error":"unknown mcp oauth flow"})"), "unknown mcp oauth flow", false},
      {"mcp_oauth_poll", reply_text(404, "no such flow"), poll_label + "(404 Not Found): no such flow", false},
      {"mcp_oauth_poll", reply_json(410, R"({"error":42})"), poll_label + R"((410 Gone): {"error":42})", false},
      {"mcp_oauth_cancel", reply_json(200, R"({"outcome":"already_authorized"})"), R"({"outcome":"already_authorized"})"},
      {"mcp_oauth_cancel", reply_json(200, R"({"outcome":"canceled","at":"now"})"), R"({"outcome":"canceled"})"},
      {"mcp_oauth_cancel", reply_json(409, R"({"error":"flow already finished"})"), "flow already finished", false},
      {"mcp_oauth_cancel", reply_json(200, R"({"outcome":"cancelled"})"),
       "invalid control-plane JSON for cancel mcp oauth flow: error decoding response body", false},
  };
  const std::string arguments = R"({"flowId":")" + flow_id + R"("})";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.resolved);
    const bool poll = c.command == "mcp_oauth_poll";
    const CommandReply reply =
        answered(c.command, arguments, poll ? "GET" : "POST",
                 "/v2/mcp/oauth/flows/" + flow_id + (poll ? "" : "/cancel"), c.reply);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.json, c.ok ? c.resolved : json_text(c.resolved));
  }
}

TEST_F(McpCommands, AStartOpensTheCheckedUrlAndHandsBackTheReplyAsSent) {
  peer_.on("POST", "/v2/mcp/servers/files/oauth/start",
           reply_json(200, R"({"expires_in":600,"authorize_url":"HTTPS://Auth.Example/authorize?state=a b&x=1",)"
                           R"("flow_id":"0F1E2D3C4B5A49788796A5B4C3D2E1F0"})"));
  const CommandReply reply = call("mcp_oauth_start", R"({"name":"files"})");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"flow_id":"0F1E2D3C4B5A49788796A5B4C3D2E1F0",)"
                        R"("authorize_url":"HTTPS://Auth.Example/authorize?state=a b&x=1"})");
  EXPECT_EQ(browser_.opened(), std::vector<std::string>{"https://auth.example/authorize?state=a%20b&x=1"});
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer desk-token");
}

TEST_F(McpCommands, AStartThatCannotOpenItsUrlRejectsWithoutTheFlow) {
  struct Case {
    test_support::Reply reply;
    std::optional<std::string> opener_failure;
    std::string text;
    std::vector<std::string> opened;
  };
  const auto start = [](std::string_view url) {
    return reply_json(200, R"({"flow_id":"f1","authorize_url":)" + json_text(url) + "}");
  };
  const Case cases[] = {
      {start("http://auth.example/authorize"), std::nullopt, refused_url_text, {}},
      {start("http://localhost./cb"), std::nullopt, refused_url_text, {}},
      {start("http://[::127.0.0.1]/cb"), std::nullopt, refused_url_text, {}},
      {start("https://user:pw@auth.example/"), std::nullopt, refused_url_text, {}},
      {start("https://auth.example/#"), std::nullopt, refused_url_text, {}},
      {start("javascript:alert(1)"), std::nullopt, refused_url_text, {}},
      {start("not a url"), std::nullopt, refused_url_text, {}},
      {start("http://127.0.0.1:5000/cb"), "no handler for http", "failed to open the system browser: no handler for http",
       {"http://127.0.0.1:5000/cb"}},
      {reply_json(404, R"({"error":"mcp server 'files' not found"})"), std::nullopt, "mcp server 'files' not found", {}},
      {reply_json(200, R"({"flow_id":"f1"})"), std::nullopt,
       "invalid control-plane JSON for start mcp oauth: error decoding response body", {}},
      {reply_text(502, "bad gateway"), std::nullopt,
       "control-plane start mcp oauth failed (502 Bad Gateway): bad gateway", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    browser_.forget();
    browser_.failure = c.opener_failure;
    peer_.on("POST", "/v2/mcp/servers/files/oauth/start", c.reply);
    const std::size_t before = peer_.requests().size();
    const CommandReply reply = call("mcp_oauth_start", R"({"name":"files"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text(c.text));
    EXPECT_EQ(browser_.opened(), c.opened);
    EXPECT_EQ(peer_.requests().size(), before + 1) << "no call after the start";
  }
}

TEST(McpCommandsWithoutADesktop, AStartCannotOpenTheBrowser) {
  test_support::HttpPeer peer;
  RecordingEventSink events;
  AppState state("/out", DesktopDistribution::employee);
  ASSERT_TRUE(state.set_control_plane_base_url(peer.url("")));
  Router router(application_commands(), {state, events, nullptr});
  peer.on("POST", "/v2/mcp/servers/files/oauth/start",
          reply_json(200, R"({"flow_id":"f1","authorize_url":"https://auth.example/a"})"));
  const CommandReply reply = test_support::call(router, "mcp_oauth_start", args(R"({"name":"files"})"));
  EXPECT_EQ(reply.json, json_text("failed to open the system browser: no desktop to open it on"));
  router.shut_down();
}

TEST_F(McpCommands, AClearResolvesOnAnySuccessAndNamesOnlyTheStatusOtherwise) {
  struct Case {
    test_support::Reply reply;
    std::optional<std::string> text;  // none: resolves with null
  };
  const Case cases[] = {
      {reply_status(204), std::nullopt},
      {reply_json(200, R"({"cleared":true})"), std::nullopt},
      {reply_text(200, "not json at all"), std::nullopt},
      {reply_json(404, R"({"error":"mcp server 'files' not found"})"), "clear mcp oauth failed: 404 Not Found"},
      {reply_text(500, "boom"), "clear mcp oauth failed: 500 Internal Server Error"},
      {reply_text(503, "partial").broken_off(), "clear mcp oauth failed: 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    const CommandReply reply =
        answered("mcp_oauth_clear", R"({"name":"files"})", "DELETE", "/v2/mcp/servers/files/oauth", c.reply);
    EXPECT_EQ(reply.ok, !c.text);
    EXPECT_EQ(reply.json, c.text ? json_text(*c.text) : "null");
  }
}

TEST_F(McpCommands, AClearNeverWaitsForTheReplyBody) {
  // Bodies that would keep a reader waiting ten seconds.
  for (const int status : {200, 500}) {
    peer_.on("DELETE", "/v2/mcp/servers/files/oauth",
             reply_parts(status, {R"({"error":)", R"("late"})"}, "application/json").with_gaps(10s));
    const auto started = std::chrono::steady_clock::now();
    const CommandReply reply = call("mcp_oauth_clear", R"({"name":"files"})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << status;
    EXPECT_EQ(reply.json, status == 200 ? "null" : json_text("clear mcp oauth failed: 500 Internal Server Error"));
  }
}

}  // namespace
}  // namespace tarvik::desktop::console::mcp::test
