#pragma once
// The transcription pass: the audio chunks of one capture turned into lines
// of its transcript, one chunk at a time in manifest order, with the
// capture's transcription status kept current while it works.
//
// Live: started by the capture start; follows the manifest while the meeting
// is recorded (a sweep that handled nothing waits 2 s) and ends once a sweep
// that saw the stop line has handled every chunk. A live pass whose recorder
// is gone without a stop line (the recording process died) closes the capture
// at its last whole chunk (close_interrupted_capture) rather than poll for
// ever. Final: started by the notes scheduler for an ended capture; one sweep
// over the chunks not yet in the transcript. Both then start the notes.
//
// One worker per capture: the claim in the pipeline's transcriptions set
// inside the process, the capture's "transcription" lease (1800 s, "retry") across
// processes. Before every step that publishes, the pass renews the lease and
// ends with "meeting capture processing lease was lost before {step}: ..."
// when another worker has taken it. It releases the lease on every way out.
// At most two final passes run at once (the pipeline's final-transcription
// permits); live passes take no permit. Every pass runs as a task of the
// pipeline and waits on its stop token.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/processing_lease.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/transcription/chunk_transcription.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::transcription {

inline constexpr std::string_view transcription_log_target = "tarvik_brenvic::commands::meeting_capture::transcription";
inline constexpr std::string_view already_leased_text = "Meeting transcription is already leased by another worker.";
inline constexpr std::string_view no_capture_to_transcribe_text = "No meeting capture is available to transcribe.";
inline constexpr std::string_view no_capture_files_to_transcribe_text =
    "No meeting capture files are available to transcribe.";
inline constexpr std::chrono::seconds transcription_lease_stale_after{1800};
inline constexpr std::chrono::seconds live_pass_poll_interval{2};

// The speech-to-text client of each pass and repair: the pipeline's factory
// (tests point it at a local peer), else the program's live client. Made at
// most once per run, when the first chunk needs it.
std::unique_ptr<MeetingAudioTranscriptionClient> make_meeting_transcription_client(meetings::capture::Pipeline& pipeline);

// The segment line of a transcribed chunk: the chunk's ids, path, times and
// level, the model that answered and its text trimmed, its usage if any.
meetings::capture::MeetingCaptureTranscriptSegmentRecord transcript_segment_record(
    const meetings::MeetingCaptureTranscriptionTarget& target, const meetings::capture::CaptureAudioChunk& chunk,
    const meetings::capture::AudioChunkLevel& level, const ChunkTranscription& transcription);

// Sets spawn_live_transcription as the pipeline's live
// transcription starter, run by the capture start.
void install_live_transcription(meetings::capture::Pipeline& pipeline);

// Registers a live pass (a "pending" status) and starts it in the
// background; nothing when a worker already holds the capture. Texts: the
// registry's, "No meeting capture is available to transcribe.", "No meeting
// capture files are available to transcribe.", "failed to lock meeting
// transcription state", the status store's.
Status spawn_live_transcription(meetings::capture::Pipeline& pipeline, std::string_view meeting_id);

// For an ended capture: nothing when its pass runs in this process; the
// "completed" status rebuilt from the files when they cover every chunk of
// the stopped capture; else registers and starts a final pass, which first
// waits for a permit. Texts: transcription_target_for_meeting's, the lock's,
// the recovery's and the status store's.
Status spawn_meeting_capture_transcription(meetings::capture::Pipeline& pipeline, std::string_view meeting_id);

// Takes the lease, runs the pass, releases the lease; a failure other than a
// lost lease publishes the "failed" status. A lease held by another worker:
// "Meeting transcription is already leased by another worker.", after a
// "pending" status whose error names the holder (waiting_for_stage_lease_text).
// The "completed" status, or the error.
Result<meetings::MeetingCaptureTranscriptionStatus> transcribe_target_with_candidates(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const std::vector<std::string>& candidates, bool final_pass, const platform::CancellationToken& cancel);

// The pass itself under a held lease, with normalized candidates.
Result<meetings::MeetingCaptureTranscriptionStatus> transcribe_meeting_capture_target_inner(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const meetings::store::MeetingCaptureProcessingLease& lease, const std::vector<std::string>& candidates, bool final_pass,
    const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::meetings::transcription
