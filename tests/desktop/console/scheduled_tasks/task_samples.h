/*
 * Builds the replies from the inside out: a task and a schedule make a summary, and a summary and
 * a run make a run detail. Keys stand in the order in which the records are written, without
 * blanks, so a test can compare output with these texts byte for byte. The definitions must keep
 * their order, since later ones are joined from earlier ones when the program starts.
 */
#pragma once
// Control-plane replies of the task API, as JSON texts, for the tests.

#include <string>

namespace tarvik::desktop::console::scheduled_tasks::test {

// A task with every optional text absent.
inline const std::string task_json =
    R"({"id":"t1","owner_principal_id":"o","tenant_id":"te","title":"T","instruction":"I","status":"enabled",)"
    R"("risk_class":"draft_output","origin_channel":"chat","execution_plan_json":"{\"steps\":[]}",)"
    R"("tool_scope_json":"[]","context_policy_json":"{}","output_policy_json":"{}","approval_policy_json":"{}",)"
    R"("delivery_policy_json":"{\"to\":\"me\"}","created_at":"c","updated_at":"u"})";

inline const std::string schedule_json =
    R"({"id":"s1","task_id":"t1","enabled":true,"schedule_kind":"cron","cron_expression":"0 9 * * *",)"
    R"("timezone":"UTC","overlap_policy":"skip","catch_up_policy":"none","created_at":"c","updated_at":"u"})";

inline const std::string summary_json = R"({"task":)" + task_json + R"(,"schedules":[)" + schedule_json + "]}";

inline const std::string run_json =
    R"({"id":"r1","task_id":"t1","trigger_kind":"manual","status":"running","input_snapshot_json":"{}",)"
    R"("artifact_refs_json":"[]","delivery_status":"pending","created_at":"c","updated_at":"u"})";

// The negative id and the payload that is no JSON are deliberate edge values that must pass
// through unchanged.
inline const std::string run_detail_json = R"({"task":)" + summary_json + R"(,"run":)" + run_json +
                                           R"(,"events":[{"id":-7,"run_id":"r1","event_kind":"k",)"
                                           R"("payload_json":"not json","created_at":"c"}],"deliveries":[]})";

}  // namespace tarvik::desktop::console::scheduled_tasks::test
