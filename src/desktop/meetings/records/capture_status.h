#pragma once
// The state of one meeting capture: its files, its two audio sources and the
// progress of each processing stage. The capture status and its transcription
// parts are only written (to the front end); the notes, rolling-summary and
// diarization statuses are also kept as files of the capture directory and
// read back from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tarvik::desktop::meetings {

enum class MeetingCapturePhase { idle, requesting_permissions, recording, paused, ending, failed, unsupported };
enum class MeetingCaptureTranscriptionPhase { pending, transcribing, completed, failed };
enum class MeetingCaptureNotesPhase { pending, generating, completed, failed };
enum class MeetingCaptureRollingSummaryPhase { empty, updating, ready, stale, failed };
enum class MeetingCaptureDiarizationPhase { pending, running, completed, failed, disabled };

// The capture back end of the desktop's capture runtime.
inline constexpr std::string_view pipewire_capture_provider = "pipewire_meeting_capture";

// File names of the stage statuses, each beside its stage's artifact.
inline constexpr std::string_view notes_status_file_name = "meeting_notes_status.json";
inline constexpr std::string_view rolling_summary_status_file_name = "meeting_rolling_summary_status.json";
inline constexpr std::string_view diarization_status_file_name = "speaker_diarization_status.json";

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {

template <>
struct EnumNames<desktop::meetings::MeetingCapturePhase> {
  static constexpr std::array<std::string_view, 7> names{
      "idle", "requesting_permissions", "recording", "paused", "ending", "failed", "unsupported"};
};
template <>
struct EnumNames<desktop::meetings::MeetingCaptureTranscriptionPhase> {
  static constexpr std::array<std::string_view, 4> names{"pending", "transcribing", "completed", "failed"};
};
template <>
struct EnumNames<desktop::meetings::MeetingCaptureNotesPhase> {
  static constexpr std::array<std::string_view, 4> names{"pending", "generating", "completed", "failed"};
};
template <>
struct EnumNames<desktop::meetings::MeetingCaptureRollingSummaryPhase> {
  static constexpr std::array<std::string_view, 5> names{"empty", "updating", "ready", "stale", "failed"};
};
template <>
struct EnumNames<desktop::meetings::MeetingCaptureDiarizationPhase> {
  static constexpr std::array<std::string_view, 5> names{"pending", "running", "completed", "failed", "disabled"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::meetings {

// Live state of one audio source; levels are fractions of full scale.
struct MeetingCaptureSourceStatus {
  bool available = false;
  bool active = false;
  double level = 0.0;
  double peak_level = 0.0;
  bool observed_audio = false;
  std::uint64_t frame_count = 0;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channel_count;
  std::optional<std::string> last_error;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureSourceStatus&) const = default;
};

// The capture directory and the paths of its files.
struct MeetingCaptureOutput {
  std::string directory;
  std::string manifest_path;
  std::string microphone_directory;
  std::string system_audio_directory;
  std::string transcript_path;
  std::string diarization_input_path;
  std::string diarization_path;
  std::string speaker_transcript_path;
  std::string speaker_attribution_path;
  std::string rolling_summary_path;
  std::string notes_path;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureOutput&) const = default;
};

// Where a stage's status file lies: beside the stage's artifact.
std::string stage_status_path(std::string_view artifact_path, std::string_view status_file_name);

struct MeetingCaptureTranscriptionSourceStats {
  std::uint64_t audio_chunks = 0;
  std::uint64_t skipped_chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::uint64_t segments = 0;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureTranscriptionSourceStats&) const = default;
};

// Per-source counters. A source name other than exactly "microphone" or
// "system_audio" counts nothing.
struct TranscriptionSourceSummary {
  MeetingCaptureTranscriptionSourceStats microphone;
  MeetingCaptureTranscriptionSourceStats system_audio;

  void record_audio_chunk(std::string_view source);
  void record_skipped_chunk(std::string_view source);
  void record_failed_chunk(std::string_view source);
  void record_segment(std::string_view source);

  static json::RecordSchema json_schema();
  bool operator==(const TranscriptionSourceSummary&) const = default;

 private:
  MeetingCaptureTranscriptionSourceStats* stats_of(std::string_view source);
};

struct MeetingCaptureTranscriptionStatus {
  std::string capture_id;
  std::string meeting_id;
  MeetingCaptureTranscriptionPhase phase = MeetingCaptureTranscriptionPhase::pending;
  std::string provider;  // "local-whisper" or "openrouter"
  std::string model;
  std::string transcript_path;
  std::uint64_t audio_chunks = 0;
  std::uint64_t skipped_chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::uint64_t segments = 0;
  TranscriptionSourceSummary source_summary;
  std::optional<std::string> started_at;
  std::string updated_at;
  std::optional<std::string> error;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureTranscriptionStatus&) const = default;
};

