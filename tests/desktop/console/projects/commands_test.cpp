// The project board commands through the application's router, against the
// peer as the control plane: the table on the wire, the id check, the
// replies and error records, and the reply body limit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/control_plane/fixtures.h"
#include "desktop/console/projects/commands.h"
#include "desktop/console/projects/records.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::projects {
namespace {

using desktop::test::call;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using Outcome = DesktopAuthRefreshOutcome;

// Both ids are version 4: the third group starts with 4. The id cases further down are variations
// of the project id.
constexpr std::string_view project = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view task = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

const std::string unavailable = bare_error_json(ProjectsErrorCode::unavailable);
const std::string not_found = bare_error_json(ProjectsErrorCode::not_found);

// A task as the peer sends it, without its optional keys and with one undeclared key, `later`. The
// text below is what must come out of it, both as a reply of its own and nested in a board or an
// error record.
const std::string task_reply =
    R"({"id":"t","project_id":"p","title":"T","status_id":"s","version":"7","allowed_actions":["complete"],)"
    R"("allowed_status_ids":[],"later":1})";
const std::string task_written =
    R"({"id":"t","project_id":"p","title":"T","description":null,"assignee_id":null,"priority_id":null,)"
    R"("due_date":null,"status_id":"s","version":"7","allowed_actions":["complete"],"allowed_status_ids":[]})";

// For well-formed literals only, as the parse result is unwrapped without a check.
json::Value args(std::string_view text) { return json::parse(text).value(); }

// The object is left open on purpose: callers append either `}` or more keys and then the brace.
// An empty `task_id` leaves the key out altogether, so this helper cannot express an empty
// `taskId`, whereas an empty `project_id` is written as such. The ids go in unescaped and must not
// contain quotes or backslashes.
std::string ids(std::string_view project_id, std::string_view task_id = {}) {
  std::string text = R"({"projectId":")" + std::string(project_id) + '"';
  if (!task_id.empty()) text += R"(,"taskId":")" + std::string(task_id) + '"';
  return text;
}

class BoardCommands : public test_support::ControlPlaneFamilyParamTest {};

