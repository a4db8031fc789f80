/*
 * Maps the scheduled-task records to JSON and hand-codes the update request. The replies and the
 * create request are plain schemas that pair each key with a member, and larger replies nest the
 * smaller records. The update cannot be a plain schema, because its executor has three states and
 * a schema leaves an empty optional out. Its codec therefore reads the four texts through a helper
 * record and treats the executor separately, then writes the PATCH body key by key.
 */
#include "desktop/console/scheduled_tasks/records.h"

#include "json/json.h"

namespace tarvik::desktop::console::scheduled_tasks {

// A member added to the struct needs a field here too. Undeclared keys are dropped, so without it
// the value would never reach the front end. The keys ending in "_json" are bound to strings, so
// the documents inside them are not parsed.
json::RecordSchema TaskRecord::json_schema() {
  return json::record<TaskRecord>("TaskRecord")
      .field("id", &TaskRecord::id)
      .field("owner_principal_id", &TaskRecord::owner_principal_id)
      .field("executor_principal_id", &TaskRecord::executor_principal_id)
      .field("tenant_id", &TaskRecord::tenant_id)
      .field("workspace_id", &TaskRecord::workspace_id)
      .field("title", &TaskRecord::title)
      .field("instruction", &TaskRecord::instruction)
      .field("status", &TaskRecord::status)
      .field("risk_class", &TaskRecord::risk_class)
      .field("execution_session_id", &TaskRecord::execution_session_id)
      .field("origin_session_id", &TaskRecord::origin_session_id)
      .field("origin_turn_id", &TaskRecord::origin_turn_id)
      .field("origin_channel", &TaskRecord::origin_channel)
      .field("execution_plan_json", &TaskRecord::execution_plan_json)
      .field("tool_scope_json", &TaskRecord::tool_scope_json)
      .field("context_policy_json", &TaskRecord::context_policy_json)
      .field("output_policy_json", &TaskRecord::output_policy_json)
      .field("approval_policy_json", &TaskRecord::approval_policy_json)
      .field("delivery_policy_json", &TaskRecord::delivery_policy_json)
      .field("created_at", &TaskRecord::created_at)
      .field("updated_at", &TaskRecord::updated_at);
}

// schedule_kind does not select which timing fields are read. Each one is bound on its own, so a
// "cron" schedule that also carries interval_secs keeps both.
json::RecordSchema TaskScheduleRecord::json_schema() {
  return json::record<TaskScheduleRecord>("TaskScheduleRecord")
      .field("id", &TaskScheduleRecord::id)
      .field("task_id", &TaskScheduleRecord::task_id)
      .field("enabled", &TaskScheduleRecord::enabled)
      .field("schedule_kind", &TaskScheduleRecord::schedule_kind)
      .field("cron_expression", &TaskScheduleRecord::cron_expression)
      .field("interval_secs", &TaskScheduleRecord::interval_secs)
      .field("run_at", &TaskScheduleRecord::run_at)
      .field("timezone", &TaskScheduleRecord::timezone)
      .field("next_fire_at", &TaskScheduleRecord::next_fire_at)
      .field("last_fired_at", &TaskScheduleRecord::last_fired_at)
      .field("last_run_id", &TaskScheduleRecord::last_run_id)
      .field("last_status", &TaskScheduleRecord::last_status)
      .field("last_error", &TaskScheduleRecord::last_error)
      .field("overlap_policy", &TaskScheduleRecord::overlap_policy)
      .field("catch_up_policy", &TaskScheduleRecord::catch_up_policy)
      .field("created_at", &TaskScheduleRecord::created_at)
      .field("updated_at", &TaskScheduleRecord::updated_at);
}

// Puts the task beside its schedules instead of inside it, as {"task":{...},"schedules":[...]}.
// The list, the detail replies and the task actions all reuse this shape.
json::RecordSchema NativeTaskSummary::json_schema() {
  return json::record<NativeTaskSummary>("NativeTaskSummary")
      .field("task", &NativeTaskSummary::task)
      .field("schedules", &NativeTaskSummary::schedules);
}

// The list is wrapped in an object under "tasks"; a bare array is not this record.
json::RecordSchema NativeTaskListResponse::json_schema() {
  return json::record<NativeTaskListResponse>("NativeTaskListResponse").field("tasks", &NativeTaskListResponse::tasks);
}

// status is bound to an enumeration with a fixed set of names, while delivery_status and
// trigger_kind are plain text and pass through with whatever wording arrives.
json::RecordSchema TaskRunRecord::json_schema() {
  return json::record<TaskRunRecord>("TaskRunRecord")
      .field("id", &TaskRunRecord::id)
      .field("task_id", &TaskRunRecord::task_id)
      .field("schedule_id", &TaskRunRecord::schedule_id)
      .field("trigger_kind", &TaskRunRecord::trigger_kind)
      .field("status", &TaskRunRecord::status)
      .field("input_snapshot_json", &TaskRunRecord::input_snapshot_json)
      .field("runtime_workspace", &TaskRunRecord::runtime_workspace)
      .field("started_at", &TaskRunRecord::started_at)
      .field("completed_at", &TaskRunRecord::completed_at)
      .field("error", &TaskRunRecord::error)
      .field("output_summary", &TaskRunRecord::output_summary)
      .field("result_markdown", &TaskRunRecord::result_markdown)
      .field("artifact_refs_json", &TaskRunRecord::artifact_refs_json)
      .field("delivery_status", &TaskRunRecord::delivery_status)
      .field("created_at", &TaskRunRecord::created_at)
      .field("updated_at", &TaskRunRecord::updated_at);
}

// The event's id is a 64-bit integer, unlike the string ids of the other records; run_id is still
// text.
json::RecordSchema TaskRunEventRecord::json_schema() {
  return json::record<TaskRunEventRecord>("TaskRunEventRecord")
      .field("id", &TaskRunEventRecord::id)
      .field("run_id", &TaskRunEventRecord::run_id)
      .field("event_kind", &TaskRunEventRecord::event_kind)
      .field("payload_json", &TaskRunEventRecord::payload_json)
      .field("created_at", &TaskRunEventRecord::created_at);
}

// Here status is free text, not the enumeration that a run's status uses.
json::RecordSchema TaskDeliveryRecord::json_schema() {
  return json::record<TaskDeliveryRecord>("TaskDeliveryRecord")
      .field("id", &TaskDeliveryRecord::id)
      .field("run_id", &TaskDeliveryRecord::run_id)
      .field("target_kind", &TaskDeliveryRecord::target_kind)
      .field("target_ref", &TaskDeliveryRecord::target_ref)
      .field("status", &TaskDeliveryRecord::status)
      .field("error", &TaskDeliveryRecord::error)
      .field("delivered_at", &TaskDeliveryRecord::delivered_at)
      .field("created_at", &TaskDeliveryRecord::created_at)
      .field("updated_at", &TaskDeliveryRecord::updated_at);
}

json::RecordSchema NativeTaskDetailResponse::json_schema() {
  return json::record<NativeTaskDetailResponse>("NativeTaskDetailResponse")
      .field("task", &NativeTaskDetailResponse::task)
      .field("runs", &NativeTaskDetailResponse::runs);
}

// Nests the task the same way as the detail reply, and carries a single run with its events and
// deliveries.
json::RecordSchema NativeTaskRunDetailResponse::json_schema() {
  return json::record<NativeTaskRunDetailResponse>("NativeTaskRunDetailResponse")
      .field("task", &NativeTaskRunDetailResponse::task)
      .field("run", &NativeTaskRunDetailResponse::run)
      .field("events", &NativeTaskRunDetailResponse::events)
      .field("deliveries", &NativeTaskRunDetailResponse::deliveries);
}

// The executor has only one empty state here, so an unset one is left out of the body. Sending an
// explicit null is possible only in an update.
json::RecordSchema NativeTaskCreateRequest::json_schema() {
  return json::record<NativeTaskCreateRequest>("NativeTaskCreateRequest")
      .field("title", &NativeTaskCreateRequest::title)
      .field("instruction", &NativeTaskCreateRequest::instruction)
      .field("cron_expression", &NativeTaskCreateRequest::cron_expression)
      .field("timezone", &NativeTaskCreateRequest::timezone)
      .field("executor_principal_id", &NativeTaskCreateRequest::executor_principal_id);
}

namespace {

// The four texts of an update, read as a record: a null text is the same as
// a missing one.
struct UpdateTexts {
  OptionalText title;
  OptionalText instruction;
  OptionalText cron_expression;
  OptionalText timezone;

