/*
 * Fills two of the pipeline's starter seams with closures that hand a capture target on to the
 * rolling-summary worker and the notes worker, so the pipeline starts that work through its seams.
 */
#include "desktop/meetings/workers/workers.h"

#include "desktop/meetings/workers/notes_worker.h"
#include "desktop/meetings/workers/rolling_summary_worker.h"

namespace tarvik::desktop::meetings::workers {

void install_meeting_notes_workers(meetings::capture::Pipeline& pipeline) {
  // The starters live in the pipeline they refer to.
  pipeline.change_seams([&pipeline](meetings::capture::Seams& seams) {
    // The value named final here arrives as the worker's force argument.
    seams.rolling_summary = [&pipeline](const meetings::MeetingCaptureTranscriptionTarget& target, bool final) {
      return spawn_rolling_summary_update(pipeline, target, final);
    };
    seams.notes = [&pipeline](const meetings::MeetingCaptureTranscriptionTarget& target) {
      return spawn_notes_generation(pipeline, target);
    };
  });
}

}  // namespace tarvik::desktop::meetings::workers
