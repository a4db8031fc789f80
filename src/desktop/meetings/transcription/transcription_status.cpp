/*
 * Builds transcription status values from plain arguments, from the registry's last status or from
 * the transcript on disk, and finds the ended capture that such work applies to. The builders copy
 * the capture id, meeting id and transcript path from a target, so a status stays tied to the
 * capture its run was started for. Nothing here writes to the registry or to a file; a returned
 * status has no effect until a caller stores it. The provider is worked out from the model
 * wherever a status is built or changed, so the two fields must be set together.
 */
#include "desktop/meetings/transcription/transcription_status.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/transcript.h"
#include "transcription/whisper_models.h"

namespace tarvik::desktop::meetings::transcription {

using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureTranscriptionPhase;
using meetings::MeetingCaptureTranscriptionStatus;
using meetings::MeetingCaptureTranscriptionTarget;

std::string transcription_provider_for_model(std::string_view model) {
  return std::string(tarvik::transcription::is_local_whisper_model(model) ? local_whisper_provider : openrouter_provider);
}

MeetingCaptureTranscriptionStatus transcription_status(const MeetingCaptureTranscriptionTarget& target,
                                                       MeetingCaptureTranscriptionPhase phase, std::string model,
                                                       meetings::TranscriptionSourceSummary source_summary,
                                                       std::optional<std::string> started_at,
                                                       std::optional<std::string> error) {
  MeetingCaptureTranscriptionStatus status;
  status.capture_id = target.capture_id;
  status.meeting_id = target.meeting_id;
  status.phase = phase;
  // The provider has to be derived before the next statement moves the model away.
  status.provider = transcription_provider_for_model(model);
  status.model = std::move(model);
  status.transcript_path = target.output.transcript_path;
  status.source_summary = source_summary;
  status.started_at = std::move(started_at);
  status.updated_at = meetings::capture::capture_status_time_now();
  status.error = std::move(error);
  return status;
}

Result<MeetingCaptureTranscriptionStatus> failed_transcription_status(meetings::capture::Pipeline& pipeline,
                                                                      const MeetingCaptureTranscriptionTarget& target,
                                                                      std::string model, std::string error) {
  // The lookup goes by meeting, and a meeting's registry entry may belong to a different capture
  // than the target. Both capture ids are therefore compared before the stored counts and start
  // time are reused.
  const auto capture = TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, target.meeting_id));
  const bool same_capture = capture && capture->capture_id == target.capture_id && capture->transcription &&
                            capture->transcription->capture_id == target.capture_id;
  // Both branches end in the same assignments below. The model is copied into the fresh status
  // rather than moved, because it is read again for the provider and the model field.
  MeetingCaptureTranscriptionStatus status =
      same_capture ? *capture->transcription
                   : transcription_status(target, MeetingCaptureTranscriptionPhase::failed, model, {}, std::nullopt,
                                          std::nullopt);
  status.phase = MeetingCaptureTranscriptionPhase::failed;
  status.provider = transcription_provider_for_model(model);
  status.model = std::move(model);
  status.error = std::move(error);
  status.updated_at = meetings::capture::capture_status_time_now();
  return status;
}

Result<MeetingCaptureTranscriptionStatus> status_from_transcript_file(const MeetingCaptureTranscriptionTarget& target,
                                                                      MeetingCaptureTranscriptionPhase phase,
                                                                      std::string_view fallback_model,
                                                                      std::optional<std::string> started_at,
                                                                      std::string_view fallback_updated_at) {
  const std::filesystem::path transcript = target.output.transcript_path;
  std::error_code ec;
  // The error_code form reports a missing or unreadable path as "not a regular file" instead of
  // throwing. The caller then gets the phase it asked for with zero counts.
  if (!std::filesystem::is_regular_file(transcript, ec))
    return transcription_status(target, phase, std::string(fallback_model), {}, std::move(started_at), std::nullopt);

  auto stats = TRY(meetings::capture::read_meeting_capture_transcript_stats(transcript, fallback_updated_at));
  // Only a request for "completed" can turn into "failed". With 0 segments and 4 failed chunks,
  // for example, a status asked for as "pending" stays pending and just carries the failed chunk
  // message.
  const bool failed = phase == MeetingCaptureTranscriptionPhase::completed &&
                      meetings::capture::transcription_failed_throughout(stats.segments, stats.failed_chunks);
  MeetingCaptureTranscriptionStatus status;
  status.capture_id = target.capture_id;
  status.meeting_id = target.meeting_id;
  status.phase = failed ? MeetingCaptureTranscriptionPhase::failed : phase;
  status.model = stats.audio_chunks == 0 ? std::string(fallback_model) : std::move(stats.model);
  // Read from the settled status model, not from stats, whose model may have been moved out one
  // line earlier.
  status.provider = transcription_provider_for_model(status.model);
  status.transcript_path = target.output.transcript_path;
  status.audio_chunks = stats.audio_chunks;
  status.skipped_chunks = stats.skipped_chunks;
  status.failed_chunks = stats.failed_chunks;
  status.segments = stats.segments;
  status.source_summary = stats.source_summary;
  status.started_at = stats.started_at ? std::move(stats.started_at) : std::move(started_at);
  status.updated_at = std::move(stats.updated_at);
  status.error = failed ? meetings::capture::failed_throughout_message(stats.failed_chunks, stats.last_chunk_error)
                        : meetings::capture::failed_chunks_message(stats.failed_chunks);
  return status;
}

Result<MeetingCaptureTranscriptionTarget> transcription_target_for_meeting(meetings::capture::Pipeline& pipeline,
                                                                          std::string_view meeting_id) {
  auto capture = TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id));
  // The order of the refusals matters. The missing capture is ruled out before anything is
  // dereferenced, and the phase is tested before the files, so a capture still being recorded is
  // refused even when it already has output.
  if (!capture) return make_error(std::string(no_saved_capture_text));
  if (meetings::is_unfinished(capture->phase)) return make_error(std::string(capture_still_recording_text));
  if (!capture->output) return make_error(std::string(no_saved_capture_files_text));
  MeetingCaptureTranscriptionTarget target;
  // The capture is a local value, so its fields are moved out one by one. Its transcription is not
  // among them and can still be read afterwards; without one the target keeps its default phase.
  target.capture_id = std::move(capture->capture_id);
  target.meeting_id = std::move(capture->meeting_id);
  target.output = std::move(*capture->output);
  if (capture->transcription) target.transcription_phase = capture->transcription->phase;
  return target;
}

}  // namespace tarvik::desktop::meetings::transcription
