/*
 * Holds the bodies of five task changes and the two variants that let an update either set a field
 * or clear it. Each type declares a json_schema for the JSON layer and compares member by member.
 * The TaggedUnion specialisations supply the key and tags for the variants. They sit between the
 * variants and the request that uses them, because a specialisation has to be declared before
 * anything instantiates the template for that type.
 */
#pragma once
// The request records of the project-task changes, read from the front end's
// `requestBody` and written as the control plane's body. Keys are snake_case
// in both directions and written in declared order. An update's field is
// left out (unchanged), set, or cleared; a null in its place is unchanged.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "json/tagged_union.h"

namespace tarvik::desktop::console::projects {

struct ProjectsTextSet {
  std::string value;
  static json::RecordSchema json_schema();
  bool operator==(const ProjectsTextSet&) const = default;
};
struct ProjectsReferenceSet {
  std::string id;
  static json::RecordSchema json_schema();
  bool operator==(const ProjectsReferenceSet&) const = default;
};
// Has no members because the tag alone carries the meaning: {"kind":"clear"} is the whole value,
// and two clears always compare equal.
struct ProjectsFieldClear {
  static json::RecordSchema json_schema();
  bool operator==(const ProjectsFieldClear&) const = default;
};

using ProjectsTextFieldUpdate = std::variant<ProjectsTextSet, ProjectsFieldClear>;
using ProjectsReferenceFieldUpdate = std::variant<ProjectsReferenceSet, ProjectsFieldClear>;

}  // namespace tarvik::desktop::console::projects

namespace tarvik::json {

// Tags follow the order of the variant's alternatives, so reordering one means reordering the
// other. For example, {"kind":"set","value":"Draft"} is a ProjectsTextSet and {"kind":"clear"} a
// ProjectsFieldClear.
template <>
struct TaggedUnion<desktop::console::projects::ProjectsTextFieldUpdate> {
  static constexpr std::string_view name = "ProjectsTextFieldUpdate";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 2> tags{"set", "clear"};
};
// Uses the same tags as the text update, but a set carries its payload under "id" instead of
// "value".
template <>
struct TaggedUnion<desktop::console::projects::ProjectsReferenceFieldUpdate> {
  static constexpr std::string_view name = "ProjectsReferenceFieldUpdate";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 2> tags{"set", "clear"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::projects {

struct ProjectsCreateTaskRequest {
  std::string mutation_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> assignee_id;
  std::optional<std::string> priority_id;
  std::optional<std::string> due_date;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsCreateTaskRequest&) const = default;
};

struct ProjectsUpdateTaskRequest {
  std::string mutation_id;
  std::string expected_version;
  // A plain optional with no clear alternative: a title can be replaced or left alone, but not
  // removed.
  std::optional<std::string> title;
  // The outer optional says whether the field changes at all, the variant inside says how. An
  // empty optional and a held ProjectsFieldClear are therefore different requests.
  std::optional<ProjectsTextFieldUpdate> description;
  std::optional<ProjectsReferenceFieldUpdate> priority;
  std::optional<ProjectsTextFieldUpdate> due_date;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsUpdateTaskRequest&) const = default;
};

struct ProjectsAssignTaskRequest {
  std::string mutation_id;
  std::string expected_version;
  // Has one empty state only, so unlike the update's variants this member cannot tell "leave
  // alone" from "clear".
  std::optional<std::string> assignee_id;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsAssignTaskRequest&) const = default;
};

struct ProjectsChangeTaskStatusRequest {
  std::string mutation_id;
  std::string expected_version;
  std::string status_id;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsChangeTaskStatusRequest&) const = default;
};

// The body does not name the action, so whatever sends it has to express that elsewhere.
struct ProjectsTaskActionRequest {
  std::string mutation_id;
  std::string expected_version;

  static json::RecordSchema json_schema();
  bool operator==(const ProjectsTaskActionRequest&) const = default;
};

}  // namespace tarvik::desktop::console::projects
