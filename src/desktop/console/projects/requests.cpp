/*
 * Ties the bodies of the six task changes, and the set and clear values used for single fields, to
 * their JSON keys. The schemas differ chiefly in how they treat an absent value: creating and
 * assigning write null, while updating leaves the key out. Every request carries a `mutation_id`,
 * and all but the creation an `expected_version` as well.
 */
#include "desktop/console/projects/requests.h"

namespace tarvik::desktop::console::projects {

// Each Set names the union it belongs to in its failures.
json::RecordSchema ProjectsTextSet::json_schema() {
  // Both Set records bear the same name, so only the union's name tells their failures apart. This
  // one carries its content under `value`.
  return json::record<ProjectsTextSet>("Set")
      .struct_variant_of("ProjectsTextFieldUpdate")
      .field("value", &ProjectsTextSet::value);
}

json::RecordSchema ProjectsReferenceSet::json_schema() {
  // A reference is carried under `id`, not `value`; the two Sets are not interchangeable on the
  // wire.
  return json::record<ProjectsReferenceSet>("Set")
      .struct_variant_of("ProjectsReferenceFieldUpdate")
      .field("id", &ProjectsReferenceSet::id);
}

// Clear has no fields: its presence is the whole message.
json::RecordSchema ProjectsFieldClear::json_schema() { return json::record<ProjectsFieldClear>("Clear"); }

json::RecordSchema ProjectsCreateTaskRequest::json_schema() {
  using R = ProjectsCreateTaskRequest;
  // A task created with only a title still sends the other four keys, each as null.
  return json::record<R>("ProjectsCreateTaskRequest")
      .none_as_null()
      .field("mutation_id", &R::mutation_id)
      .field("title", &R::title)
      .field("description", &R::description)
      .field("assignee_id", &R::assignee_id)
      .field("priority_id", &R::priority_id)
      .field("due_date", &R::due_date);
}

// Unchanged fields are left out, never null.
json::RecordSchema ProjectsUpdateTaskRequest::json_schema() {
  using R = ProjectsUpdateTaskRequest;
  // Adding `none_as_null` here would send a null for every field the user left alone, and the body
  // could no longer say "unchanged" by omission.
  return json::record<R>("ProjectsUpdateTaskRequest")
      .field("mutation_id", &R::mutation_id)
      .field("expected_version", &R::expected_version)
      .field("title", &R::title)
      .field("description", &R::description)
      .field("priority", &R::priority)
      .field("due_date", &R::due_date);
}

json::RecordSchema ProjectsAssignTaskRequest::json_schema() {
  using R = ProjectsAssignTaskRequest;
  // With no assignee given the body still holds "assignee_id":null, so the key is present either
  // way.
  return json::record<R>("ProjectsAssignTaskRequest")
      .none_as_null()
      .field("mutation_id", &R::mutation_id)
      .field("expected_version", &R::expected_version)
      .field("assignee_id", &R::assignee_id);
}

json::RecordSchema ProjectsChangeTaskStatusRequest::json_schema() {
  using R = ProjectsChangeTaskStatusRequest;
  return json::record<R>("ProjectsChangeTaskStatusRequest")
      .field("mutation_id", &R::mutation_id)
      .field("expected_version", &R::expected_version)
      .field("status_id", &R::status_id);
}

json::RecordSchema ProjectsTaskActionRequest::json_schema() {
  using R = ProjectsTaskActionRequest;
  // Completing and reopening both send this body, so a field added for one goes out with the
  // other.
  return json::record<R>("ProjectsTaskActionRequest")
      .field("mutation_id", &R::mutation_id)
      .field("expected_version", &R::expected_version);
}

}  // namespace tarvik::desktop::console::projects
