#pragma once
// The transcript of a capture as the Meetings screen shows it: segments and,
// where speakers could be labelled, the speaker turns. Only the turn is read
// back (from the speaker-labelled transcript file, under its key "turns").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::meetings {

enum class MeetingSpeakerAttributionConfidence { low, medium, high };

inline constexpr std::string_view no_speaker_labels_warning = "Speaker labels are not available for this transcript.";

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::MeetingSpeakerAttributionConfidence> {
  static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings {

// One transcribed audio chunk of one source.
struct MeetingCaptureTranscriptSegment {
  std::string source;  // "microphone" or "system_audio"
  std::uint64_t sequence = 0;
  std::string relative_path;  // "mic/000001.wav"
  std::string started_at;
  std::string ended_at;
  std::string model;
  std::optional<std::string> speaker_label;
  std::optional<std::string> speaker_display_name;
  std::optional<MeetingSpeakerAttributionConfidence> speaker_attribution_confidence;
  std::string text;
  std::optional<double> rms_dbfs;
  std::optional<double> peak_dbfs;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureTranscriptSegment&) const = default;
};

// The chunk file of a source's chunk, relative to the capture directory:
// "mic" or "system", then the sequence as six digits with ".wav".
std::string chunk_relative_path(std::string_view chunk_directory, std::uint64_t sequence);

// Consecutive segments of one speaker merged into one turn.
struct MeetingCaptureSpeakerTranscriptTurn {
  std::optional<std::string> speaker_label;
  std::optional<std::string> speaker_display_name;
  std::optional<MeetingSpeakerAttributionConfidence> speaker_attribution_confidence;
  std::string started_at;
  std::string ended_at;
  double start_seconds = 0.0;
  double end_seconds = 0.0;
  std::string text;
  std::uint64_t segment_count = 0;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureSpeakerTranscriptTurn&) const = default;
};

// The reply of get_meeting_capture_transcript (null when there is none).
struct MeetingCaptureTranscript {
  std::string capture_id;
  std::string meeting_id;
  std::string transcript_path;
  std::vector<MeetingCaptureTranscriptSegment> segments;
  std::vector<MeetingCaptureSpeakerTranscriptTurn> speaker_turns;  // left out when empty
  std::optional<std::string> speaker_label_warning;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureTranscript&) const = default;
};

}  // namespace tarvik::desktop::meetings
