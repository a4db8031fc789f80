#pragma once
// The final notes as the language model wrote them, before anything is
// cleaned: lenient in what may be missing (every key may be left out,
// unknown keys are ignored, optional texts may be null), strict in kinds (a
// value of the wrong JSON kind anywhere fails the whole answer). A record
// may also come as an array of its values in field order; the array must
// hold at least the first value.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/notes.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::notes {

// One bullet of a model answer; the rolling summary's answer uses it too.
struct MeetingNotesModelItem {
  std::optional<std::string> text;
  std::vector<std::string> children;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotesModelItem&) const = default;
};

// One titled group of bullets. `section_kind` is kept as written: what an
// unknown kind means is the normaliser's business.
struct MeetingNotesModelSection {
  std::optional<std::string> title;
  std::optional<std::string> section_kind;
  std::vector<MeetingNotesModelItem> items;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotesModelSection&) const = default;
};

// The whole answer, the notes' seventeen fields; their order is the order of
// the positional form. The follow-ups are read with the notes' own reader:
// `task` is required.
struct MeetingNotesModelOutput : MeetingNotesFieldsOf<std::optional<std::string>, MeetingNotesModelSection> {
  static json::RecordSchema json_schema();
  bool operator==(const MeetingNotesModelOutput&) const = default;
};

// The answer read from a parsed value (objects in key order, a repeated key
// already reduced to its last value). The error is the reader's message,
// such as "invalid type: null, expected a sequence".
Result<MeetingNotesModelOutput> read_meeting_notes_model_output(const json::Value& value);

// A list of bullets read by the same rules.
Result<std::vector<MeetingNotesModelItem>> read_meeting_notes_model_items(const json::Value& value);

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {

// "invalid length 0, expected struct Name with N elements".
std::string empty_positional_record_message(const RecordSchema& schema);

// A model record whose fields may all be missing, except that its positional
// form must hold the first value (an empty array fails). Other model answers' records use
// it too:
//   template <> struct Codec<MyModelRecord> : ModelRecordCodec<MyModelRecord> {};
template <class R>
struct ModelRecordCodec {
  static const RecordSchema& schema() {
    static const RecordSchema instance = R::json_schema();
    return instance;
  }
  static bool read(TreeReader& t, const Value& v, R& out) {
    if (v.is_array() && v.as_array().empty()) return t.fail(empty_positional_record_message(schema()));
    return read_record(t, schema(), v, &out);
  }
  // From text as from the value the text holds: a repeated key keeps its
  // last value.
  static bool read(TextReader& r, R& out) {
    Value v;
    if (!r.parse_value(v)) return false;
    TreeReader t(TreeSetting::argument);
    return read(t, v, out) || r.fail(t.message());
  }
  static void write(Writer& w, const R& record) { write_record(w, schema(), &record); }
};

template <>
struct Codec<desktop::meetings::notes::MeetingNotesModelItem> : ModelRecordCodec<desktop::meetings::notes::MeetingNotesModelItem> {};
template <>
struct Codec<desktop::meetings::notes::MeetingNotesModelSection>
    : ModelRecordCodec<desktop::meetings::notes::MeetingNotesModelSection> {};
template <>
struct Codec<desktop::meetings::notes::MeetingNotesModelOutput>
    : ModelRecordCodec<desktop::meetings::notes::MeetingNotesModelOutput> {};

}  // namespace tarvik::json
