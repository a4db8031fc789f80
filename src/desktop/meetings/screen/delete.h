#pragma once
// `delete_local_meeting_recording`: an ad-hoc recording leaves the machine
// only after the control plane has deleted its published notes record
// (DELETE "/v2/meetings/records", 8 s); a failed remote step keeps every
// file. A refused id makes no call.

#include <string_view>

#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/meetings/capture/pipeline.h"

namespace tarvik::desktop::meetings::screen {

Status delete_local_meeting_recording(AppState& state, meetings::capture::Pipeline& pipeline,
                                      std::string_view meeting_id);

}  // namespace tarvik::desktop::meetings