  static json::RecordSchema json_schema() {
    // Carries the request's name instead of the helper's, in line with the type named in the
    // codec's own error. The executor is not declared here, so the codec has to look it up itself.
    return json::record<UpdateTexts>("NativeTaskUpdateRequest")
        .field("title", &UpdateTexts::title)
        .field("instruction", &UpdateTexts::instruction)
        .field("cron_expression", &UpdateTexts::cron_expression)
        .field("timezone", &UpdateTexts::timezone);
  }
};

// Skips the key entirely when there is no text, which means "keep". An empty string is still a
// value and is written as "".
void write_text(json::Writer& w, std::string_view key, const OptionalText& text) {
  if (!text) return;
  w.key(key);
  w.string(*text);
}

}  // namespace

}  // namespace tarvik::desktop::console::scheduled_tasks

namespace tarvik::json {

using desktop::console::scheduled_tasks::NativeTaskUpdateRequest;

// Returns true once the whole value has been read. The texts are moved into out before the
// executor is checked, so after a false result out may be partly filled and must not be used. A
// missing executor leaves that member as it was, so out should start as a fresh request.
bool Codec<NativeTaskUpdateRequest>::read(TreeReader& t, const Value& v, NativeTaskUpdateRequest& out) {
  // Checked first, so that the key lookup further down works on an object and the error names the
  // request type.
  if (!v.is_object()) return t.invalid_type(v, "struct NativeTaskUpdateRequest");
  desktop::console::scheduled_tasks::UpdateTexts texts;
  if (!Codec<desktop::console::scheduled_tasks::UpdateTexts>::read(t, v, texts)) return false;
  out.title = std::move(texts.title);
  out.instruction = std::move(texts.instruction);
  out.cron_expression = std::move(texts.cron_expression);
  out.timezone = std::move(texts.timezone);
  // Three outcomes: no key leaves the outer optional empty (keep), null gives a set outer with an
  // empty inner (clear), and "p1" gives both set. Any other type, such as 7, fails with the
  // refusal text.
  if (const Value* executor = v.find("executor_principal_id")) {
    // emplace() with no argument creates the empty inner optional. Assigning std::nullopt instead
    // would empty the outer one and turn "clear" into "keep".
    if (executor->is_null())
      out.executor_principal_id.emplace();
    else if (executor->is_string())
      out.executor_principal_id.emplace(executor->as_string());
    else
      return t.fail(std::string(desktop::console::scheduled_tasks::executor_principal_id_refusal));
  }
  return true;
}

// Writes only what changes: a new title "Report" with a cleared executor becomes
// {"title":"Report","executor_principal_id":null}, and an update with nothing set becomes {}.
void Codec<NativeTaskUpdateRequest>::write(Writer& w, const NativeTaskUpdateRequest& update) {
  using desktop::console::scheduled_tasks::write_text;
  w.begin_object();
  write_text(w, "title", update.title);
  write_text(w, "instruction", update.instruction);
  write_text(w, "cron_expression", update.cron_expression);
  write_text(w, "timezone", update.timezone);
  // The outer optional decides whether the key appears, the inner one whether its value is a
  // string or null. Testing only one of them would lose the difference between keep and clear.
  if (update.executor_principal_id) {
    w.key("executor_principal_id");
    if (*update.executor_principal_id)
      w.string(**update.executor_principal_id);
    else
      w.null();
  }
  w.end_object();
}

}  // namespace tarvik::json
