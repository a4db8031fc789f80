/*
 * Puts two callbacks into the pipeline's seams that hand a transcription target to the
 * rolling-summary and notes spawners. Both keep only a reference to the pipeline, so a copy of
 * either must not be called after the pipeline is destroyed.
 */
#include "desktop/meeting_notes_workers/workers.h"

#include "desktop/meeting_notes_workers/notes_worker.h"
#include "desktop/meeting_notes_workers/rolling_summary_worker.h"

namespace tarvik::desktop::meeting_notes_workers {

void install_meeting_notes_workers(meeting_capture::Pipeline& pipeline) {
  // The starters live in the pipeline they refer to.
  pipeline.change_seams([&pipeline](meeting_capture::Seams& seams) {
    seams.rolling_summary = [&pipeline](const meetings::MeetingCaptureTranscriptionTarget& target, bool final) {
      return spawn_rolling_summary_update(pipeline, target, final);
    };
    seams.notes = [&pipeline](const meetings::MeetingCaptureTranscriptionTarget& target) {
      return spawn_notes_generation(pipeline, target);
    };
  });
}

}  // namespace tarvik::desktop::meeting_notes_workers