// Every TEST_P on this fixture runs once for each of the two distributions, so its expectations
// have to hold for both, or take GetParam() into account.
INSTANTIATE_TEST_SUITE_P(BothDistributions, BoardCommands,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

TEST_P(BoardCommands, TheBoardTableOnTheWire) {
  const auto call_router = [&](std::string_view name, const json::Value& arguments) {
    return test_support::call(router_, name, arguments);
  };
  // The id check accepts the braced form, and the braces are characters that must be
  // percent-encoded in a path.
  const std::string braced = "{" + std::string(task) + "}";
  const std::string p = ids(project);
  const std::string pt = ids(project, braced);
  // The first brace at the end closes `requestBody`, the second the object that ids() left open.
  // The argument names `expected_version` first and the expected body names `mutation_id` first,
  // so a body forwarded as it came would not match.
  const std::string action = R"(,"requestBody":{"expected_version":"v","mutation_id":"m"}})";
  const std::string action_body = R"({"mutation_id":"m","expected_version":"v"})";
  // Creation has no task in its path. The stray `taskId` is not a UUID, so the command would be
  // refused if it were looked at.
  const std::string create = p + R"(,"taskId":"ignored","requestBody":{"title":"T","mutation_id":"m"}})";
  const std::string update = pt + R"(,"requestBody":{"mutation_id":"m","expected_version":"v","title":"N"}})";
  const std::string assign = pt + R"(,"requestBody":{"mutation_id":"m","expected_version":"v"}})";
  const std::string status = pt + R"(,"requestBody":{"status_id":"s","mutation_id":"m","expected_version":"v"}})";
  const std::string complete = pt + action;
  const std::string reopen = pt + action;
  // The cursor holds a space and an ampersand; sent unencoded, the ampersand would end the query
  // value early.
  const std::string board = p + R"(,"cursor":"a b&c"})";
  const std::string freshness = p + "}";
  const std::string get = pt + "}";
  // The third text is the request body expected on the wire and is left out for the reads. The
  // bodies treat absent fields differently: creation fills them in as null, an update leaves them
  // out, and an assignment without an assignee sends `"assignee_id":null`.
  const test_support::RowSample samples[] = {
      {"list_projects", R"({"cursor":""})"},
      {"read_project_board", board},
      {"read_project_freshness", freshness},
      {"get_project_task", get},
      {"create_project_task", create,
       R"({"mutation_id":"m","title":"T","description":null,"assignee_id":null,"priority_id":null,"due_date":null})"},
      {"update_project_task", update, R"({"mutation_id":"m","expected_version":"v","title":"N"})"},
      {"assign_project_task", assign, R"({"mutation_id":"m","expected_version":"v","assignee_id":null})"},
      {"change_project_task_status", status, R"({"mutation_id":"m","expected_version":"v","status_id":"s"})"},
      {"complete_project_task", complete, action_body},
      {"reopen_project_task", reopen, action_body},
  };
  test_support::expect_table_on_the_wire(peer_, board_table(), samples, call_router, "desk-token",
                                         GetParam() == DesktopDistribution::local_dev);
  for (const ControlPlaneCommand& command : board_table()) {
    SCOPED_TRACE(std::string(command.row.name));
    EXPECT_EQ(command.row.timeout, std::chrono::seconds(30));
    // 10 × 1024 × 1024 bytes, the bound tried out at its edge in
    // ReplyBodiesAreLimitedToTenMebibytes.
    EXPECT_EQ(command.row.max_body_bytes, std::optional<std::size_t>(10'485'760));
    EXPECT_EQ(command.row.mode, DispatchMode::async);
  }
}

TEST_P(BoardCommands, ReadsHandOnTheRecordsWrittenAnew) {
  // The peer puts `name` before `id`, adds `x` and leaves out `next_cursor`; the page handed on
  // has declared order, no `x`, and a null cursor.
  peer_.on("GET", "/v2/projects", reply_json(200, R"({"projects":[{"name":"P","id":"p","x":1}]})"));
  const CommandReply page = call("list_projects", R"({"cursor":null})");
  ASSERT_TRUE(page.ok) << page.json;
  EXPECT_EQ(page.json, R"({"projects":[{"id":"p","name":"P"}],"next_cursor":null})");
  // A null cursor adds no query at all, not even an empty `cursor=`.
  EXPECT_EQ(peer_.requests().back().target, "/v2/projects");

  const std::string base = "/v2/projects/" + std::string(project);
  // Whitespace after the record is still valid JSON and is accepted, unlike the trailing text in
  // the refusal cases below.
  peer_.on("GET", base + "/freshness", reply_json(200, "{\"refresh_generation\":\"g\"} \r\n\t"));
  // This command does not declare `cursor`, so the argument is ignored and must not show up in the
  // target.
  const CommandReply freshness = call("read_project_freshness", ids(project) + R"(,"cursor":"c"})");
  EXPECT_EQ(freshness.json, R"({"refresh_generation":"g"})");
  EXPECT_EQ(peer_.requests().back().target, base + "/freshness");

  peer_.on("GET", base + "/tasks/" + std::string(task), reply_json(200, task_reply));
  EXPECT_EQ(call("get_project_task", ids(project, task) + "}").json, task_written);

  // The peer answers a creation with 201, which has to count as success just as 200 does.
  peer_.on("POST", base + "/tasks", reply_json(201, task_reply));
  const CommandReply created =
      call("create_project_task", ids(project) + R"(,"requestBody":{"title":"T","mutation_id":"m"}})");
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.json, task_written);
}

TEST_P(BoardCommands, IdsAreVersion4UuidsSentAsWritten) {
  struct Case {
    std::string id;
    std::string segment;  // empty: refused as not_found
  };
  // Upper case, missing hyphens, braces and the `urn:uuid:` prefix are all accepted, and the text
  // goes into the path as given, only percent-encoded: `{` becomes `%7B` and `:` becomes `%3A`.
  // The version is the first digit of the third group, so `469f` passes and `169f` does not.
  // Spaces are not trimmed, and `../` is refused before it can become part of a path.
  const Case cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"0f8fad5bd9cb469fa16570867728950e", "0f8fad5bd9cb469fa16570867728950e"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "%7B0f8fad5b-d9cb-469f-a165-70867728950e%7D"},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "urn%3Auuid%3A0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0f8fad5b-d9cb-469f-0165-70867728950e", "0f8fad5b-d9cb-469f-0165-70867728950e"},  // any variant
      {"0f8fad5b-d9cb-169f-a165-70867728950e", ""},                                     // version 1
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950e ", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", ""},
      {"../0f8fad5b-d9cb-469f-a165-70867728950e", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Counted before the call, so that a refused id can be shown to have sent nothing and an
    // accepted one exactly one request.
    const std::size_t before = peer_.requests().size();
    const CommandReply reply = call("read_project_freshness", ids(c.id) + "}");
    // Accepted ids fail too, because no route is registered for them. The error code tells the
    // cases apart: `not_found` comes from the id check, `unavailable` from the peer's 404, whose
    // text is not an error record.
    EXPECT_FALSE(reply.ok);
    if (c.segment.empty()) {
      EXPECT_EQ(reply.json, not_found);
      EXPECT_EQ(peer_.requests().size(), before);
    } else {
      EXPECT_EQ(reply.json, unavailable);  // the peer answers 404 with a text
      ASSERT_EQ(peer_.requests().size(), before + 1);
      EXPECT_EQ(peer_.requests().back().target, "/v2/projects/" + c.segment + "/freshness");
    }
  }
  // The project first, then the task; both give the same record.
  const std::size_t sent = peer_.requests().size();
  // Each call has one bad id: the project, then the task on a read, then the task on a command
  // with a complete body. The unchanged count at the end shows that none of them reached the peer.
  EXPECT_EQ(call("get_project_task", ids("bad", task) + "}").json, not_found);
  EXPECT_EQ(call("get_project_task", ids(project, "0f8fad5b-d9cb-169f-a165-70867728950e") + "}").json, not_found);
  EXPECT_EQ(call("complete_project_task",
                   ids(project, "x") + R"(,"requestBody":{"mutation_id":"m","expected_version":"v"}})")
                .json,
            not_found);
  EXPECT_EQ(peer_.requests().size(), sent);
}

