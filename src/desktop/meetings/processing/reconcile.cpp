/*
 * Carries out one reconcile: it reads the capture's status, gathers the facts the step rules ask
 * for, starts the step they name and reads the status again. The staleness and retry answers come
 * from the ledger and the rolling summary on disk, so they are worked out here and handed to the
 * rules as plain flags. Since a call starts one step at most, a capture with neither transcript
 * nor notes needs a later call, after the transcription has completed, to get its notes started.
 */
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/notes/notes_retry.h"
#include "desktop/meetings/notes/rolling_summary_model.h"
#include "desktop/meetings/workers/notes_worker.h"
#include "desktop/meetings/processing/processing_scheduler.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/transcription/transcription_status.h"
#include "desktop/meetings/transcription/transcription_pass.h"

namespace tarvik::desktop::meetings::processing {

namespace {

using meetings::MeetingCaptureNotesPhase;
using meetings::store::MeetingCaptureProcessingStage;
using meetings::MeetingCaptureStatus;
using meetings::MeetingCaptureTranscriptionPhase;

// A briefing that cannot be read holds nothing to recover; not reported.
bool rolling_summary_has_recoverable_detail(const MeetingCaptureStatus& status) {
  // Without an output there is nowhere to read a summary from, which counts as nothing to recover.
  if (!status.output) return false;
  const auto summary = meetings::store::read_meeting_capture_rolling_summary(*status.output);
  return summary && *summary && meetings::notes::summary_has_recoverable_detail(**summary);
}

// The phase is tested first, so the ledger is read just for a stage that claims to be running. A
// finished or failed transcription is not stale however old its `updated_at` is.
bool transcription_stale(const MeetingCaptureStatus& status, Timestamp now) {
  const auto& transcription = status.transcription;
  if (!transcription || (transcription->phase != MeetingCaptureTranscriptionPhase::pending &&
                         transcription->phase != MeetingCaptureTranscriptionPhase::transcribing))
    return false;
  return meeting_capture_stage_is_stale(status.output, MeetingCaptureProcessingStage::transcription,
                                        transcription->updated_at, transcription_fallback_stale_age, now);
}

// The same test for the notes stage, with its own lease and the shorter fallback of 600 s against
// 1800 s for transcription.
bool notes_stale(const MeetingCaptureStatus& status, Timestamp now) {
  const auto& notes = status.notes;
  if (!notes || (notes->phase != MeetingCaptureNotesPhase::pending &&
                 notes->phase != MeetingCaptureNotesPhase::generating))
    return false;
  return meeting_capture_stage_is_stale(status.output, MeetingCaptureProcessingStage::final_notes, notes->updated_at,
                                        notes_fallback_stale_age, now);
}

Status start_step(meetings::capture::Pipeline& pipeline, MeetingCaptureProcessingStep step, std::string_view meeting_id) {
  switch (step) {
    case MeetingCaptureProcessingStep::transcription:
      return meetings::transcription::spawn_meeting_capture_transcription(pipeline, meeting_id);
    case MeetingCaptureProcessingStep::notes: {
      // The notes worker takes a whole target where the transcription one takes the meeting id. If
      // the target is refused, the error is returned before anything is spawned.
      auto target = TRY(meetings::transcription::transcription_target_for_meeting(pipeline, meeting_id));
      return meetings::workers::spawn_notes_generation(pipeline, std::move(target));
    }
  }
  return ok();
}

}  // namespace

bool meeting_capture_notes_retry_allowed(const MeetingCaptureStatus& status) {
  if (!status.notes) return false;
  // The summary is read before the call, so it costs a read whatever phase the notes are in.
  return meetings::notes::background_notes_retry_allowed(*status.notes, rolling_summary_has_recoverable_detail(status));
}

Result<MeetingCaptureProcessingReconcileResult> reconcile_processing_for_meeting(meetings::capture::Pipeline& pipeline,
                                                                                 std::string_view meeting_id) {
  const std::optional<MeetingCaptureStatus> status =
      TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id));
  // A meeting without a capture is a normal answer with a null status and no steps, not an error.
  if (!status) return MeetingCaptureProcessingReconcileResult::make(meeting_id, std::nullopt);
  auto result = MeetingCaptureProcessingReconcileResult::make(meeting_id, status);

  // One reading of the clock serves both stages, so they are judged at the same instant.
  const Timestamp now = now_utc();
  const std::optional<MeetingCaptureProcessingStep> step = next_meeting_capture_processing_step(
      *status, meeting_capture_notes_retry_allowed(*status), transcription_stale(*status, now),
      notes_stale(*status, now));
  if (!step) return result;
  // A failed start ends the call with its error, so a step is listed as started only once its
  // worker has accepted it.
  TRY(start_step(pipeline, *step, meeting_id));
  result.started_steps.push_back(*step);
  // What the start has just recorded, such as a "pending" notes status.
  result.status = TRY(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id));
  return result;
}

Result<MeetingCaptureProcessingReconcileResult> reconcile_processing_in_workspace(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id, const std::filesystem::path& workspace) {
  // The status this returns is dropped, as the call matters for registering the capture. The
  // reconcile below looks the meeting up in the registry and would otherwise not find a capture
  // known just from disk.
  TRY(meetings::runtime::capture_status_in_workspace(pipeline, meeting_id, workspace));
  return reconcile_processing_for_meeting(pipeline, meeting_id);
}

}  // namespace tarvik::desktop::meetings::processing
