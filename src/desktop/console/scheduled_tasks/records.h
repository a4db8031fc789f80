#pragma once
// The assistant's scheduled tasks as the control plane describes them: a task
// with its schedules, its runs, a run's events and deliveries, the detail
// replies, and the create and update requests. The desktop interprets none
// of it: replies are read, then written anew for the front end, absent
// optionals left out (never null), undeclared keys dropped. Keys ending in
// "_json" hold a JSON document as a string and stay strings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::desktop::console::scheduled_tasks {

enum class TaskStatus { draft, enabled, paused, archived };
enum class TaskRiskClass { draft_output, external_mutation, high_risk };
enum class TaskScheduleKind { cron, interval, once };
enum class TaskRunStatus { pending, running, done, failed, cancelled, skipped };

}  // namespace tarvik::desktop::console::scheduled_tasks

namespace tarvik::json {

template <>
struct EnumNames<desktop::console::scheduled_tasks::TaskStatus> {
  static constexpr std::array<std::string_view, 4> names{"draft", "enabled", "paused", "archived"};
};
template <>
struct EnumNames<desktop::console::scheduled_tasks::TaskRiskClass> {
  static constexpr std::array<std::string_view, 3> names{"draft_output", "external_mutation", "high_risk"};
};
template <>
struct EnumNames<desktop::console::scheduled_tasks::TaskScheduleKind> {
  static constexpr std::array<std::string_view, 3> names{"cron", "interval", "once"};
};
template <>
struct EnumNames<desktop::console::scheduled_tasks::TaskRunStatus> {
  static constexpr std::array<std::string_view, 6> names{"pending", "running", "done", "failed", "cancelled", "skipped"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::scheduled_tasks {

using OptionalText = std::optional<std::string>;

struct TaskRecord {
  std::string id;
  std::string owner_principal_id;
  OptionalText executor_principal_id;
  std::string tenant_id;
  OptionalText workspace_id;
  std::string title;
  std::string instruction;
  TaskStatus status = TaskStatus::draft;
  TaskRiskClass risk_class = TaskRiskClass::draft_output;
  OptionalText execution_session_id;
  OptionalText origin_session_id;
  OptionalText origin_turn_id;
  std::string origin_channel;
  std::string execution_plan_json;
  std::string tool_scope_json;
  std::string context_policy_json;
  std::string output_policy_json;
  std::string approval_policy_json;
  std::string delivery_policy_json;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
};

// The timing fields are passed on in whatever combination arrives, whatever
// the kind says.
struct TaskScheduleRecord {
  std::string id;
  std::string task_id;
  bool enabled = false;
  TaskScheduleKind schedule_kind = TaskScheduleKind::cron;
  OptionalText cron_expression;
  std::optional<std::int64_t> interval_secs;
  OptionalText run_at;
  std::string timezone;
  OptionalText next_fire_at;
  OptionalText last_fired_at;
  OptionalText last_run_id;
  std::optional<TaskRunStatus> last_status;
  OptionalText last_error;
  std::string overlap_policy;
  std::string catch_up_policy;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
};

struct NativeTaskSummary {
  TaskRecord task;
  std::vector<TaskScheduleRecord> schedules;

  static json::RecordSchema json_schema();
};

struct NativeTaskListResponse {
  std::vector<NativeTaskSummary> tasks;

  static json::RecordSchema json_schema();
};

struct TaskRunRecord {
  std::string id;
  std::string task_id;
  OptionalText schedule_id;
  std::string trigger_kind;
  TaskRunStatus status = TaskRunStatus::pending;
  std::string input_snapshot_json;
  OptionalText runtime_workspace;
  OptionalText started_at;
  OptionalText completed_at;
  OptionalText error;
  OptionalText output_summary;
  OptionalText result_markdown;
  std::string artifact_refs_json;
  std::string delivery_status;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
};

struct TaskRunEventRecord {
  std::int64_t id = 0;
  std::string run_id;
  std::string event_kind;
  std::string payload_json;
  std::string created_at;

  static json::RecordSchema json_schema();
};

struct TaskDeliveryRecord {
  std::string id;
  std::string run_id;
  std::string target_kind;
  OptionalText target_ref;
  std::string status;
  OptionalText error;
  OptionalText delivered_at;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
};

struct NativeTaskDetailResponse {
  NativeTaskSummary task;
  std::vector<TaskRunRecord> runs;

  static json::RecordSchema json_schema();
};

struct NativeTaskRunDetailResponse {
  NativeTaskSummary task;
  TaskRunRecord run;
  std::vector<TaskRunEventRecord> events;
  std::vector<TaskDeliveryRecord> deliveries;

  static json::RecordSchema json_schema();
};

struct NativeTaskCreateRequest {
  std::string title;
  std::string instruction;
  std::string cron_expression;
  std::string timezone;
  OptionalText executor_principal_id;

  static json::RecordSchema json_schema();
};

// Only the changes asked for. The four texts are kept (none) or replaced;
// the executor is kept (none), cleared (an empty optional, sent as null) or
// set.
struct NativeTaskUpdateRequest {
  OptionalText title;
  OptionalText instruction;
  OptionalText cron_expression;
  OptionalText timezone;
  std::optional<OptionalText> executor_principal_id;

  bool operator==(const NativeTaskUpdateRequest&) const = default;
};

inline constexpr std::string_view executor_principal_id_refusal = "executor_principal_id must be a string or null";

}  // namespace tarvik::desktop::console::scheduled_tasks

namespace tarvik::json {

// Read from the front end's argument (a null text is "keep", a null
// executor "clear"); written as the PATCH body.
template <>
struct Codec<desktop::console::scheduled_tasks::NativeTaskUpdateRequest> {
  static bool read(TreeReader& t, const Value& v, desktop::console::scheduled_tasks::NativeTaskUpdateRequest& out);
  static void write(Writer& w, const desktop::console::scheduled_tasks::NativeTaskUpdateRequest& update);
};

}  // namespace tarvik::json
