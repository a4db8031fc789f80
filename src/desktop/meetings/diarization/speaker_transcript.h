#pragma once
// The speaker transcript stage, asked by the final notes for a capture's
// speaker-labelled transcript before they build their prompt: a stored
// "speaker_transcript.json" is handed back as it is; otherwise, with the mode
// disabled, only the "disabled" status is published; with it enabled the
// capture is diarized under its "diarization" lease (600 s, "retry") and the
// process's single diarization permit, and the statuses "running", then
// "completed" or "failed" are published (file, then registry). Whenever no
// speaker transcript results the notes use the plain transcript.
//
// Order: lease, running status, heartbeat, permit; given back in reverse.
// The lease is released on every way out while this stage still holds it.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/diarization/engine.h"
#include "desktop/meetings/diarization/types.h"
#include "desktop/meetings/store/processing_lease.h"
#include "desktop/meetings/store/speaker_transcript.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/transcript.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::diarization {

inline constexpr std::string_view speaker_transcript_log_target =
    "tarvik_brenvic::commands::meeting_capture::diarization::speaker_transcript";
inline constexpr std::string_view speaker_labeling_disabled_text = "Meeting speaker labeling is disabled.";
inline constexpr std::string_view unaligned_speaker_labels_warning =
    "Speaker labels could not be confidently aligned to this transcript.";
inline constexpr std::chrono::seconds diarization_lease_stale_after{600};

// Runs on the caller's thread (a worker task) and blocks, also while waiting
// for the permit; `token` ends that wait with
// "meeting diarization worker queue is unavailable". None for a transcript
// without segments, with the mode disabled, or when another live owner holds
// the lease; the error text of whatever failed otherwise.
Result<std::optional<meetings::store::MeetingCaptureSpeakerTranscript>> ensure_speaker_transcript(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const std::vector<meetings::MeetingCaptureTranscriptSegment>& segments, const platform::CancellationToken& token);

// Under the held lease: waits for the permit, diarizes on the blocking pool
// and publishes both artifacts; the permit is given back before it returns.
Result<meetings::store::MeetingCaptureSpeakerTranscript> generate_speaker_transcript(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const meetings::store::MeetingCaptureProcessingLease& held,
    const std::vector<meetings::MeetingCaptureTranscriptSegment>& segments, MeetingDiarizationMode mode,
    const platform::CancellationToken& token);

// What follows a successful engine run: names the speakers, writes
// "speaker_diarization.json", aligns the transcript, merges turns and writes
// "speaker_transcript.json", checking the lease before each write.
Result<meetings::store::MeetingCaptureSpeakerTranscript> publish_speaker_transcript(
    const meetings::MeetingCaptureTranscriptionTarget& target, const meetings::store::MeetingCaptureProcessingLease& held,
    const std::vector<meetings::MeetingCaptureTranscriptSegment>& segments, MeetingDiarizationRun run);

}  // namespace tarvik::desktop::meetings::diarization
