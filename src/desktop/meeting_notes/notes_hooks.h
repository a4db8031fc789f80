#pragma once
// The two calls the transcription workers make into the notes engine: offer
// a rolling-summary update after a handled chunk (and a final one at the
// end), and start the notes once a capture is transcribed. Each decides and
// starts its work in the background and returns at once; the caller only
// logs an error. The notes engine installs what they run; until then they
// do nothing.

#include <functional>

#include "base/result.h"
#include "desktop/meeting_records/capture_status.h"

namespace tarvik::desktop::meetings {

using RollingSummaryUpdateStarter = std::function<Status(const MeetingCaptureTranscriptionTarget& target, bool final)>;
using NotesGenerationStarter = std::function<Status(const MeetingCaptureTranscriptionTarget& target)>;

// Replace what runs (an empty function: nothing); safe from any thread.
void set_rolling_summary_update_starter(RollingSummaryUpdateStarter starter);
void set_notes_generation_starter(NotesGenerationStarter starter);

Status spawn_meeting_capture_rolling_summary_update_for_target(const MeetingCaptureTranscriptionTarget& target,
                                                               bool final);
Status spawn_meeting_capture_notes_generation_for_target(const MeetingCaptureTranscriptionTarget& target);

}  // namespace tarvik::desktop::meetings
