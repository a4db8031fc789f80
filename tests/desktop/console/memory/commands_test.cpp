// The chat memory commands through the application's router, in both
// distributions, against the peer as the control plane: the table on the
// wire, the query texts, the replies passed on as free values (a success
// without a body as null), the failure texts, and refused arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/console/memory/commands.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::memory {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

// A refused or failed command replies with a JSON string, so the expected text goes through the
// JSON writer too and gains the same outer quotes and escapes. Without that step a text holding a
// quote or a line break would never equal `reply.json`.
std::string quoted(std::string_view text) { return json::to_string(std::string(text)); }

// Each TEST_P below runs twice, once for `local_dev` and once for `employee`. Expectations
// therefore have to hold in both distributions unless they look at `GetParam()`.
class MemoryCommands : public test_support::ControlPlaneFamilyParamTest {};

INSTANTIATE_TEST_SUITE_P(BothDistributions, MemoryCommands,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

TEST_P(MemoryCommands, TheTableOnTheWire) {
  // A sample is the command, its arguments and, where there is one, the body expected on the wire.
  // The samples are picked to show what changes on the way: recall drops `sessionId` because the
  // record reads `session_id`, and promote comes out with `section` before `candidate_key`
  // whatever the order given. Inspect uses the array form: the nine elements are matched by
  // position, the nulls fall away, and the false in the last place is kept as `include_related`.
  const test_support::RowSample samples[] = {
      {"chat_memory_status"},
      {"chat_memory_list_documents", R"({"sessionId":"  s 1/?  ","limit":0})"},
      {"chat_memory_list_operations",
       R"({"limit":7,"operationKind":" promote ","sourceKind":"k&x=y","status":"  ","sourceKey":"a/b#c"})"},
      {"chat_memory_recall", R"({"request":{"scopes":["a"],"query":"q","sessionId":"ignored"}})",
       R"({"query":"q","scopes":["a"]})"},
      {"chat_memory_inspect", R"({"request":["k",null,null,null,null,"s",true,null,false]})",
       R"({"kind":"k","session_id":"s","include_raw_content":true,"include_related":false})"},
      {"chat_memory_trace", R"({"request":{}})", "{}"},
      {"chat_memory_context_explain", R"({"request":{"query":" q ","mode":""}})", R"({"query":" q ","mode":""})"},
      {"chat_memory_promote", R"({"request":{"candidate_key":"c","section":"s","entry":"e"}})",
       R"({"entry":"e","section":"s","candidate_key":"c"})"},
      {"chat_memory_record_correction",
       R"({"request":{"correction":"c","context":"x","confirmed":false,"session_id":"s","section":"z"}})",
       R"({"correction":"c","context":"x","section":"z","confirmed":false,"session_id":"s"})"},
      {"chat_memory_record_reflection",
       R"({"request":{"task_type":"t","what_i_did":"w","outcome":"o","reflection":"r","lesson":"l"}})",
       R"({"task_type":"t","what_i_did":"w","outcome":"o","reflection":"r","lesson":"l"})"},
  };
  // The lambda sends each sample through the fixture's router, so the arguments are read as they
  // would be for a real call. The last argument is true for `local_dev` and false for `employee`,
  // the one place in this suite where the two distributions are told apart.
  test_support::expect_table_on_the_wire(
      peer_, memory_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "desk-token", GetParam() == DesktopDistribution::local_dev);
  // The timeout and the dispatch mode cannot be seen in a request, so they are read from the rows.
  // A new row with another timeout or mode fails here, with its name in the message.
  for (const ControlPlaneCommand& command : memory_table()) {
    EXPECT_EQ(command.row.timeout, 60s) << command.row.name;
    EXPECT_EQ(command.row.mode, DispatchMode::async) << command.row.name;
  }
}

TEST_P(MemoryCommands, QueryTextsAreTrimmedAndLeftOutWhenBlank) {
  // The order of the query is the command's own, not that of the arguments: the last case gives
  // `sourceKey` first and `limit` last, and the target has them the other way round. Only the ends
  // of a text are trimmed, so the space inside `s 1` stays and is written as `+`. A limit of 0 is
  // a given value and is sent, while null counts as not given. The largest u64,
  // 18446744073709551615, has to arrive digit for digit, which a detour through a double would not
  // allow.
  const test_support::TargetCase cases[] = {
      {"chat_memory_list_documents", "{}", "/v2/chat/memory/documents"},
      {"chat_memory_list_documents", R"({"sessionId":"   ","limit":null})", "/v2/chat/memory/documents"},
      // Unicode white space too: an ideographic space, a no-break space, a line separator.
      {"chat_memory_list_documents", R"({"sessionId":"\u3000s 1\u00a0\u2028"})",
       "/v2/chat/memory/documents?session_id=s+1"},
      {"chat_memory_list_documents", R"({"limit":0,"sessionId":"\ts\n"})",
       "/v2/chat/memory/documents?session_id=s&limit=0"},
      {"chat_memory_list_operations", R"({"limit":null,"operationKind":null,"sourceKind":"","status":" ","sourceKey":"\n"})",
       "/v2/chat/memory/operations"},
      {"chat_memory_list_operations",
       R"({"sourceKey":"sk","status":"st","sourceKind":"sc","operationKind":"op","limit":18446744073709551615})",
       "/v2/chat/memory/operations?limit=18446744073709551615&operation_kind=op&source_kind=sc&status=st&source_key=sk"},
  };
  expect_targets(cases);
}

TEST_P(MemoryCommands, RepliesPassAsFreeValuesWithTheirKeysSorted) {
  struct Case {
    std::string_view body;
    std::string_view answer;
  };
  // Keys are sorted at every depth, also in objects inside arrays, while array elements keep their
  // places. Of two equal keys the later value wins, so `{"a":1,"a":2}` becomes `{"a":2}`. The
  // number 12345678901234567890 is above the signed 64-bit maximum but fits in an unsigned one,
  // and must not turn into a rounded floating point value.
  const Case cases[] = {
      {R"({"b":1,"a":{"d":[1,-2,2.5,"x"],"c":null}})", R"({"a":{"c":null,"d":[1,-2,2.5,"x"]},"b":1})"},
      {R"( {"a":1,"a":2} )", R"({"a":2})"},
      {"null", "null"},
      {R"([3,"a",{"z":true,"y":false}])", R"([3,"a",{"y":false,"z":true}])"},
      {R"("text")", R"("text")"},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const Case& c : cases) {
    // The same method and path are registered anew in each round, so the loop relies on the newest
    // reply being the one served.
    peer_.on("GET", "/v2/chat/memory/status", reply_json(200, std::string(c.body)));
    const CommandReply reply = call("chat_memory_status");
    EXPECT_TRUE(reply.ok) << c.body;
    EXPECT_EQ(reply.json, c.answer) << c.body;
  }
}

// The work is done when the control plane answers a success without a body;
// failing would have the front end do it again.
TEST_P(MemoryCommands, ASuccessWithoutABodyIsNull) {
  // `answer` owns its text because some expected values are built by `quoted` at run time. A
  // string_view to such a temporary would dangle once the table is initialized.
  struct Case {
    test_support::Reply reply;
    bool ok;
    std::string answer;
  };
  const std::string not_json = quoted("invalid control-plane JSON for promote memory: error decoding response body");
  // What counts is whether there are any bytes at all, not the status: 204 and an empty 200 both
  // give null. Two spaces are a body already and fail as JSON, as do plain text, a second value
  // after the first, and an object that stops half way.
  const Case cases[] = {
      {reply_status(204), true, "null"},
      {reply_json(200, ""), true, "null"},
      {reply_json(201, "  "), false, not_json},
      {reply_text(200, "done"), false, not_json},
      {reply_json(200, "{} {}"), false, not_json},
      {reply_json(200, R"({"a":)"), false, not_json},
      // A body that broke off is not one that was never sent.
      {reply_json(200, "").broken_off(), false,
       quoted("invalid control-plane JSON for promote memory: request or response body error")},
  };
  for (const Case& c : cases) {
    peer_.on("POST", "/v2/chat/memory/actions/promote", c.reply);
    const CommandReply reply = call("chat_memory_promote", R"({"request":{"entry":"e"}})");
    EXPECT_EQ(reply.ok, c.ok) << c.answer;
    EXPECT_EQ(reply.json, c.answer);
  }
}

TEST_P(MemoryCommands, FailuresCarryTheLabelTheStatusAndTheWholeBody) {
  // The body is appended as it came: the blanks and the line break around `busy` stay, a JSON
  // error is not unpacked, and an empty body leaves the text ending in a colon and a space. A
  // status without a known reason, such as 599, gets a placeholder instead. The byte C3 opens a
  // two-byte UTF-8 sequence that never ends, so it is replaced by U+FFFD, written here as EF BF
  // BD.
  const test_support::FailureCase cases[] = {
      {"chat_memory_status", "{}", "GET", "/v2/chat/memory/status", reply_status(500),
       "control-plane load memory status failed (500 Internal Server Error): "},
      {"chat_memory_list_documents", "{}", "GET", "/v2/chat/memory/documents", reply_text(599, " busy \n"),
       "control-plane list memory documents failed (599 <unknown status code>):  busy \n"},
      {"chat_memory_trace", R"({"request":{}})", "POST", "/v2/chat/memory/trace", reply_text(404, "caf\xC3"),
       "control-plane trace memory failed (404 Not Found): caf\xEF\xBF\xBD"},
      {"chat_memory_record_reflection",
       R"({"request":{"task_type":"t","what_i_did":"w","outcome":"o","reflection":"r","lesson":"l"}})", "POST",
       "/v2/chat/memory/actions/reflection", reply_json(422, R"({"error":"bad"})"),
       R"(control-plane record memory reflection failed (422 Unprocessable Entity): {"error":"bad"})"},
  };
  expect_failures(cases);
}

TEST_P(MemoryCommands, RefusedArgumentsSendNothing) {
  // Two kinds of absence have different texts. Without `request` the text names the command and
  // the missing key; with a `request` that lacks a member, only that field is named. In both cases
  // the prefix names the top-level argument, so a bad field inside the record is still reported
  // under `request`.
  const test_support::RefusalCase cases[] = {
      {"chat_memory_list_documents", R"({"limit":-1})",
       "invalid args `limit` for command `chat_memory_list_documents`: invalid value: integer `-1`, expected u64"},
      {"chat_memory_list_operations", R"({"limit":1.5})",
       "invalid args `limit` for command `chat_memory_list_operations`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"chat_memory_list_operations", R"({"limit":"5"})",
       "invalid args `limit` for command `chat_memory_list_operations`: invalid type: string \"5\", expected u64"},
      {"chat_memory_list_documents", R"({"sessionId":3})",
       "invalid args `sessionId` for command `chat_memory_list_documents`: invalid type: integer `3`, expected a "
       "string"},
      {"chat_memory_recall", "{}",
       "invalid args `request` for command `chat_memory_recall`: command chat_memory_recall missing required key "
       "request"},
      {"chat_memory_recall", R"({"request":{"scopes":[]}})",
       "invalid args `request` for command `chat_memory_recall`: missing field `query`"},
      {"chat_memory_promote", R"({"request":null})",
       "invalid args `request` for command `chat_memory_promote`: invalid type: null, expected struct "
       "MemoryPromoteRequest"},
      {"chat_memory_context_explain", R"({"request":["x"]})",
       "invalid args `request` for command `chat_memory_context_explain`: invalid length 1, expected struct "
       "MemoryContextExplainRequest with 3 elements"},
  };
  expect_refusals(cases);
}

TEST(MemoryCommandsBeforeTheControlPlane, EveryCommandWaitsForTheBaseUrl) {
  // This state is built by hand and never given a base URL, which is the condition under test.
  AppState state("/out", DesktopDistribution::local_dev);
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  // One argument object serves the whole table: it holds the required fields of all the request
  // records together, and each reader ignores the members it does not know. A command that needs a
  // new required field has to have it added here, or it could be refused for its arguments
  // instead.
  for (const ControlPlaneCommand& command : memory_table()) {
    const CommandReply reply = test_support::call(
        router, command.row.name,
        args(R"({"request":{"query":"q","scopes":[],"kind":"k","entry":"e","correction":"c","context":"x",)"
             R"("task_type":"t","what_i_did":"w","outcome":"o","reflection":"r","lesson":"l"}})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, quoted("Control plane is still starting up. Please wait...")) << command.row.name;
  }
  // The router is stopped while `state` and `events`, which it was built with, are still alive.
  // They are declared before it for the same reason, since locals are destroyed in reverse order.
  router.shut_down();
}

}  // namespace
}  // namespace tarvik::desktop::console::memory
