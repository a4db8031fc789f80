// The task records as read from the control plane and written for the front
// end: optionals left out (never null), undeclared keys dropped, "_json"
// texts kept as strings, closed enumerations, event ids as signed 64-bit.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/console/scheduled_tasks/records.h"
#include "json/json.h"
#include "task_samples.h"
#include "support/record_text.h"

namespace tarvik::desktop::console::scheduled_tasks::test {
namespace {

using test_support::round_trip;
using test_support::replaced;

// The replaced key is put back at the end of its own replacement, which turns the substitution
// into an insertion before tenant_id. The nulls and the nested extra object must vanish without
// trace, and task is written before schedules although it arrived last.
TEST(TaskRecords, AbsentAndNullOptionalsAreLeftOutAndUndeclaredKeysDropped) {
  const std::string with_nulls = replaced(
      task_json, R"("tenant_id")",
      R"("executor_principal_id":null,"workspace_id":null,"execution_session_id":null,"origin_session_id":null,)"
      R"("origin_turn_id":null,"extra":{"a":[1]},"tenant_id")");
  EXPECT_EQ(round_trip<NativeTaskSummary>(R"({"schedules":[],"more":1,"task":)" + with_nulls + "}"),
            R"({"task":)" + task_json + R"(,"schedules":[]})");

  const std::string schedule = replaced(schedule_json, R"("timezone")",
                                        R"("interval_secs":null,"last_status":null,"unknown":"x","timezone")");
  EXPECT_EQ(round_trip<NativeTaskSummary>(R"({"task":)" + task_json + R"(,"schedules":[)" + schedule + "]}"),
            summary_json);
}

// A cron schedule with an interval and no cron_expression is accepted: the reader checks each
// field by itself, not whether the fields fit together. The interval is the lowest signed 64-bit
// value.
TEST(TaskRecords, PresentOptionalsAreWrittenInDeclaredOrder) {
  // Keys arrive out of order; the mismatched timing fields pass unchanged.
  const std::string schedule =
      R"({"updated_at":"u","last_status":"cancelled","interval_secs":-9223372036854775808,"id":"s","task_id":"t",)"
      R"("enabled":false,"schedule_kind":"cron","timezone":"Z","overlap_policy":"o","catch_up_policy":"p",)"
      R"("created_at":"c"})";
  EXPECT_EQ(round_trip<TaskScheduleRecord>(schedule),
            R"({"id":"s","task_id":"t","enabled":false,"schedule_kind":"cron",)"
            R"("interval_secs":-9223372036854775808,"timezone":"Z","last_status":"cancelled","overlap_policy":"o",)"
            R"("catch_up_policy":"p","created_at":"c","updated_at":"u"})");

  // Empty and null differ: the empty error is written out, the null schedule_id is not. Both
  // inserted texts come before input_snapshot_json in the input and after it in the output.
  const std::string run = replaced(run_json, R"("input_snapshot_json")",
                                   R"("error":"","schedule_id":null,"result_markdown":"# r","input_snapshot_json")");
  EXPECT_EQ(round_trip<TaskRunRecord>(run),
            R"({"id":"r1","task_id":"t1","trigger_kind":"manual","status":"running","input_snapshot_json":"{}",)"
            R"("error":"","result_markdown":"# r","artifact_refs_json":"[]","delivery_status":"pending",)"
            R"("created_at":"c","updated_at":"u"})");
}

// The three optionals are target_ref, error and delivered_at. Absent or null, they give the same
// six keys, so the front end sees one shape for both.
TEST(TaskRecords, DeliveriesWithoutTheirOptionalsHaveSixKeys) {
  const std::string expected =
      R"({"id":"d","run_id":"r","target_kind":"k","status":"s","created_at":"c","updated_at":"u"})";
  EXPECT_EQ(round_trip<TaskDeliveryRecord>(expected), expected);
  EXPECT_EQ(round_trip<TaskDeliveryRecord>(
                R"({"id":"d","run_id":"r","target_kind":"k","target_ref":null,"status":"s","error":null,)"
                R"("delivered_at":null,"created_at":"c","updated_at":"u"})"),
            expected);
}

TEST(TaskRecords, EventIdsAreSigned64BitIntegers) {
  // The payload is a lone brace, so an attempt to parse that text instead of keeping it as a
  // string would fail the accepted ids as well.
  const auto event = [](std::string_view id) {
    return R"({"id":)" + std::string(id) + R"(,"run_id":"r","event_kind":"k","payload_json":"{","created_at":"c"})";
  };
  for (const std::string_view id : {"0", "-7", "9223372036854775807", "-9223372036854775808"})
    EXPECT_EQ(round_trip<TaskRunEventRecord>(event(id)), event(id));
  // The first is one above the largest signed 64-bit value. 1.0 and 1e3 are whole numbers in value
  // but are refused for their notation, and a quoted 5 is not converted.
  for (const std::string_view id : {"9223372036854775808", "1.0", "1e3", R"("5")", "null"})
    EXPECT_FALSE(json::from_text<TaskRunEventRecord>(event(id))) << id;
}

TEST(TaskRecords, RepliesThatBreakARuleAnywhereFailWhole) {
  // Each refused text differs from this valid list in one spot, so a failure can be put down to
  // that spot.
  const std::string list = R"({"tasks":[)" + summary_json + "]}";
  const std::string refused[] = {
      replaced(list, R"("enabled",)", R"("Enabled",)"),
      replaced(list, R"("draft_output")", R"("high risk")"),
      replaced(list, R"("schedule_kind":"cron")", R"("schedule_kind":"weekly")"),
      replaced(list, R"("enabled":true)", R"("enabled":"true")"),
      replaced(list, R"("timezone":"UTC",)", ""),
      replaced(list, R"("tool_scope_json":"[]")", R"("tool_scope_json":[])"),
      replaced(list, R"("title":"T")", R"("title":null)"),
      R"({"tasks":[{"task":)" + task_json + "}]}",
      list + " {}",
      "",
  };
  for (const std::string& text : refused) EXPECT_FALSE(json::from_text<NativeTaskListResponse>(text)) << text;
  // The counterpart of the refusals: the unchanged list is read, and white space after the end is
  // allowed where a second value is not.
  EXPECT_EQ(round_trip<NativeTaskListResponse>(list + "\n\t "), list);

  // Enumerations match exactly, with no folding of case, no trimming and no second spelling:
  // cancelled is read in a schedule above, canceled is not read here.
  for (const std::string_view status : {"Running", "canceled", "done "})
    EXPECT_FALSE(json::from_text<TaskRunRecord>(replaced(run_json, R"("running")", "\"" + std::string(status) + "\"")))
        << status;
}

// An empty list is fine, but a missing or null one is refused, in contrast to the optional texts,
// where both are accepted.
TEST(TaskRecords, DetailRepliesNeedEveryList) {
  EXPECT_EQ(round_trip<NativeTaskRunDetailResponse>(run_detail_json), run_detail_json);
  EXPECT_FALSE(json::from_text<NativeTaskRunDetailResponse>(replaced(run_detail_json, R"(,"deliveries":[])", "")));
  EXPECT_FALSE(json::from_text<NativeTaskRunDetailResponse>(
      replaced(run_detail_json, R"("deliveries":[])", R"("deliveries":null)")));
  const std::string detail = R"({"task":)" + summary_json + R"(,"runs":[]})";
  EXPECT_EQ(round_trip<NativeTaskDetailResponse>(detail), detail);
  EXPECT_FALSE(json::from_text<NativeTaskDetailResponse>(R"({"task":)" + summary_json + "}"));
  // The first run is whole and the second lacks created_at. The reply fails as one; the good run
  // is not handed on alone.
  const std::string second_run_broken = R"({"task":)" + summary_json + R"(,"runs":[)" + run_json + "," +
                                        replaced(run_json, R"(,"created_at":"c")", "") + "]}";
  EXPECT_FALSE(json::from_text<NativeTaskDetailResponse>(second_run_broken));
}

}  // namespace
}  // namespace tarvik::desktop::console::scheduled_tasks::test
