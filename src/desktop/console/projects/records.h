#pragma once
// The project board as the control plane serves it: projects, boards, their
// freshness, project tasks and the one error record every board command
// rejects with. Absent optional values are written as null and lists as
// arrays, so the front end always sees every key. The desktop interprets no
// value: versions, cursors, generations and dates pass through as texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::desktop::console::projects {

enum class ProjectsTaskAction {
  update_title,
  update_description,
  assign,
  set_priority,
  set_due_date,
  change_status,
  complete,
  reopen,
};
enum class ProjectsErrorCode {
  identity_not_provisioned,
  forbidden,
  not_found,
  ambiguous_target,
  validation,
  conflict,
  rate_limited,
  unavailable,
  outcome_unknown,
};
enum class ProjectsErrorResource { project, task, member, status, priority };
enum class ProjectsErrorField { project, task, title, description, assignee, priority, due_date, status };

}  // namespace tarvik::desktop::console::projects

namespace tarvik::json {

template <>
struct EnumNames<desktop::console::projects::ProjectsTaskAction> {
  static constexpr std::array<std::string_view, 8> names{"update_title",  "update_description", "assign",
                                                         "set_priority",  "set_due_date",       "change_status",
                                                         "complete",      "reopen"};
};
template <>
struct EnumNames<desktop::console::projects::ProjectsErrorCode> {
  static constexpr std::array<std::string_view, 9> names{
      "identity_not_provisioned", "forbidden",    "not_found",   "ambiguous_target", "validation",
      "conflict",                 "rate_limited", "unavailable", "outcome_unknown"};
};
template <>
struct EnumNames<desktop::console::projects::ProjectsErrorResource> {
  static constexpr std::array<std::string_view, 5> names{"project", "task", "member", "status", "priority"};
};
template <>
struct EnumNames<desktop::console::projects::ProjectsErrorField> {
  static constexpr std::array<std::string_view, 8> names{"project",  "task",     "title",    "description",
                                                         "assignee", "priority", "due_date", "status"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::projects {

struct ProjectsTask {
  std::string id;
  std::string project_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> assignee_id;
  std::optional<std::string> priority_id;
  std::optional<std::string> due_date;
  std::string status_id;
  std::string version;
  std::vector<ProjectsTaskAction> allowed_actions;
  std::vector<std::string> allowed_status_ids;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsTask&) const = default;
};

struct ProjectsProject {
  std::string id;
  std::string name;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsProject&) const = default;
};

struct ProjectsMember {
  std::string id;
  std::string display_name;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsMember&) const = default;
};

struct ProjectsStatus {
  std::string id;
  std::string name;
  bool is_closed = false;
  std::uint32_t position = 0;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsStatus&) const = default;
};

struct ProjectsPriority {
  std::string id;
  std::string name;
  std::uint32_t position = 0;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsPriority&) const = default;
};

struct ProjectsProjectPage {
  std::vector<ProjectsProject> projects;
  std::optional<std::string> next_cursor;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsProjectPage&) const = default;
};

struct ProjectsBoard {
  ProjectsProject project;
  std::vector<ProjectsTask> tasks;
  std::vector<ProjectsMember> members;
  std::vector<ProjectsStatus> statuses;
  std::vector<ProjectsPriority> priorities;
  std::optional<std::string> next_cursor;
  std::string refresh_generation;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsBoard&) const = default;
};

struct ProjectsFreshness {
  std::string refresh_generation;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsFreshness&) const = default;
};

// The control plane's refusal, passed on unchanged in content, or one of the
// two bare records the desktop makes (`not_found`, `unavailable`).
struct ProjectsApiError {
  ProjectsErrorCode code = ProjectsErrorCode::unavailable;
  std::optional<ProjectsErrorResource> resource = std::nullopt;
  std::vector<ProjectsErrorField> fields = {};
  std::optional<std::uint64_t> retry_after_seconds = std::nullopt;
  std::optional<ProjectsTask> current_task = std::nullopt;
  std::optional<std::string> mutation_id = std::nullopt;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsApiError&) const = default;
};

// The bare record of `code` as compact JSON: every optional null, no fields.
std::string bare_error_json(ProjectsErrorCode code);

}  // namespace tarvik::desktop::console::projects
