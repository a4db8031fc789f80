#pragma once
// The meeting capture commands the front end calls directly: the transcript
// of a meeting's capture and its repair. The family's state installs the
// live transcription of new recordings and, at exit, stops the transcription
// work and ends a recording still running so that its audio is kept.

#include <vector>

#include "desktop/core/router.h"

namespace tarvik::desktop {

// get_meeting_capture_transcript (meetingId), repair_meeting_capture_transcription
// (meetingId, options); both async.
std::vector<CommandEntry> meeting_capture_commands();
// The commands with their state.
CommandFamily meeting_capture_family();

}  // namespace tarvik::desktop
