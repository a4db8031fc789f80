#pragma once
// The Meetings family: `list_meetings`, `update_meeting_recording_state`,
// `start_ad_hoc_meeting_recording`, `open_microphone_privacy_settings` and
// `delete_local_meeting_recording`, every one an async body.

#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop::meetings::screen {

// The commands with the meeting pipeline's state (pipeline_state.h).
CommandFamily meetings_family();

}  // namespace tarvik::desktop::meetings