TEST_P(BoardCommands, ArgumentsAreReadBeforeAnyIdIsChecked) {
  // The first three cases have a bad project id, yet the refusal names the missing or mistyped
  // argument. Were the ids checked first, these would come back as `not_found` and hide the real
  // mistake in the call. The last case has a good id and lacks the whole `requestBody`.
  const test_support::RefusalCase cases[] = {
      {"get_project_task", R"({"projectId":"bad"})",
       "invalid args `taskId` for command `get_project_task`: command get_project_task missing required key taskId"},
      {"read_project_board", R"({"projectId":"bad","cursor":3})",
       "invalid args `cursor` for command `read_project_board`: invalid type: integer `3`, expected a string"},
      {"update_project_task", ids("bad", "bad") + R"(,"requestBody":{"expected_version":"v"}})",
       "invalid args `requestBody` for command `update_project_task`: missing field `mutation_id`"},
      {"create_project_task", ids(project) + "}",
       "invalid args `requestBody` for command `create_project_task`: command create_project_task missing required "
       "key requestBody"},
  };
  expect_refusals(cases);
}

TEST_P(BoardCommands, RefusalsPassOnTheControlPlanesRecordElseUnavailable) {
  const std::string path = "/v2/projects/" + std::string(project) + "/tasks/" + std::string(task) + "/status";
  const std::string arguments =
      ids(project, task) + R"(,"requestBody":{"mutation_id":"m","expected_version":"v","status_id":"s"}})";
  struct Case {
    std::string name;
    test_support::Reply reply;
    std::string rejection;
  };
  // An error reply is passed on only if its body reads as an error record, and then it is written
  // anew: absent keys become null, `extra` is dropped and the nested task is rewritten too. A
  // record without `fields` or with a negative retry time is refused as a whole. The last four
  // cases have success statuses: with an empty body, trailing text or an error record where a task
  // belongs, there is no task to hand on, so they fail as well.
  const std::vector<Case> cases = {
      {"conflict", reply_json(409, R"({"code":"conflict","fields":[],"current_task":)" + task_reply +
                                       R"(,"mutation_id":"m","extra":[1]})"),
       R"({"code":"conflict","resource":null,"fields":[],"retry_after_seconds":null,"current_task":)" +
           task_written + R"(,"mutation_id":"m"})"},
      {"not_found_record", reply_json(404, R"({"code":"not_found","resource":"task","fields":[]})"),
       R"({"code":"not_found","resource":"task","fields":[],"retry_after_seconds":null,"current_task":null,)"
       R"("mutation_id":null})"},
      {"404_text", reply_text(404, "no such task"), unavailable},
      {"500_html", reply_text(500, "<html>oops</html>", "text/html"), unavailable},
      {"503_empty", reply_status(503), unavailable},
      {"error_without_fields", reply_json(409, R"({"code":"conflict"})"), unavailable},
      {"negative_retry", reply_json(429, R"({"code":"rate_limited","fields":[],"retry_after_seconds":-1})"),
       unavailable},
      {"204", reply_status(204), unavailable},
      {"200_empty", reply_text(200, ""), unavailable},
      {"200_trailing_text", reply_json(200, task_reply + " x"), unavailable},
      {"200_error_record", reply_json(200, R"({"code":"conflict","fields":[]})"), unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same route is set again on each pass, so the loop relies on the newest reply taking the
    // place of the one before.
    peer_.on("PUT", path, c.reply);
    const CommandReply reply = call("change_project_task_status", arguments);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, c.rejection);
  }
}

