#pragma once
// The meeting capture commands the front end calls directly: the transcript
// of a meeting's capture and its repair, the reconcile that starts the
// processing step due, and the notes made on demand. Its state is the
// meeting pipeline's (pipeline_state.h).

#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop {

// get_meeting_capture_transcript (meetingId), repair_meeting_capture_transcription
// (meetingId, options), reconcile_meeting_capture_processing (meetingId),
// generate_meeting_capture_notes (meetingId, force); all async. With their
// state.
CommandFamily meeting_capture_family();

}  // namespace tarvik::desktop
