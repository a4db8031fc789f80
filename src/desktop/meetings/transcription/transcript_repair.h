#pragma once
// The transcript repair behind `repair_meeting_capture_transcription`: the
// chunks a repair plan selected (repair_plan.h) are transcribed again from
// their saved audio, one at a time, and their new lines replace the old ones
// in the real transcript (failed-chunks mode) or in the preview transcript
// (preview mode); then the status is recounted, and in failed-chunks mode
// stored and the rolling summary marked stale when a segment was added.
//
// A repair shares the transcription pass's exclusion: the claim in
// the pipeline's transcriptions set ("Meeting transcription is already running.")
// and then the capture's "transcription" lease ("Meeting transcription is
// already leased by another worker."). The lease is renewed before every
// chunk and checked before every publication, and released on every way out
// before the claim is given back. A failed repair stores no status. It never
// starts the notes nor touches the notes, diarization or speaker files.

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/processing_lease.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/transcription/chunk_transcription.h"
#include "desktop/meetings/transcription/repair_plan.h"
#include "json/json.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::transcription {

inline constexpr std::string_view transcription_already_running_text = "Meeting transcription is already running.";

// The command's body: the meeting's capture status looked up within the
// workspace (so a capture recorded before a restart is known to the
// registry), then the repair. Its texts and the lookup's.
Result<MeetingCaptureTranscriptionRepairResult> repair_transcription_in_workspace(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id, const std::filesystem::path& workspace,
    const std::optional<TranscriptRepairOptions>& options, const platform::CancellationToken& cancel);

// The repair once the capture is known to the registry.
Result<MeetingCaptureTranscriptionRepairResult> repair_transcription_for_meeting(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
    const std::optional<TranscriptRepairOptions>& options, const platform::CancellationToken& cancel);

// Runs a plan that selected at least one chunk under the held lease.
Result<MeetingCaptureTranscriptionRepairResult> repair_target_plan(
    meetings::capture::Pipeline& pipeline, MeetingAudioTranscriptionClient& client,
    const meetings::MeetingCaptureTranscriptionTarget& target, const meetings::store::MeetingCaptureProcessingLease& lease,
    const MeetingCaptureTranscriptionRepairPlan& plan, const platform::CancellationToken& cancel);

// The new line of a repaired chunk and what it says.
struct TranscriptRepairReplacement {
  enum class Kind { segment, skipped };
  json::Value line;
  Kind kind = Kind::segment;
};

// The transcript with each replaced chunk's lines reduced to its
// replacement, standing where the chunk's last line stood; all other lines
// unchanged and in order. A replacement whose chunk has no line is dropped.
std::vector<json::Value> repaired_transcript_records(
    const std::vector<meetings::capture::MeetingCaptureTranscriptJsonlRecord>& records,
    const std::map<meetings::capture::TranscriptChunkKey, TranscriptRepairReplacement>& replacements);

// False when the content did not change or neither the rolling summary nor
// its status exists; true once marked stale. Read and mark failures are only
// logged.
bool mark_downstream_of_repair_stale(const meetings::MeetingCaptureTranscriptionTarget& target, bool content_changed);

}  // namespace tarvik::desktop::meetings::transcription
