/*
 * Turns a parsed JSON answer into the model structs by way of record schemas. Both readers share
 * one template, which gives each call its own TreeReader and turns a failed read into an error
 * carrying that reader's message. The order of the fields in a schema also decides what an answer
 * written as an array means.
 */
#include "desktop/meetings/notes/notes_model_output.h"

#include <fmt/format.h>

namespace tarvik::desktop::meetings::notes {

namespace {

// Every field may be missing: a list is then empty, a text absent.
template <class T>
Result<T> read_model_value(const json::Value& value) {
  json::TreeReader reader(json::TreeSetting::argument);
  T out{};
  if (!json::Codec<T>::read(reader, value, out)) return make_error(reader.message());
  return out;
}

}  // namespace

json::RecordSchema MeetingNotesModelItem::json_schema() {
  using I = MeetingNotesModelItem;
  // An array such as ["Ship it", ["by Friday"]] fills text first and then children, so swapping
  // these fields would change how positional answers are read.
  return json::record<I>("MeetingNotesModelItem")
      .optionals_may_end_the_array()
      .field("text", &I::text)
      .field("children", &I::children, json::defaulted);
}

json::RecordSchema MeetingNotesModelSection::json_schema() {
  using S = MeetingNotesModelSection;
  return json::record<S>("MeetingNotesModelSection")
      .optionals_may_end_the_array()
      .field("title", &S::title)
      .field("section_kind", &S::section_kind)
      .field("items", &S::items, json::defaulted);
}

// The optional summary may be missing or null; a missing list is empty.
json::RecordSchema MeetingNotesModelOutput::json_schema() {
  using O = MeetingNotesModelOutput;
  auto record = json::record<O>("MeetingNotesModelOutput").optionals_may_end_the_array();
  // The keys and their order come from the shared visitor, so this schema follows any field added
  // there.
  visit_meeting_notes_fields<O>([&record]<class T>(std::string_view key, NotesFileRule, T O::*member) {
    if constexpr (json::IsOptional<T>::value)
      record.field(key, member);
    else
      record.field(key, member, json::defaulted);
  });
  return record;
}

Result<MeetingNotesModelOutput> read_meeting_notes_model_output(const json::Value& value) {
  return read_model_value<MeetingNotesModelOutput>(value);
}

Result<std::vector<MeetingNotesModelItem>> read_meeting_notes_model_items(const json::Value& value) {
  return read_model_value<std::vector<MeetingNotesModelItem>>(value);
}

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {

std::string empty_positional_record_message(const RecordSchema& schema) {
  const std::size_t n = schema.fields.size();
  // For MeetingNotesModelItem, with its two fields, the ending is "with 2 elements".
  return invalid_length_message(0, fmt::format("{} with {} element{}", schema.expecting, n, n == 1 ? "" : "s"));
}

}  // namespace tarvik::json
