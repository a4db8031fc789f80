/*
 * Turns JSON produced by a model into typed meeting notes. The schemas name the fields of items,
 * sections and the whole output, and one shared template reads either a full output or a bare list
 * of items through them. Failures come back as errors carrying the JSON reader's message.
 */
#include "desktop/meeting_notes/notes_model_output.h"

#include <fmt/format.h>

namespace tarvik::desktop::meetings {

namespace {

// Every field may be missing: a list is then empty, a text absent.
template <class T>
Result<T> read_model_value(const json::Value& value) {
  // The reader collects the reason for a failure, so its message is taken only after read() has
  // returned false. The value starts out empty, and a partly filled one is dropped on failure.
  json::TreeReader reader(json::TreeSetting::argument);
  T out{};
  if (!json::Codec<T>::read(reader, value, out)) return make_error(reader.message());
  return out;
}

}  // namespace

json::RecordSchema MeetingNotesModelItem::json_schema() {
  using I = MeetingNotesModelItem;
  // The field order counts when a record is given as an array, since values are then matched by
  // position.
  return json::record<I>("MeetingNotesModelItem")
      .optionals_may_end_the_array()
      .field("text", &I::text)
      .field("children", &I::children, json::defaulted);
}

// Only the list is marked as defaulted; a missing title or kind stays distinct from an empty text.
json::RecordSchema MeetingNotesModelSection::json_schema() {
  using S = MeetingNotesModelSection;
  return json::record<S>("MeetingNotesModelSection")
      .optionals_may_end_the_array()
      .field("title", &S::title)
      .field("section_kind", &S::section_kind)
      .field("items", &S::items, json::defaulted);
}

// All 17 fields except the summary are defaulted, so an output that fills just a few lists is
// still read. Putting a new field in the middle would shift the array positions of those after it.
json::RecordSchema MeetingNotesModelOutput::json_schema() {
  using O = MeetingNotesModelOutput;
  return json::record<O>("MeetingNotesModelOutput")
      .optionals_may_end_the_array()
      .field("summary", &O::summary)
      .field("sections", &O::sections, json::defaulted)
      .field("decisions", &O::decisions, json::defaulted)
      .field("open_questions", &O::open_questions, json::defaulted)
      .field("risks", &O::risks, json::defaulted)
      .field("dependencies", &O::dependencies, json::defaulted)
      .field("recommended_next_steps", &O::recommended_next_steps, json::defaulted)
      .field("strategic_signals", &O::strategic_signals, json::defaulted)
      .field("major_state_changes", &O::major_state_changes, json::defaulted)
      .field("key_decisions", &O::key_decisions, json::defaulted)
      .field("risks_failures", &O::risks_failures, json::defaulted)
      .field("engineering_infrastructure_changes", &O::engineering_infrastructure_changes, json::defaulted)
      .field("product_ux_findings", &O::product_ux_findings, json::defaulted)
      .field("data_telemetry_confidence", &O::data_telemetry_confidence, json::defaulted)
      .field("operational_ambiguities", &O::operational_ambiguities, json::defaulted)
      .field("strategic_insights", &O::strategic_insights, json::defaulted)
      .field("follow_ups", &O::follow_ups, json::defaulted);
}

Result<MeetingNotesModelOutput> read_meeting_notes_model_output(const json::Value& value) {
  return read_model_value<MeetingNotesModelOutput>(value);
}

// For a list that stands alone, with no output record around it.
Result<std::vector<MeetingNotesModelItem>> read_meeting_notes_model_items(const json::Value& value) {
  return read_model_value<std::vector<MeetingNotesModelItem>>(value);
}

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {

// Reports a length of 0 against the number of fields the schema has. The item schema with its two
// fields gives "with 2 elements", and a schema with a single field gives "with 1 element".
std::string empty_positional_record_message(const RecordSchema& schema) {
  const std::size_t n = schema.fields.size();
  return invalid_length_message(0, fmt::format("{} with {} element{}", schema.expecting, n, n == 1 ? "" : "s"));
}

}  // namespace tarvik::json
