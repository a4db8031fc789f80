#pragma once
// The transcription status records of a capture and the target a
// transcription, repair, diarization or notes run works on. Statuses are only
// built here; callers store them with set_transcription_status (stages.h).
// Every status names its provider by its model: "local-whisper" for a local
// speech-to-text model id, "openrouter" for any other.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::transcription {

inline constexpr std::string_view local_whisper_provider = "local-whisper";
inline constexpr std::string_view openrouter_provider = "openrouter";

// The refusals of transcription_target_for_meeting.
inline constexpr std::string_view no_saved_capture_text = "No saved meeting capture is available to transcribe.";
inline constexpr std::string_view capture_still_recording_text = "End the meeting capture before transcribing it.";
inline constexpr std::string_view no_saved_capture_files_text =
    "No saved meeting capture files are available to transcribe.";

// "local-whisper" when the model is a local id (after trimming, letter case
// kept), else "openrouter".
std::string transcription_provider_for_model(std::string_view model);

// A new status of the target: no counts, updated now.
meetings::MeetingCaptureTranscriptionStatus transcription_status(
    const meetings::MeetingCaptureTranscriptionTarget& target, meetings::MeetingCaptureTranscriptionPhase phase,
    std::string model, meetings::TranscriptionSourceSummary source_summary, std::optional<std::string> started_at,
    std::optional<std::string> error);

// The "failed" status: a copy of the capture's last transcription status in
// the registry when both the capture status and that transcription status
// belong to the target's capture (counts, summary and start kept), else a
// fresh one; then the model, its provider, the error and the time set.
// Fails only with the registry's lock text.
Result<meetings::MeetingCaptureTranscriptionStatus> failed_transcription_status(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target, std::string model,
    std::string error);

// The status counted from the capture's transcript: a fresh one when the
// transcript is no regular file; else the transcript's counts, its first
// segment's model (the fallback model when it counts no chunk), its first
// start time (else `started_at`), its modification time (else the fallback
// time) and, with failed chunks, "Transcript saved with ... could not be
// transcribed.". Asked for "completed", a transcript that failed throughout
// (transcription_failed_throughout) gives "failed" with
// "No audio chunk could be transcribed ...". Fails with the transcript
// reader's texts.
Result<meetings::MeetingCaptureTranscriptionStatus> status_from_transcript_file(
    const meetings::MeetingCaptureTranscriptionTarget& target, meetings::MeetingCaptureTranscriptionPhase phase,
    std::string_view fallback_model, std::optional<std::string> started_at, std::string_view fallback_updated_at);

// The target of the meeting's capture, with its transcription phase if it
// has one. Refused with the three texts above: no capture status, a capture
// still requesting permissions, recording, paused or ending, or one without
// files. The registry's lock text is passed on.
Result<meetings::MeetingCaptureTranscriptionTarget> transcription_target_for_meeting(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id);

}  // namespace tarvik::desktop::meetings::transcription
