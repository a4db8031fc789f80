/*
 * Passes a transcription target to whichever starter the pipeline's seams hold at the moment of
 * the call.
 */
#include "desktop/meetings/store/notes_hooks.h"

namespace tarvik::desktop::meetings::store {

Status spawn_rolling_summary_update(meetings::capture::Pipeline& pipeline,
                                    const MeetingCaptureTranscriptionTarget& target, bool final) {
  // The local copy makes the test and the call use one value, even if the seams change in between.
  const meetings::capture::RollingSummaryUpdateStarter starter = pipeline.seams().rolling_summary;
  return starter ? starter(target, final) : ok();
}

Status spawn_notes_generation(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target) {
  const meetings::capture::NotesGenerationStarter starter = pipeline.seams().notes;
  return starter ? starter(target) : ok();
}

}  // namespace tarvik::desktop::meetings
