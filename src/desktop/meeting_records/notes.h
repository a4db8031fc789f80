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

struct MeetingCaptureNotes {
  std::string capture_id;
  std::string meeting_id;
  std::string notes_path;
  std::string model;
  std::string generated_at;
  std::string summary;
  std::vector<MeetingCaptureNotesSection> sections;
  std::vector<std::string> decisions;
  std::vector<std::string> open_questions;
  // The twelve lists below read as empty when absent and are left out when
  // empty.
  std::vector<std::string> risks;
  std::vector<std::string> dependencies;
  std::vector<std::string> recommended_next_steps;
  std::vector<std::string> strategic_signals;
  std::vector<MeetingCaptureNotesSection> major_state_changes;
  std::vector<MeetingCaptureNotesSection> key_decisions;
  std::vector<MeetingCaptureNotesSection> risks_failures;
  std::vector<MeetingCaptureNotesSection> engineering_infrastructure_changes;
  std::vector<MeetingCaptureNotesSection> product_ux_findings;
  std::vector<MeetingCaptureNotesSection> data_telemetry_confidence;
  std::vector<MeetingCaptureNotesSection> operational_ambiguities;
  std::vector<MeetingCaptureNotesSection> strategic_insights;
  std::vector<MeetingCaptureNotesActionItem> follow_ups;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureNotes&) const = default;
};

// Whether the notes hold a text that is not blank: an item's text or child in
// any section list, an entry of one of the six text lists, or a follow-up's
// task. The summary does not count.
bool notes_have_visible_detail(const MeetingCaptureNotes& notes);

}  // namespace tarvik::desktop::meetings
