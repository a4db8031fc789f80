#pragma once
// The notes run of one capture: under its "final_notes" lease (600 s,
// "retry") and a heartbeat, reads the transcript, asks the speaker transcript
// stage for labels, judges the transcript, builds the budgeted prompt and
// asks the candidate models in order (a missing answer, incomplete notes and
// a time-out go on to the next model; anything else stops), with the rolling
// briefing as the last resort; writes "meeting_notes.json" and publishes the
// notes status ("generating", then "completed" or "failed"; a forced run
// that fails puts back the status it found). Before each publication it
// makes sure it still holds the lease; a run that lost it publishes nothing.
// Blocking on the calling thread (a worker task or a command body).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/llm/protocol.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/publication.h"
#include "desktop/meetings/records/rolling_summary.h"
#include "desktop/meetings/records/transcript.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::workers {

inline constexpr std::string_view notes_log_target = "tarvik_brenvic::commands::meeting_capture::notes";
inline constexpr std::chrono::seconds notes_lease_stale_after{600};
inline constexpr std::uint32_t notes_max_tokens = 4200;

inline constexpr std::string_view notes_already_leased_text =
    "Meeting notes generation is already leased by another worker.";
inline constexpr std::string_view no_notes_transcript_text = "No transcript is available for meeting notes generation.";
inline constexpr std::string_view notes_invalid_json_text = "Meeting notes generation returned invalid JSON.";

// Notes are never made from a transcript that failed throughout (failed
// chunks, no segment: it cannot tell that nothing was said): then
// "Meeting notes need a transcript: No audio chunk could be transcribed ...".
// A missing transcript passes here.
Status ensure_transcript_can_make_notes(const meetings::MeetingCaptureTranscriptionTarget& target);

// The request of one attempt: meeting_chat_request with the notes
// instruction, the notes response format and 4200 tokens.
llm::LlmChatRequest notes_chat_request(std::string model, std::string prompt);

// B11-B13: the attempts over the models (an empty list: the notes model
// setting), then the rolling-summary recovery after retryable failures.
Result<meetings::MeetingCaptureNotes> generate_notes_from_segments(
    const meetings::MeetingCaptureTranscriptionTarget& target, const std::vector<std::string>& models,
    const std::string& prompt, meetings::MeetingTranscriptSignal signal,
    const std::optional<meetings::MeetingCaptureRollingSummary>& rolling_summary, NotesCompletionClient& client,
    const platform::CancellationToken& cancel = {});

// The whole run. Without force, valid notes on disk are returned (and a
// "completed" status written) without a lease or a model call. `cancel`
// ends a wait for the diarization permit and a model call.
Result<meetings::MeetingCaptureNotes> generate_notes_with_client(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const std::vector<std::string>& models, bool force, NotesCompletionClient& client,
    const platform::CancellationToken& cancel = {});

// Without force, with a client from make_notes_completion_client(pipeline).
Result<meetings::MeetingCaptureNotes> generate_notes_with_models(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const std::vector<std::string>& models, const platform::CancellationToken& cancel = {});
// The same over meeting_notes_candidate_models() read now.
Result<meetings::MeetingCaptureNotes> generate_meeting_capture_notes_target(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const platform::CancellationToken& cancel = {});

}  // namespace tarvik::desktop::meetings::workers
