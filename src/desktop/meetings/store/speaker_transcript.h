#pragma once
// The speaker-labelled transcript "speaker_transcript.json" of a capture and
// its reader. The notes side only reads it, to rebuild a missing diarization
// status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/transcript.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::store {

// The speaker-diarization engine's name, written as `provider` in speaker
// transcripts and every diarization status.
inline constexpr std::string_view diarization_provider = "diarist";

struct MeetingCaptureSpeakerTranscriptSegment {
  std::string source;
  std::uint64_t sequence = 0;
  std::string relative_path;
  std::string started_at;
  std::string ended_at;
  double start_seconds = 0.0;
  double end_seconds = 0.0;
  std::optional<std::string> speaker_label;  // left out when no speaker was found
  std::string text;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureSpeakerTranscriptSegment&) const = default;
};

struct MeetingCaptureSpeakerTranscript {
  std::string capture_id;
  std::string meeting_id;
  std::string provider;
  std::string mode;
  std::string generated_at;
  std::optional<std::string> warning;
  std::uint64_t raw_segment_count = 0;
  std::uint64_t speaker_labeled_segment_count = 0;
  std::uint64_t unknown_speaker_segment_count = 0;
  std::uint64_t turn_count = 0;
  std::vector<MeetingCaptureSpeakerTranscriptSegment> segments;  // left out when empty
  std::vector<MeetingCaptureSpeakerTranscriptTurn> turns;        // left out when empty

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureSpeakerTranscript&) const = default;
};

// None when no regular file is at `speaker_transcript_path`;
// "failed to read meeting speaker transcript {}: {}" when it cannot be read,
// "failed to parse meeting speaker transcript {}: {}" when it is no record.
Result<std::optional<MeetingCaptureSpeakerTranscript>> read_meeting_capture_speaker_transcript(
    const MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meetings
