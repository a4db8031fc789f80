#pragma once
// What a transcript repair will do before it touches any audio: the models
// and language to ask for, the chunks to redo, the attempt file to write and,
// in preview mode, where the preview transcript goes; the records that cross
// the command boundary (the options read from the front end, the preview and
// the result answered to it); and the two steps that run on a plan without
// transcribing: the reset of the preview files and the finish of a repair
// that selected no chunk.
//
// Two modes: "failed_chunks_only" redoes the chunks whose latest transcript
// line is a failure and writes into the real transcript;
// "sparse_transcript_preview" transcribes every chunk of a sparse transcript
// again with one chosen model into "transcript_repair_preview.jsonl" and
// leaves the real transcript, the status and the rolling summary alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/publication.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::transcription {

enum class MeetingCaptureTranscriptionRepairMode { failed_chunks_only, sparse_transcript_preview };

}  // namespace tarvik::desktop::meetings::transcription

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::transcription::MeetingCaptureTranscriptionRepairMode> {
  static constexpr std::array<std::string_view, 2> names{"failed_chunks_only", "sparse_transcript_preview"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings::transcription {

inline constexpr std::string_view preview_needs_one_model_text =
    "Sparse transcript repair preview requires exactly one explicit transcription model.";
inline constexpr std::string_view no_transcript_to_repair_text = "No meeting transcript artifact is available to repair.";

// The command's "options": every key optional, null the same as absent, other
// keys ignored; also read from an array of exactly the three values in this
// order.
struct TranscriptRepairOptions {
  std::optional<MeetingCaptureTranscriptionRepairMode> mode;
  std::optional<std::vector<std::string>> models;
  std::optional<std::string> language;

  static json::RecordSchema json_schema();
  bool operator==(const TranscriptRepairOptions&) const = default;
};

// The command's "options" argument as the front end sends it: absent or null
// is none; an array shorter than three values is refused as well ("invalid
// length {n}, expected struct MeetingCaptureTranscriptionRepairOptions with
// 3 elements"), a longer one as the reader refuses it. Failures carry the
// command argument prefix "invalid args `options` for command `{command}`: ".
Result<std::optional<TranscriptRepairOptions>> read_repair_options_argument(const json::Value& arguments,
                                                                            std::string_view command);

struct TranscriptRepairPreview {
  meetings::MeetingTranscriptSignal baseline_signal = meetings::MeetingTranscriptSignal::empty;
  std::optional<meetings::MeetingTranscriptSignal> candidate_signal;  // null without a preview transcript
  bool candidate_improved = false;                                  // sparse became useful
  std::optional<std::string> candidate_path;                        // null without a preview transcript

  static json::RecordSchema json_schema();
  bool operator==(const TranscriptRepairPreview&) const = default;
};

// The command's answer. attempted == selected, and repaired + skipped +
// still failed == attempted: a chunk the repair cannot finish fails it whole.
struct MeetingCaptureTranscriptionRepairResult {
  std::string capture_id;
  std::string meeting_id;
  MeetingCaptureTranscriptionRepairMode mode = MeetingCaptureTranscriptionRepairMode::failed_chunks_only;
  std::uint64_t selected_chunks = 0;
  std::uint64_t attempted_chunks = 0;
  std::uint64_t repaired_chunks = 0;
  std::uint64_t skipped_chunks = 0;
  std::uint64_t still_failed_chunks = 0;
  std::uint64_t unmatched_failed_chunks = 0;  // failed in the transcript, in no manifest record
  bool transcript_rewritten = false;
  bool transcript_content_changed = false;
  bool rolling_summary_marked_stale = false;
  std::string transcript_path;
  std::string attempts_path;
  meetings::MeetingCaptureTranscriptionStatus transcription;
  std::optional<TranscriptRepairPreview> preview;  // null in failed-chunks mode

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureTranscriptionRepairResult&) const = default;
};

struct RepairableTranscriptChunk {
  meetings::capture::TranscriptChunkKey key;
  meetings::capture::CaptureAudioChunk chunk;
};

struct MeetingCaptureTranscriptionRepairPlan {
  std::vector<std::string> candidates;
  std::filesystem::path transcript_path;
  std::filesystem::path attempts_path;
  std::vector<meetings::capture::MeetingCaptureTranscriptJsonlRecord> records;  // the transcript, file order
  std::vector<RepairableTranscriptChunk> chunks;                             // manifest order
  std::optional<std::string> language;
  std::optional<std::filesystem::path> preview_path;  // preview mode only
  std::uint64_t unmatched_failed_chunks = 0;
  MeetingCaptureTranscriptionRepairMode mode = MeetingCaptureTranscriptionRepairMode::failed_chunks_only;
  meetings::MeetingTranscriptSignal baseline_signal = meetings::MeetingTranscriptSignal::empty;
};

// Reads only: the transcript (which must be a regular file, else "No meeting
// transcript artifact is available to repair.") and the manifest. Preview
// mode needs "models" cleaning to exactly one id (else the preview text) and
// selects every manifest chunk when the transcript is sparse, none otherwise;
// failed-chunks mode takes the given models normalized or the configured
// list, and selects the manifest chunks whose key stands failed (a key
// listed twice is selected twice). A blank language means the configured one.
Result<MeetingCaptureTranscriptionRepairPlan> prepare_transcript_repair(
    const meetings::MeetingCaptureTranscriptionTarget& target, const std::optional<TranscriptRepairOptions>& options);

// Preview mode: removes the preview transcript (a missing one is fine, else
// "Failed to clear stale meeting transcript repair preview {}: {}") and
// empties the preview attempts file. Failed-chunks mode: nothing.
Status reset_repair_preview(const MeetingCaptureTranscriptionRepairPlan& plan);

// The answer of a plan that selected no chunk: the "completed" status counted
// from the transcript (stored, without a lease check, in failed-chunks mode
// only), every count 0 and every flag false.
Result<MeetingCaptureTranscriptionRepairResult> finish_empty_transcript_repair(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const MeetingCaptureTranscriptionRepairPlan& plan);

}  // namespace tarvik::desktop::meetings::transcription