TEST_P(BoardCommands, DesktopSideFailuresAreTheBareUnavailable) {
  // The refresh fails for good before any request is made, so the peer sees nothing. The
  // refresher's own message does not appear in the reply, which is the same bare record as for an
  // unusable answer.
  state_.install_auth_refresher(
      std::make_shared<desktop::test::ScriptedRefresher>(Outcome::TerminalFailure{"refresh token expired"}));
  EXPECT_EQ(call("list_projects", "{}").json, unavailable);
  EXPECT_TRUE(peer_.requests().empty());

  RecordingEventSink events;
  // This state is built by hand, without the setup that the fixture's own state has had, so a
  // well-formed call finds no control plane and is `unavailable`. The bad id still gives
  // `not_found`, which shows that ids are checked before the control plane is needed.
  AppState starting("/out", GetParam());
  const Router before(application_commands(), {starting, events});
  EXPECT_EQ(test_support::call(before, "read_project_freshness", args(ids(project) + "}")).json, unavailable);
  EXPECT_EQ(test_support::call(before, "read_project_freshness", args(ids("not-a-uuid") + "}")).json, not_found);
}

// A freshness record of exactly `size` bytes.
std::string freshness_of_size(std::size_t size) {
  const std::string head = R"({"refresh_generation":")";
  const std::string tail = R"("})";
  // The fixed parts take 25 bytes, 23 in front and 2 behind, so a size of 30 gives five `g`s. A
  // size under 25 would wrap round in the unsigned subtraction.
  return head + std::string(size - head.size() - tail.size(), 'g') + tail;
}

TEST_P(BoardCommands, ReplyBodiesAreLimitedToTenMebibytes) {
  const std::string path = "/v2/projects/" + std::string(project) + "/freshness";
  const std::string at_limit = freshness_of_size(board_body_limit);
  // One byte more and still a valid record, so only its length can be the reason for refusing it.
  const std::string over_limit = freshness_of_size(board_body_limit + 1);
  // Sends the body in pieces of 1 MiB, so ten mebibytes make ten chunks and one byte more adds an
  // eleventh holding just that byte. No total length is announced this way, so the limit has to be
  // applied to the bytes as they arrive.
  const auto chunked = [](const std::string& body) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size(); at += 1 << 20) chunks.push_back(body.substr(at, 1 << 20));
    return test_support::reply_stream(std::move(chunks), "application/json");
  };
  struct Case {
    std::string name;
    test_support::Reply reply;
    bool accepted;
  };
  // The limit is inclusive: a body of exactly that size passes, whether or not its length was
  // declared.
  const std::vector<Case> cases = {
      {"declared_at_limit", reply_json(200, at_limit), true},
      {"declared_over_limit", reply_json(200, over_limit), false},
      {"chunked_at_limit", chunked(at_limit), true},
      {"chunked_over_limit", chunked(over_limit), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.on("GET", path, c.reply);
    const CommandReply reply = call("read_project_freshness", ids(project) + "}");
    EXPECT_EQ(reply.ok, c.accepted);
    // The record has a single key and no spare whitespace, so writing it anew gives the same
    // number of bytes. An over-long body yields the plain `unavailable` record and no truncated
    // text.
    if (c.accepted)
      EXPECT_EQ(reply.json.size(), at_limit.size());
    else
      EXPECT_EQ(reply.json, unavailable);
  }
}

TEST(BoardCommandsInvoke, ABoardReadFromTheExternalControlPlane) {
  HttpPeer peer;
  // The route is registered with plain braces while the target checked below has them as `%7B` and
  // `%7D`, so the peer matches on the decoded path but records the target as sent.
  const std::string path = "/v2/projects/{" + std::string(project) + "}/board";
  peer.on("GET", path,
          reply_json(200, R"({"refresh_generation":"g","project":{"id":"p","name":"P"},"tasks":[)" + task_reply +
                              R"(],"members":[],"statuses":[],"priorities":[],"next_cursor":"n"})"));
  const auto out =
      test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url("/"), "read_project_board",
                                   R"({"projectId":"{)" + std::string(project) + R"(}","cursor":"c 1"})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // `refresh_generation` comes first in the peer's reply and last here, so the whole board is
  // written anew in declared order, not just its tasks.
  EXPECT_EQ(out.out.bytes, R"({"project":{"id":"p","name":"P"},"tasks":[)" + task_written +
                                R"(],"members":[],"statuses":[],"priorities":[],"next_cursor":"n",)"
                                R"("refresh_generation":"g"})"
                                "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The two encodings differ: the path uses percent escapes, while the space in the query value `c
  // 1` becomes `+`.
  EXPECT_EQ(requests[0].target, "/v2/projects/%7B" + std::string(project) + "%7D/board?cursor=c+1");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

}  // namespace
}  // namespace tarvik::desktop::console::projects
