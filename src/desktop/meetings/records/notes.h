#pragma once
// The final notes of one meeting capture ("meeting_notes.json"), with their
// sections, bullets and follow-up tasks.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::meetings {

enum class MeetingNotesSectionKind { general, key_points, task_list };

inline constexpr std::string_view notes_file_name = "meeting_notes.json";
// The title of the section that carries a rolling summary's key points.
inline constexpr std::string_view key_points_section_title = "Key Operational Points";

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::MeetingNotesSectionKind> {
  static constexpr std::array<std::string_view, 3> names{"general", "key_points", "task_list"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings {

// One bullet with its sub-bullets (one level of plain texts).
struct MeetingCaptureNotesItem {
  std::string text;
  std::vector<std::string> children;  // left out when empty

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureNotesItem&) const = default;
};

struct MeetingCaptureNotesSection {
  std::string title;
  MeetingNotesSectionKind section_kind = MeetingNotesSectionKind::general;  // left out when general
  std::vector<MeetingCaptureNotesItem> items;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureNotesSection&) const = default;
};

// One follow-up task. `source` and `confidence` take any text; the notes
// engine writes "explicit"/"implied" and "high"/"medium". Absent texts are
// left out, never written as null.
struct MeetingCaptureNotesActionItem {
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> source;
  std::optional<std::string> confidence;
  std::optional<std::string> urgency;
  std::optional<std::string> dependency;
  std::optional<std::string> status;
  std::optional<std::string> blocker;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureNotesActionItem&) const = default;
};

// The action item of a meeting row: the same record, written by the same
// writer.
using MeetingActionItem = MeetingCaptureNotesActionItem;

// The content of meeting notes: the seventeen fields that the notes file,
// their published copy and the model's answer share. The model's answer
// holds its own summary and sections (MeetingNotesModelOutput).
template <class Summary, class Section>
struct MeetingNotesFieldsOf {
  Summary summary{};
  std::vector<Section> sections;
  std::vector<std::string> decisions;
  std::vector<std::string> open_questions;
  std::vector<std::string> risks;
  std::vector<std::string> dependencies;
  std::vector<std::string> recommended_next_steps;
  std::vector<std::string> strategic_signals;
  std::vector<Section> major_state_changes;
  std::vector<Section> key_decisions;
  std::vector<Section> risks_failures;
  std::vector<Section> engineering_infrastructure_changes;
  std::vector<Section> product_ux_findings;
  std::vector<Section> data_telemetry_confidence;
  std::vector<Section> operational_ambiguities;
  std::vector<Section> strategic_insights;
  std::vector<MeetingCaptureNotesActionItem> follow_ups;

  bool operator==(const MeetingNotesFieldsOf&) const = default;
};

using MeetingNotesFields = MeetingNotesFieldsOf<std::string, MeetingCaptureNotesSection>;

// How the notes file holds a field: required, or (the twelve lists from
// `risks` to `strategic_insights`) read as empty when absent and left out
// when empty. The published copy writes every field.
enum class NotesFileRule { required, omit_when_empty };

// A base's member as a member of the derived record R, for its schema.
template <class R, class T, class Base>
constexpr T R::*member_of(T Base::*member) {
  return member;
}

// The seventeen fields in their written order: visit(key, rule, member...)
// with the field's member of each record R (each derived from
// MeetingNotesFieldsOf), so one list describes and copies them all.
template <class... R, class Visit>
void visit_meeting_notes_fields(Visit&& visit) {
  using enum NotesFileRule;
  visit("summary", required, member_of<R>(&R::summary)...);
  visit("sections", required, member_of<R>(&R::sections)...);
  visit("decisions", required, member_of<R>(&R::decisions)...);
  visit("open_questions", required, member_of<R>(&R::open_questions)...);
  visit("risks", omit_when_empty, member_of<R>(&R::risks)...);
  visit("dependencies", omit_when_empty, member_of<R>(&R::dependencies)...);
  visit("recommended_next_steps", omit_when_empty, member_of<R>(&R::recommended_next_steps)...);
  visit("strategic_signals", omit_when_empty, member_of<R>(&R::strategic_signals)...);
  visit("major_state_changes", omit_when_empty, member_of<R>(&R::major_state_changes)...);
  visit("key_decisions", omit_when_empty, member_of<R>(&R::key_decisions)...);
  visit("risks_failures", omit_when_empty, member_of<R>(&R::risks_failures)...);
  visit("engineering_infrastructure_changes", omit_when_empty, member_of<R>(&R::engineering_infrastructure_changes)...);
  visit("product_ux_findings", omit_when_empty, member_of<R>(&R::product_ux_findings)...);
  visit("data_telemetry_confidence", omit_when_empty, member_of<R>(&R::data_telemetry_confidence)...);
  visit("operational_ambiguities", omit_when_empty, member_of<R>(&R::operational_ambiguities)...);
  visit("strategic_insights", omit_when_empty, member_of<R>(&R::strategic_insights)...);
  visit("follow_ups", required, member_of<R>(&R::follow_ups)...);
}

// The notes file: who, where and by which model, then the content.
struct MeetingCaptureNotes : MeetingNotesFields {
  std::string capture_id;
  std::string meeting_id;
  std::string notes_path;
  std::string model;
  std::string generated_at;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureNotes&) const = default;
};

// Whether the notes hold a text that is not blank: an item's text or child in
// any section list, an entry of one of the six text lists, or a follow-up's
// task. The summary does not count.
bool notes_have_visible_detail(const MeetingCaptureNotes& notes);

}  // namespace tarvik::desktop::meetings