// Kept in "meeting_notes_status.json" beside the notes.
struct MeetingCaptureNotesStatus {
  std::string capture_id;
  std::string meeting_id;
  MeetingCaptureNotesPhase phase = MeetingCaptureNotesPhase::pending;
  std::string model;
  std::string notes_path;
  std::optional<std::string> started_at;
  std::string updated_at;
  std::optional<std::string> error;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureNotesStatus&) const = default;
};

// Kept in "meeting_rolling_summary_status.json" beside the rolling summary.
struct MeetingCaptureRollingSummaryStatus {
  std::string capture_id;
  std::string meeting_id;
  MeetingCaptureRollingSummaryPhase phase = MeetingCaptureRollingSummaryPhase::empty;
  std::string model;
  std::string summary_path;
  std::uint64_t version = 0;
  std::uint64_t processed_segment_count = 0;
  std::optional<std::string> started_at;
  std::string updated_at;
  std::optional<std::string> error;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureRollingSummaryStatus&) const = default;
};

// Kept in "speaker_diarization_status.json" beside the diarization result.
struct MeetingCaptureDiarizationStatus {
  std::string capture_id;
  std::string meeting_id;
  MeetingCaptureDiarizationPhase phase = MeetingCaptureDiarizationPhase::pending;
  std::string provider;
  std::string mode;
  std::string diarization_path;
  std::string speaker_transcript_path;
  std::optional<std::string> started_at;
  std::string updated_at;
  std::optional<std::string> error;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureDiarizationStatus&) const = default;
};

struct MeetingCaptureStatus {
  std::string capture_id;  // empty in the idle status of a meeting without a capture
  std::string meeting_id;
  MeetingCapturePhase phase = MeetingCapturePhase::idle;
  std::string provider;
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  std::string updated_at;
  std::optional<MeetingCaptureOutput> output;
  std::optional<MeetingCaptureTranscriptionStatus> transcription;
  std::optional<MeetingCaptureDiarizationStatus> diarization;
  std::optional<MeetingCaptureRollingSummaryStatus> rolling_summary;
  std::optional<MeetingCaptureNotesStatus> notes;
  MeetingCaptureSourceStatus microphone;
  MeetingCaptureSourceStatus system_audio;
  std::optional<std::string> error;

  // The status of a meeting for which no capture is running.
  static MeetingCaptureStatus idle_for(std::string meeting_id, std::string provider, std::string updated_at);

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureStatus&) const = default;
};

// What one transcription, diarization or notes run works on (in memory only).
struct MeetingCaptureTranscriptionTarget {
  std::string capture_id;
  std::string meeting_id;
  MeetingCaptureOutput output;
  // The transcription phase when the target was made; none without a
  // transcription status.
  std::optional<MeetingCaptureTranscriptionPhase> transcription_phase;

  bool operator==(const MeetingCaptureTranscriptionTarget&) const = default;
};

// True while a capture has not finished: requesting permissions, recording,
// paused or ending.
bool is_unfinished(MeetingCapturePhase phase);

}  // namespace tarvik::desktop::meetings
