/*
 * Builds the JSON Schema that a notes request sends as its response format. Small helpers make
 * string, array and closed object schemas, and the list schemas are put together from them. The
 * top level is not written out by hand: a visitor walks the fields of MeetingNotesFields, and the
 * C++ type of each field picks its schema, so the request follows the record that defines the
 * notes.
 */
#include "desktop/meetings/notes/notes_response_format.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/meetings/records/notes.h"

namespace tarvik::desktop::meetings::notes {
namespace {

json::Value string_schema() { return json::Value::object({{"type", "string"}}); }

json::Value array_of(json::Value items) {
  return json::Value::object({{"type", "array"}, {"items", std::move(items)}});
}

json::Value names(std::initializer_list<std::string_view> listed) {
  json::Array out;
  for (std::string_view name : listed) out.emplace_back(name);
  return json::Value(std::move(out));
}

// A strict object schema: exactly these properties, all of them required in
// the given order.
json::Value closed_object_schema(std::vector<std::pair<std::string_view, json::Value>> properties) {
  // One loop fills both lists, so a property can't be declared without also being required. A
  // value the model may not know therefore has to be typed as nullable, since leaving its key out
  // would break the schema.
  json::Array required;
  json::Object members;
  for (auto& [name, schema] : properties) {
    required.emplace_back(name);
    members.emplace_back(std::string(name), std::move(schema));
  }
  return json::Value::object({{"type", "object"},
                              {"additionalProperties", false},
                              {"required", json::Value(std::move(required))},
                              {"properties", json::Value(std::move(members))}});
}

json::Value section_list_schema() {
  return array_of(
      closed_object_schema({{"title", string_schema()}, {"items", array_of(meeting_notes_item_response_schema())}}));
}

json::Value follow_up_list_schema() {
  std::vector<std::pair<std::string_view, json::Value>> properties{{"task", string_schema()}};
  // Just `task` must be a string. The other seven accept null, so the model can say that an owner
  // or urgency is unknown instead of inventing one.
  for (std::string_view name : {"owner", "source", "confidence", "urgency", "dependency", "status", "blocker"})
    properties.emplace_back(name, notes_nullable_string_schema());
  return array_of(closed_object_schema(std::move(properties)));
}

// The schema of one notes field, by the field's type.
json::Value field_schema(const std::string*) { return string_schema(); }
json::Value field_schema(const std::vector<std::string>*) { return notes_text_array_schema(); }
json::Value field_schema(const std::vector<MeetingCaptureNotesSection>*) { return section_list_schema(); }
json::Value field_schema(const std::vector<MeetingCaptureNotesActionItem>*) { return follow_up_list_schema(); }

}  // namespace

json::Value notes_text_array_schema() { return array_of(string_schema()); }

json::Value notes_nullable_string_schema() { return json::Value::object({{"type", names({"string", "null"})}}); }

json::Value meeting_notes_item_response_schema() {
  return closed_object_schema({{"text", string_schema()}, {"children", notes_text_array_schema()}});
}

json::Value meeting_notes_response_format() {
  std::vector<std::pair<std::string_view, json::Value>> properties;
  visit_meeting_notes_fields<MeetingNotesFields>([&properties]<class T>(std::string_view key, NotesFileRule,
                                                                         T MeetingNotesFields::*) {
    // The null pointer is never read; its type alone selects the field_schema overload at compile
    // time. A notes field of a new type needs its own overload before this compiles. The visiting
    // order becomes the order of `required`.
    properties.emplace_back(key, field_schema(static_cast<const T*>(nullptr)));
  });
  json::Value schema = closed_object_schema(std::move(properties));
  return json::Value::object(
      {{"type", "json_schema"},
       {"json_schema",
        json::Value::object({{"name", "meeting_capture_notes"}, {"strict", true}, {"schema", std::move(schema)}})}});
}

}  // namespace tarvik::desktop::meetings
