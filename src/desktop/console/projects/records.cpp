/*
 * Ties the project board's records to their JSON keys and makes the bare error texts. Larger
 * records are built from smaller ones: a board holds a project, tasks, members, statuses and
 * priorities, and an error may hold a task, so a change to a small schema shows in every reply
 * that contains it. Records with optional members ask for absent values to be written as null.
 */
#include "desktop/console/projects/records.h"

#include "json/json.h"

namespace tarvik::desktop::console::projects {

json::RecordSchema ProjectsTask::json_schema() {
  using R = ProjectsTask;
  // The setting matters for `description`, `assignee_id`, `priority_id` and `due_date`: an
  // unassigned task is written with "assignee_id":null. Without it the key would be missing.
  return json::record<R>("ProjectsTask")
      .none_as_null()
      .field("id", &R::id)
      .field("project_id", &R::project_id)
      .field("title", &R::title)
      .field("description", &R::description)
      .field("assignee_id", &R::assignee_id)
      .field("priority_id", &R::priority_id)
      .field("due_date", &R::due_date)
      .field("status_id", &R::status_id)
      .field("version", &R::version)
      .field("allowed_actions", &R::allowed_actions)
      .field("allowed_status_ids", &R::allowed_status_ids);
}

json::RecordSchema ProjectsProject::json_schema() {
  using R = ProjectsProject;
  return json::record<R>("ProjectsProject").field("id", &R::id).field("name", &R::name);
}

json::RecordSchema ProjectsMember::json_schema() {
  using R = ProjectsMember;
  return json::record<R>("ProjectsMember").field("id", &R::id).field("display_name", &R::display_name);
}

json::RecordSchema ProjectsStatus::json_schema() {
  using R = ProjectsStatus;
  // `position` is carried as a number only; nothing here sorts by it, so the statuses keep the
  // order in which they came.
  return json::record<R>("ProjectsStatus")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("is_closed", &R::is_closed)
      .field("position", &R::position);
}

json::RecordSchema ProjectsPriority::json_schema() {
  using R = ProjectsPriority;
  return json::record<R>("ProjectsPriority")
      .field("id", &R::id)
      .field("name", &R::name)
      .field("position", &R::position);
}

json::RecordSchema ProjectsProjectPage::json_schema() {
  using R = ProjectsProjectPage;
  return json::record<R>("ProjectsProjectPage")
      .none_as_null()
      .field("projects", &R::projects)
      .field("next_cursor", &R::next_cursor);
}

json::RecordSchema ProjectsBoard::json_schema() {
  using R = ProjectsBoard;
  // The null setting here is for `next_cursor`, the board's one optional of its own. The tasks
  // inside have their setting in the ProjectsTask schema.
  return json::record<R>("ProjectsBoard")
      .none_as_null()
      .field("project", &R::project)
      .field("tasks", &R::tasks)
      .field("members", &R::members)
      .field("statuses", &R::statuses)
      .field("priorities", &R::priorities)
      .field("next_cursor", &R::next_cursor)
      .field("refresh_generation", &R::refresh_generation);
}

json::RecordSchema ProjectsFreshness::json_schema() {
  using R = ProjectsFreshness;
  // Same key and text type as in ProjectsBoard, so the two values can be compared directly.
  return json::record<R>("ProjectsFreshness").field("refresh_generation", &R::refresh_generation);
}

json::RecordSchema ProjectsApiError::json_schema() {
  using R = ProjectsApiError;
  // Apart from `code`, every member has an empty default, which is what lets a bare record be made
  // from a code alone.
  return json::record<R>("ProjectsApiError")
      .none_as_null()
      .field("code", &R::code)
      .field("resource", &R::resource)
      .field("fields", &R::fields)
      .field("retry_after_seconds", &R::retry_after_seconds)
      .field("current_task", &R::current_task)
      .field("mutation_id", &R::mutation_id);
}

// For `not_found` this gives
// {"code":"not_found","resource":null,"fields":[],"retry_after_seconds":null,"current_task":null,"mutation_id":null}.
// An optional member added to the record appears here as null too.
std::string bare_error_json(ProjectsErrorCode code) { return json::to_string(ProjectsApiError{.code = code}); }

}  // namespace tarvik::desktop::console::projects
