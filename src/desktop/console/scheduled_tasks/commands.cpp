/*
 * Builds the table of scheduled-task calls and wraps it as a command family. A row ties a command
 * name to an HTTP method, path, timeout and error label, and its template arguments name the reply
 * record and, where there is a body, the request record. The rows hold no state of their own, so
 * adding a command means adding a row.
 */
#include "desktop/console/scheduled_tasks/commands.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "desktop/console/scheduled_tasks/records.h"

namespace tarvik::desktop::console::scheduled_tasks {

namespace {

using namespace std::chrono_literals;
using platform::HttpMethod;

// The default for task_action and the value given to the other rows, apart from run_task_now.
constexpr std::chrono::seconds task_timeout = 20s;
// A run now answers with the run's detail, so it waits for the run.
constexpr std::chrono::seconds run_now_timeout = 120s;

using Limit = std::optional<std::uint64_t>;

// Builds a POST row that sends no body and takes only the task id. The reply type is fixed to
// NativeTaskSummary, so an action that answers with another record, as run_task_now does, needs
// its own row whatever its timeout.
ControlPlaneCommand task_action(std::string_view name, std::string_view path, std::string_view label,
                                std::chrono::seconds timeout = task_timeout) {
  return control_plane_command<NativeTaskSummary>(
      {.name = name, .method = HttpMethod::post, .path = path, .timeout = timeout, .label = label},
      path_arg("taskId"));
}

}  // namespace

// The name in path_arg has to match the placeholder in the path, as "taskId" does with {taskId}.
// The three reads name no method and rely on the default, while the writes state theirs. A
// query_arg takes the argument's name first and the query key second, so runLimit travels as
// run_limit; Limit is optional, so a caller may omit it. Designated initialisers must keep the
// order in which the row's members are declared.
ControlPlaneTable scheduled_task_table() {
  return {
      control_plane_command<NativeTaskListResponse>(
          {.name = "list_tasks", .path = "/v2/tasks", .timeout = task_timeout, .label = "list tasks"},
          query_arg<Limit>("limit", "limit")),
      control_plane_command<NativeTaskDetailResponse>(
          {.name = "get_task", .path = "/v2/tasks/{taskId}", .timeout = task_timeout, .label = "get task"},
          path_arg("taskId"), query_arg<Limit>("runLimit", "run_limit")),
      control_plane_command<NativeTaskRunDetailResponse>(
          {.name = "get_task_run", .path = "/v2/task-runs/{runId}", .timeout = task_timeout, .label = "get task run"},
          path_arg("runId")),
      control_plane_command<NativeTaskSummary, NativeTaskCreateRequest>({.name = "create_task",
                                                                         .method = HttpMethod::post,
                                                                         .path = "/v2/tasks",
                                                                         .timeout = task_timeout,
                                                                         .label = "create task"},
                                                                        body_arg<NativeTaskCreateRequest>("request")),
      control_plane_command<NativeTaskSummary, NativeTaskUpdateRequest>({.name = "update_task",
                                                                         .method = HttpMethod::patch,
                                                                         .path = "/v2/tasks/{taskId}",
                                                                         .timeout = task_timeout,
                                                                         .label = "update task"},
                                                                        path_arg("taskId"),
                                                                        body_arg<NativeTaskUpdateRequest>("update")),
      control_plane_command<NativeTaskRunDetailResponse>({.name = "run_task_now",
                                                          .method = HttpMethod::post,
                                                          .path = "/v2/tasks/{taskId}/run",
                                                          .timeout = run_now_timeout,
                                                          .label = "run task now"},
                                                         path_arg("taskId")),
      task_action("pause_task", "/v2/tasks/{taskId}/pause", "pause task"),
      task_action("resume_task", "/v2/tasks/{taskId}/resume", "resume task"),
      task_action("archive_task", "/v2/tasks/{taskId}/archive", "archive task"),
  };
}

// Flattens the table into command entries and moves them into the family. No state initialiser is
// passed, since these commands keep nothing between calls.
CommandFamily scheduled_task_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, scheduled_task_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::scheduled_tasks
