/*
 * Starts the background notes task for a capture and decides beforehand whether one is due. The
 * capture's files settle the question first: a notes file ends the matter with a refreshed status,
 * and an earlier failure may forbid another attempt. Then the capture is claimed in the pipeline's
 * set, "pending" goes to disk and to the registry, and a task is spawned that owns the claim.
 * Inside the task a permit is taken before the notes pipeline runs.
 */
#include "desktop/meetings/workers/notes_worker.h"

#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/notes/notes_retry.h"
#include "desktop/meetings/notes/rolling_summary_model.h"
#include "desktop/meetings/workers/notes_pipeline.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::workers {

namespace log = platform::log;

using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCaptureNotesStatus;
using meetings::MeetingCaptureTranscriptionTarget;

Result<std::optional<MeetingNotesGenerationGuard>> MeetingNotesGenerationGuard::try_acquire(
    meetings::capture::Pipeline& pipeline, std::string capture_id) {
  std::optional<meetings::capture::MeetingCaptureWorkerInProgressGuard> claim =
      TRY(meetings::capture::MeetingCaptureWorkerInProgressGuard::try_acquire(
          pipeline.notes, std::move(capture_id),
          meetings::capture::notes_generation_lock_failure));
  if (!claim) return std::optional<MeetingNotesGenerationGuard>();
  // The guard's constructor is private, so the object is built here by name and then moved into
  // the optional; std::optional could not construct it in place.
  return std::optional<MeetingNotesGenerationGuard>(MeetingNotesGenerationGuard(std::move(*claim)));
}

namespace {

bool is_regular_file(const std::string& path) {
  // The error_code overload does not throw; a path that cannot be examined simply counts as having
  // no file.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// Failures are dropped: the existing notes stand whatever the status says.
void restate_existing_notes_status(meetings::capture::Pipeline& pipeline,
                                   const MeetingCaptureTranscriptionTarget& target) {
  auto existing = meetings::store::existing_notes_for_target(target);
  // The read has three outcomes. No notes leaves the status alone, notes give "completed" with the
  // model recorded in them, and a read error gives "failed" with the error's text and the model
  // configured now.
  if (existing && !*existing) return;
  MeetingCaptureNotesStatus status =
      existing ? meetings::store::notes_status(target, MeetingCaptureNotesPhase::completed, (*existing)->model, std::nullopt,
                                        std::nullopt)
               : meetings::store::notes_status(target, MeetingCaptureNotesPhase::failed, meetings::capture::meeting_notes_model(),
                                        std::nullopt, existing.error().message);
  (void)meetings::store::write_meeting_capture_notes_status(target.output, status);
  (void)meetings::capture::set_notes_status(pipeline, target.meeting_id, std::move(status));
}

// A briefing that is absent, or whose read fails, counts as not recoverable, so the retry rule
// sees the same answer for both.
bool has_recoverable_rolling_summary(const meetings::MeetingCaptureOutput& output) {
  const auto summary = meetings::store::read_meeting_capture_rolling_summary(output);
  return summary && *summary && meetings::notes::summary_has_recoverable_detail(**summary);
}

void run_background_notes(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                          const platform::CancellationToken& stop) {
  // The permit is a local, so it is held across the whole generation and given back when this
  // function returns, while the task still owns the claim.
  Result<platform::Semaphore::Permit> permit = pipeline.notes_permits.acquire(stop);
  if (!permit) {
    log::warn(notes_log_target,
              fmt::format("meeting capture notes generation could not queue: {}", notes_queue_unavailable_text));
    return;
  }
  const auto generated = generate_meeting_capture_notes_target(pipeline, target, stop);
  if (!generated)
    log::warn(notes_log_target, fmt::format("meeting capture notes generation failed: {}", log::error_text(generated.error())));
}

}  // namespace

Status spawn_notes_generation(meetings::capture::Pipeline& pipeline, MeetingCaptureTranscriptionTarget target) {
  // Presence alone decides here, not validity: an unreadable notes file is restated as "failed"
  // and no new run is started over it.
  if (is_regular_file(target.output.notes_path)) {
    restate_existing_notes_status(pipeline, target);
    return ok();
  }
  const std::optional<MeetingCaptureNotesStatus> current = TRY(meetings::store::read_meeting_capture_notes_status(target.output));
  // The briefing is read from disk only when the stored phase is failed, since the comparison
  // before it short-circuits.
  if (current && current->phase == MeetingCaptureNotesPhase::failed &&
      !meetings::notes::background_notes_retry_allowed(*current, has_recoverable_rolling_summary(target.output)))
    return ok();

  // This comes before the claim and the pending status, so a refused transcript leaves both the
  // claim set and the stored status as they were.
  TRY(ensure_transcript_can_make_notes(target));
  std::optional<MeetingNotesGenerationGuard> guard =
      TRY(MeetingNotesGenerationGuard::try_acquire(pipeline, target.capture_id));
  // A capture that is already claimed is no error: the run holding the claim carries on, and its
  // status is not overwritten with "pending".
  if (!guard) return ok();
  MeetingCaptureNotesStatus pending = meetings::store::notes_status(target, MeetingCaptureNotesPhase::pending,
                                                             meetings::capture::meeting_notes_model(), std::nullopt,
                                                             std::nullopt);
  // An error from here on returns before any task is spawned, and the local guard then frees the
  // capture for a later attempt.
  TRY(meetings::store::write_meeting_capture_notes_status(target.output, pending));
  TRY(meetings::capture::set_notes_status(pipeline, target.meeting_id, std::move(pending)));

  // The permit, taken inside the task, is given back before the guard goes.
  pipeline.spawn([guard = std::make_shared<MeetingNotesGenerationGuard>(std::move(*guard)),
                  target = std::move(target)](meetings::capture::Pipeline& owner, const platform::CancellationToken& stop) {
    // The task holds the guard through a shared pointer, so copies of the callable share one
    // claim, which ends with the last of them.
    run_background_notes(owner, target, stop);
  });
  return ok();
}

// Needs a capture whose output is set; the signal is then worked out from that output alone.
Result<meetings::MeetingTranscriptSignal> publication_signal_for_capture(const meetings::MeetingCaptureStatus& status) {
  if (!status.output) return make_error(std::string(publication_output_unavailable_text));
  return meetings::store::publication_signal_for_output(*status.output);
}

}  // namespace tarvik::desktop::meetings::workers
