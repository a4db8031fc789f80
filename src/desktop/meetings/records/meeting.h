#pragma once
// The rows of the Meetings screen and the listing that carries them. Only
// written, as compact results of the Meetings commands; the two recording
// enumerations are also read, as command arguments.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/heap_optional.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/notes.h"
#include "json/json.h"

namespace tarvik::desktop::meetings {

enum class MeetingStatus { upcoming, recording, processing, completed, missed };
enum class MeetingSourceState { ready, partial, pending, processing, blocked, missing };
enum class MeetingRecordingState { idle, recording, paused, ended };
enum class MeetingRecordingAction { start, pause, resume, restart, end };
enum class MeetingCalendarAccessStatus { connected, partial, blocked };
enum class MeetingCalendarAccessActionKind { connect_calendar, sign_in };

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::MeetingStatus> {
  static constexpr std::array<std::string_view, 5> names{"upcoming", "recording", "processing", "completed", "missed"};
};
template <>
struct EnumNames<desktop::meetings::MeetingSourceState> {
  static constexpr std::array<std::string_view, 6> names{"ready",      "partial", "pending",
                                                         "processing", "blocked", "missing"};
};
template <>
struct EnumNames<desktop::meetings::MeetingRecordingState> {
  static constexpr std::array<std::string_view, 4> names{"idle", "recording", "paused", "ended"};
};
template <>
struct EnumNames<desktop::meetings::MeetingRecordingAction> {
  static constexpr std::array<std::string_view, 5> names{"start", "pause", "resume", "restart", "end"};
};
template <>
struct EnumNames<desktop::meetings::MeetingCalendarAccessStatus> {
  static constexpr std::array<std::string_view, 3> names{"connected", "partial", "blocked"};
};
template <>
struct EnumNames<desktop::meetings::MeetingCalendarAccessActionKind> {
  static constexpr std::array<std::string_view, 2> names{"connect_calendar", "sign_in"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings {

struct MeetingAttendee {
  std::string name;
  std::string role;
  std::string initials;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingAttendee&) const = default;
};

// A bullet of a row; the projections leave `children` absent, never empty.
struct MeetingSummaryItem {
  std::string text;
  std::optional<std::vector<std::string>> children;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingSummaryItem&) const = default;
};

struct MeetingSummarySection {
  std::string title;
  MeetingNotesSectionKind section_kind = MeetingNotesSectionKind::general;  // left out when general
  std::vector<MeetingSummaryItem> items;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingSummarySection&) const = default;
};

struct MeetingNoteInsights {
  std::vector<std::string> decisions;
  std::vector<std::string> risks;
  std::vector<std::string> dependencies;
  std::vector<std::string> open_questions;
  std::vector<std::string> recommended_next_steps;
  std::vector<std::string> strategic_signals;

  bool is_empty() const { return *this == MeetingNoteInsights{}; }

  static json::RecordSchema json_schema();
  bool operator==(const MeetingNoteInsights&) const = default;
};

// Grouped detail items: a heading as the text, the detail lines as children.
struct MeetingOperationalDetails {
  std::vector<MeetingSummaryItem> state_changes_decisions;
  std::vector<MeetingSummaryItem> risks_blockers_ambiguities;
  std::vector<MeetingSummaryItem> engineering_product_strategy;

  bool is_empty() const { return *this == MeetingOperationalDetails{}; }

  static json::RecordSchema json_schema();
  bool operator==(const MeetingOperationalDetails&) const = default;
};

// One row of the Meetings screen. Its times are local with their offset.
struct Meeting {
  std::string id;
  std::string title;
  std::string date_key;
  std::string date_label;
  std::string date_number;
  std::string month;
  std::string weekday;
  std::string time_range;
  std::string start_time;
  std::optional<std::string> start_at;
  std::optional<std::string> end_at;
  std::string duration;
  MeetingStatus status = MeetingStatus::upcoming;
  MeetingRecordingState recording_state = MeetingRecordingState::idle;
  MeetingSourceState source_state = MeetingSourceState::ready;
  std::string project;
  std::string location;
  std::string attendee_summary;
  std::vector<MeetingAttendee> attendees;
  std::string summary;
  std::vector<MeetingSummarySection> summary_sections;
  MeetingNoteInsights note_insights;              // left out when empty
  MeetingOperationalDetails operational_details;  // left out when empty
  std::vector<MeetingActionItem> follow_ups;
  std::optional<bool> is_happening_now;
  std::optional<bool> recording_available;
  // Held on the heap: only rows with a local recording carry one, and inline
  // it would be most of every row's bytes, moved and copied with the row.
  HeapOptional<MeetingCaptureStatus> capture;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const Meeting&) const = default;
};

struct MeetingCalendarAccess {
  MeetingCalendarAccessStatus status = MeetingCalendarAccessStatus::connected;
  std::string label;
  std::optional<std::string> detail;
  std::optional<std::string> action_label;
  std::optional<MeetingCalendarAccessActionKind> action_kind;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCalendarAccess&) const = default;
};

// The reply of list_meetings.
struct MeetingListResponse {
  std::vector<Meeting> meetings;
  MeetingCalendarAccess calendar_access;
  std::optional<std::string> sync_warning;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingListResponse&) const = default;
};

}  // namespace tarvik::desktop::meetings
