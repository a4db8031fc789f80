#pragma once
// The two calls the transcription workers make into the notes engine: offer
// a rolling-summary update after a handled chunk (and a final one at the
// end), and start the notes once a capture is transcribed. Each runs the
// starter the notes engine set in the pipeline's seams (pipeline.h), which
// decides and starts its work in the background and returns at once; the
// caller only logs an error. Without a starter (before the install, after
// the shut-down) they do nothing.

#include "base/result.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::store {

Status spawn_rolling_summary_update(meetings::capture::Pipeline& pipeline,
                                    const MeetingCaptureTranscriptionTarget& target, bool final);
Status spawn_notes_generation(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target);

}  // namespace tarvik::desktop::meetings
