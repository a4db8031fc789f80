#pragma once
// The provisional briefing of a meeting still being recorded or processed
// ("meeting_rolling_summary.json").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/records/notes.h"
#include "json/json.h"

namespace tarvik::desktop::meetings {

inline constexpr std::string_view rolling_summary_file_name = "meeting_rolling_summary.json";

struct MeetingCaptureRollingSummary {
  std::string capture_id;
  std::string meeting_id;
  std::string summary_path;
  std::string model;
  std::string generated_at;
  // One more than the version last recorded for the capture: 1 for the first.
  std::uint64_t version = 0;
  std::uint64_t processed_segment_count = 0;
  std::string summary;
  std::vector<MeetingCaptureNotesItem> key_points;
  std::vector<std::string> risks;           // left out when empty
  std::vector<std::string> open_questions;  // left out when empty

  static json::RecordSchema json_schema() {
    using R = MeetingCaptureRollingSummary;
    return json::record<R>("MeetingCaptureRollingSummary")
        .field("capture_id", &R::capture_id)
        .field("meeting_id", &R::meeting_id)
        .field("summary_path", &R::summary_path)
        .field("model", &R::model)
        .field("generated_at", &R::generated_at)
        .field("version", &R::version)
        .field("processed_segment_count", &R::processed_segment_count)
        .field("summary", &R::summary)
        .field("key_points", &R::key_points)
        .field("risks", &R::risks, json::omit_default)
        .field("open_questions", &R::open_questions, json::omit_default);
  }
  bool operator==(const MeetingCaptureRollingSummary&) const = default;
};

}  // namespace tarvik::desktop::meetings
