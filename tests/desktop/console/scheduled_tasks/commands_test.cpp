// The scheduled-task commands through the application's router, against the
// peer as the control plane: what each sends, what it hands back, and its
// failure texts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/control_plane/request.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/console/scheduled_tasks/commands.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"
#include "task_samples.h"

namespace tarvik::desktop::console::scheduled_tasks::test {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

// A refused command hands back its message as a JSON string, so the expected text needs the
// surrounding quotes and the escapes too: {"error"} becomes "{\"error\"}".
std::string quoted(std::string_view text) { return json::to_string(std::string(text)); }

// Adds nothing of its own. The peer, the router and the call, sent and expect_ helpers used below
// are inherited, and the name groups these tests.
class ScheduledTasks : public test_support::ControlPlaneFamilyTest {};

// The ids carry characters with a meaning in a URL (slash, question mark, hash, dots, blanks, a
// ready-made %2F), so an id pasted unescaped into the path would reach another route. A third
// entry is the body expected at the peer: for create_task the undeclared x is gone and timezone
// has moved from first to last.
TEST_F(ScheduledTasks, TheTableOnTheWire) {
  const test_support::RowSample samples[] = {
      {"list_tasks", R"({"limit":0})"},
      {"get_task", R"({"taskId":"t/1?x#y","runLimit":3})"},
      {"get_task_run", R"({"runId":".."})"},
      {"create_task",
       R"({"request":{"timezone":"UTC","title":"T","instruction":"I","cron_expression":"0 9 * * *","x":1}})",
       R"({"title":"T","instruction":"I","cron_expression":"0 9 * * *","timezone":"UTC"})"},
      {"update_task", R"({"taskId":"a b","update":{"timezone":"Z","executor_principal_id":"p"}})",
       R"({"timezone":"Z","executor_principal_id":"p"})"},
      {"run_task_now", R"({"taskId":"../x"})"},
      {"pause_task", R"({"taskId":" t1 "})"},
      {"resume_task", R"({"taskId":"%2F"})"},
      {"archive_task", R"({"taskId":"t1/pause"})"},
  };
  test_support::expect_table_on_the_wire(
      peer_, scheduled_task_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token");
}

// Reads the table's rows and sends nothing, so the limits are compared without waiting for one to
// run out.
TEST_F(ScheduledTasks, EveryCallWaitsTwentySecondsButARunNowTwoMinutes) {
  for (const ControlPlaneCommand& command : scheduled_task_table())
    EXPECT_EQ(command.row.timeout, command.row.name == "run_task_now" ? 120s : 20s) << command.row.name;
}

// Presence decides, not the value: an absent or null limit adds no query, while a runLimit of 0 is
// still sent as run_limit=0. The long number is 2^64 - 1, which a double cannot hold; a detour
// through floating point would change its last digits.
TEST_F(ScheduledTasks, QueryKeysGoOnlyWhenGiven) {
  const test_support::TargetCase cases[] = {
      {"list_tasks", "{}", "/v2/tasks"},
      {"list_tasks", R"({"limit":null})", "/v2/tasks"},
      {"list_tasks", R"({"limit":25})", "/v2/tasks?limit=25"},
      {"list_tasks", R"({"limit":18446744073709551615})", "/v2/tasks?limit=18446744073709551615"},
      {"get_task", R"({"taskId":"t1"})", "/v2/tasks/t1"},
      {"get_task", R"({"taskId":"t1","runLimit":0})", "/v2/tasks/t1?run_limit=0"},
  };
  expect_targets(cases);
}

// The pause reply has its keys in the wrong order and one that no record declares. Since the
// result must equal summary_json byte for byte, the reply has to be parsed and written anew, not
// passed through. The run reply shows that 201 counts as success just as 200 does.
TEST_F(ScheduledTasks, RepliesAreHandedOnAsTheirRecords) {
  const std::string noisy_summary = R"({"extra":[1,{"a":null}],"schedules":[)" + schedule_json + R"(],"task":)" +
                                    task_json + "}";
  peer_.on("POST", "/v2/tasks/t1/pause", reply_json(200, noisy_summary));
  peer_.on("POST", "/v2/tasks/t1/run", reply_json(201, run_detail_json));
  peer_.on("GET", "/v2/tasks", reply_json(200, R"({"tasks":[]})"));

  const CommandReply paused = call("pause_task", R"({"taskId":"t1"})");
  EXPECT_TRUE(paused.ok);
  EXPECT_EQ(paused.json, summary_json);
  const CommandReply run = call("run_task_now", R"({"taskId":"t1"})");
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.json, run_detail_json);
  EXPECT_EQ(call("list_tasks").json, R"({"tasks":[]})");
}

// No row of this table names a body limit: the shared call's default holds,
// whether the reply declares its length or not.
TEST_F(ScheduledTasks, RepliesOverTheDefaultBodyLimitAreRefused) {
  // One byte past the limit, 67108865 in all. The body is nothing but blanks, which would also
  // fail as JSON, so the full text is compared to show that the size was the reason.
  const std::string over(default_control_plane_max_body_bytes + 1, ' ');
  std::vector<std::string> chunks;
  // Steps of 1 MiB give 64 full chunks and a last one holding the single byte left over; substr
  // cuts that last piece short by itself.
  for (std::size_t at = 0; at < over.size(); at += 1 << 20) chunks.push_back(over.substr(at, 1 << 20));
  const test_support::Reply replies[] = {reply_json(200, over),
                                         test_support::reply_stream(std::move(chunks), "application/json")};
  for (const auto& reply : replies) {
    peer_.on("GET", "/v2/tasks", reply);
    const CommandReply refused = call("list_tasks");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, quoted("invalid control-plane JSON for list tasks: request or response body error: "
                                   "the reply body is larger than 67108864 bytes"));
  }
}

// The label in each text is the command's name with blanks for underscores. A refused status
// repeats the reply's body untouched, down to the blank after the closing brace in the first case,
// and an empty body leaves the text ending in a colon and a blank. A good status with a body that
// is empty, lacks schedules or goes on after its end is a decoding error instead. A 300 counts as
// a failure, not as something to follow.
TEST_F(ScheduledTasks, FailuresCarryTheLabel) {
  const test_support::FailureCase cases[] = {
      {"resume_task", R"({"taskId":"t1"})", "POST", "/v2/tasks/t1/resume",
       reply_json(409, R"({"error": "already enabled"} )"),
       R"(control-plane resume task failed (409 Conflict): {"error": "already enabled"} )"},
      {"get_task_run", R"({"runId":"r1"})", "GET", "/v2/task-runs/r1", reply_status(404),
       "control-plane get task run failed (404 Not Found): "},
      {"pause_task", R"({"taskId":"t1"})", "POST", "/v2/tasks/t1/pause", reply_json(200, ""),
       "invalid control-plane JSON for pause task: error decoding response body"},
      {"create_task", R"({"request":{"title":"T","instruction":"I","cron_expression":"c","timezone":"z"}})", "POST",
       "/v2/tasks", reply_json(201, R"({"task":)" + task_json + "}"),
       "invalid control-plane JSON for create task: error decoding response body"},
      {"archive_task", R"({"taskId":"t1"})", "POST", "/v2/tasks/t1/archive", reply_json(200, summary_json + "{}"),
       "invalid control-plane JSON for archive task: error decoding response body"},
      {"list_tasks", "{}", "GET", "/v2/tasks", reply_text(300, "moved?"),
       "control-plane list tasks failed (300 Multiple Choices): moved?"},
  };
  expect_failures(cases);
}

// Null means different things by key: for executor_principal_id it is a change and travels as
// null, for title it equals leaving the key out. Undeclared keys such as status are dropped
// without an error, so an update made of nothing else still goes out as {}. An empty title is a
// value and is sent. The last case pins the order in which keys are written, whatever order they
// came in.
TEST_F(ScheduledTasks, UpdatesSendExactlyTheChangesAskedFor) {
  struct Case {
    std::string_view update;
    std::string_view body;
  };
  const Case cases[] = {
      {R"({"executor_principal_id":null})", R"({"executor_principal_id":null})"},
      {R"({"title":null,"executor_principal_id":null})", R"({"executor_principal_id":null})"},
      {R"({"status":"paused","schedule_kind":"once"})", "{}"},
      {"{}", "{}"},
      {R"({"title":""})", R"({"title":""})"},
      {R"({"executor_principal_id":"p","cron_expression":"c","instruction":"i","title":"t"})",
       R"({"title":"t","instruction":"i","cron_expression":"c","executor_principal_id":"p"})"},
  };
  // One reply serves all the cases, because what differs between them is the request body.
  peer_.on("PATCH", "/v2/tasks/t1", reply_json(200, summary_json));
  for (const Case& c : cases) {
    EXPECT_EQ(sent("update_task", R"({"taskId":"t1","update":)" + std::string(c.update) + "}").body, c.body)
        << c.update;
  }
}

// Unlike in an update, a null executor_principal_id is left out here, so the body ends after the
// four required keys. The status of 1 is undeclared and dropped, so its type does not matter.
TEST_F(ScheduledTasks, CreateRequestsSendTheirFiveKeysAtMost) {
  peer_.on("POST", "/v2/tasks", reply_json(200, summary_json));
  const std::string_view base = R"("title":"T","instruction":"I","cron_expression":"c","timezone":"z")";
  // The first pair names its type so that the list's element type can be deduced; the second, in
  // bare braces, then converts to it.
  for (const auto& [extra, body] : {std::pair<std::string, std::string>{R"(,"executor_principal_id":null)", ""},
                                    {R"(,"executor_principal_id":"p","status":1)", R"(,"executor_principal_id":"p")"}}) {
    EXPECT_EQ(sent("create_task", R"({"request":{)" + std::string(base) + extra + "}}").body,
              "{" + std::string(base) + body + "}");
  }
}

TEST_F(ScheduledTasks, RefusedArgumentsSendNothing) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view text;  // empty: any refusal of the argument
  };
  // One text for a number, a boolean, a list and an object alike, since the message names what is
  // allowed and not what arrived.
  const std::string executor = "invalid args `update` for command `update_task`: executor_principal_id must be a "
                               "string or null";
  // An update of null or [] is refused although {} is accepted above: the argument must be an
  // object, but it may be empty. For create_task a null timezone is as bad as a missing one.
  const Case cases[] = {
      {"list_tasks", R"({"limit":-1})", ""},
      {"list_tasks", R"({"limit":2.5})", ""},
      {"list_tasks", R"({"limit":"10"})", ""},
      {"get_task", R"({"runLimit":1})", "invalid args `taskId` for command `get_task`: command get_task missing "
                                        "required key taskId"},
      {"pause_task", R"({"taskId":null})", ""},
      {"update_task", R"({"taskId":"t","update":{"executor_principal_id":5}})", executor},
      {"update_task", R"({"taskId":"t","update":{"executor_principal_id":true}})", executor},
      {"update_task", R"({"taskId":"t","update":{"executor_principal_id":[]}})", executor},
      {"update_task", R"({"taskId":"t","update":{"executor_principal_id":{}}})", executor},
      {"update_task", R"({"taskId":"t","update":{"title":3}})", ""},
      {"update_task", R"({"taskId":"t","update":null})", ""},
      {"update_task", R"({"taskId":"t","update":[]})", ""},
      {"create_task", R"({"request":{"title":"T","instruction":"I","cron_expression":"c"}})", ""},
      {"create_task", R"({"request":{"title":"T","instruction":"I","cron_expression":"c","timezone":null}})", ""},
  };
  for (const Case& c : cases) {
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_FALSE(reply.ok) << c.arguments;
    // The opening quote belongs to the prefix because the message arrives as a JSON string.
    const std::string prefix = "\"invalid args `";
    EXPECT_EQ(reply.json.substr(0, prefix.size()), prefix) << reply.json;
    if (!c.text.empty()) {
      EXPECT_EQ(reply.json, quoted(c.text));
    }
  }
  // Checked after the loop, so a single request from any of the cases would show up here.
  EXPECT_TRUE(peer_.requests().empty());
}

// Builds its own state and router instead of using the fixture, as no base URL may be known here.
TEST(ScheduledTasksBeforeTheControlPlane, EveryCommandWaitsForTheBaseUrl) {
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  for (const ControlPlaneCommand& command : scheduled_task_table()) {
    // One argument object holds the keys of all the commands together, so none can fail over a
    // missing argument and hide the text under test. Each command ignores the keys meant for the
    // others.
    const CommandReply reply = test_support::call(
        router, command.row.name,
        args(R"({"taskId":"t","runId":"r","update":{},"request":{"title":"T","instruction":"I",)"
             R"("cron_expression":"c","timezone":"z"}})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, quoted("Control plane is still starting up. Please wait...")) << command.row.name;
  }
  router.shut_down();
}

}  // namespace
}  // namespace tarvik::desktop::console::scheduled_tasks::test
