/*
 * Builds the ten project board commands as a table and wraps it as a command family. One helper
 * fills in what the rows share: timeout, reply limit, id check and failure policy; the table adds
 * the reply type and the arguments. Rejections are JSON records, not texts: a refused id gives the
 * bare `not_found`, a failure on the desktop's side the bare `unavailable`, and the control
 * plane's own error is read as a ProjectsApiError.
 */
#include "desktop/console/projects/commands.h"

#include <optional>
#include <string>

#include "base/uuid.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/console/projects/records.h"
#include "desktop/console/projects/requests.h"

namespace tarvik::desktop::console::projects {

namespace {

using platform::HttpMethod;

// The text is built on the first call, once even when threads race for it, and then lives until
// the program ends. The reference may therefore be kept, and nothing depends on the order in which
// files are initialised.
const std::string& bare_not_found() {
  static const std::string record = bare_error_json(ProjectsErrorCode::not_found);
  return record;
}
// Kept in the same way, so a policy may hold a view of it without owning the text.
const std::string& bare_unavailable() {
  static const std::string record = bare_error_json(ProjectsErrorCode::unavailable);
  return record;
}

// Both members lead to the same record type, so the front end has one error shape to read
// whichever side failed.
ReplyPolicy board_policy() {
  return {.structured_error = &structured_error_record<ProjectsApiError>, .failure_record = bare_unavailable()};
}

// The facts every board row shares.
ControlPlaneRow board_row(std::string_view name, HttpMethod method, std::string_view path) {
  // Designated initialisers must follow the order in which ControlPlaneRow declares its members; a
  // new one has to go in its place, not at the end.
  return {.name = name,
          .method = method,
          .path = path,
          .timeout = board_timeout,
          .label = {},  // the rejections are records, which name no call
          .policy = board_policy(),
          .id_check = &require_v4_uuid,
          .id_colon = SegmentColon::escaped,  // the urn form's colons
          .max_body_bytes = board_body_limit};
}

// Used by the read and the update of a task. The names in braces are the ones those rows give to
// `path_arg`, so they must be renamed together.
constexpr std::string_view task_path = "/v2/projects/{projectId}/tasks/{taskId}";

}  // namespace

// Only a status comes back, no normalised id, so an accepted id keeps the caller's spelling, the
// urn form with its colons included.
Status require_v4_uuid(std::string_view id) {
  const std::optional<Uuid> uuid = parse_uuid(id);
  // The optional is tested first, so the version is never asked of a text that did not parse. The
  // version is the first digit of the third group: "4c1e" there passes, "11d1" is version 1 and is
  // refused, and so is the all-zero UUID, whose version is 0.
  if (uuid && uuid->version() == 4) return ok();
  // Malformed ids and ids of another version end in the same record, so the front end can't tell
  // them from a project or task that does not exist.
  return Error{.message = "not a version-4 UUID", .structured_json = bare_not_found()};
}

ControlPlaneTable board_table() {
  // Completing and reopening take the same arguments and body type; only the path says which is
  // meant. All six changes answer with a ProjectsTask, the type that reading one task gives.
  return {
      control_plane_command<ProjectsProjectPage>(board_row("list_projects", HttpMethod::get, "/v2/projects"),
                                                 query_arg<std::optional<std::string>>("cursor", "cursor")),
      control_plane_command<ProjectsBoard>(
          board_row("read_project_board", HttpMethod::get, "/v2/projects/{projectId}/board"),
          path_arg("projectId"), query_arg<std::optional<std::string>>("cursor", "cursor")),
      control_plane_command<ProjectsFreshness>(
          board_row("read_project_freshness", HttpMethod::get, "/v2/projects/{projectId}/freshness"),
          path_arg("projectId")),
      control_plane_command<ProjectsTask>(board_row("get_project_task", HttpMethod::get, task_path),
                                          path_arg("projectId"), path_arg("taskId")),
      control_plane_command<ProjectsTask, ProjectsCreateTaskRequest>(
          board_row("create_project_task", HttpMethod::post, "/v2/projects/{projectId}/tasks"),
          path_arg("projectId"), body_arg<ProjectsCreateTaskRequest>("requestBody")),
      control_plane_command<ProjectsTask, ProjectsUpdateTaskRequest>(
          board_row("update_project_task", HttpMethod::patch, task_path), path_arg("projectId"),
          path_arg("taskId"), body_arg<ProjectsUpdateTaskRequest>("requestBody")),
      control_plane_command<ProjectsTask, ProjectsAssignTaskRequest>(
          board_row("assign_project_task", HttpMethod::put, "/v2/projects/{projectId}/tasks/{taskId}/assignee"),
          path_arg("projectId"), path_arg("taskId"), body_arg<ProjectsAssignTaskRequest>("requestBody")),
      control_plane_command<ProjectsTask, ProjectsChangeTaskStatusRequest>(
          board_row("change_project_task_status", HttpMethod::put, "/v2/projects/{projectId}/tasks/{taskId}/status"),
          path_arg("projectId"), path_arg("taskId"), body_arg<ProjectsChangeTaskStatusRequest>("requestBody")),
      control_plane_command<ProjectsTask, ProjectsTaskActionRequest>(
          board_row("complete_project_task", HttpMethod::post, "/v2/projects/{projectId}/tasks/{taskId}/complete"),
          path_arg("projectId"), path_arg("taskId"), body_arg<ProjectsTaskActionRequest>("requestBody")),
      control_plane_command<ProjectsTask, ProjectsTaskActionRequest>(
          board_row("reopen_project_task", HttpMethod::post, "/v2/projects/{projectId}/tasks/{taskId}/reopen"),
          path_arg("projectId"), path_arg("taskId"), body_arg<ProjectsTaskActionRequest>("requestBody")),
  };
}

CommandFamily board_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, board_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::projects
