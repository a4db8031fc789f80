/*
 * Starts notes work through whichever starters the pipeline's seams hold; an empty starter counts
 * as success.
 */
#include "desktop/meeting_notes/notes_hooks.h"

namespace tarvik::desktop::meetings {

Status spawn_rolling_summary_update(meeting_capture::Pipeline& pipeline,
                                    const MeetingCaptureTranscriptionTarget& target, bool final) {
  // The starter is copied first, so the test and the call use the same function even if the seams
  // change meanwhile.
  const meeting_capture::RollingSummaryUpdateStarter starter = pipeline.seams().rolling_summary;
  return starter ? starter(target, final) : ok();
}

Status spawn_notes_generation(meeting_capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target) {
  const meeting_capture::NotesGenerationStarter starter = pipeline.seams().notes;
  return starter ? starter(target) : ok();
}

}  // namespace tarvik::desktop::meetings
