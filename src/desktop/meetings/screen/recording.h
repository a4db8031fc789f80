#pragma once
// The recording commands: `update_meeting_recording_state` acts on a row
// (its local recording found first, else the row of a full listing) under
// the recording-window rule; `start_ad_hoc_meeting_recording` starts an
// on-the-fly recording once Calendar is connected. Both reject with the
// record {"code":"unexpected","message":...}. An end hands the capture to
// background processing at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "desktop/meetings/records/calendar_projection.h"
#include "desktop/meetings/records/meeting.h"
#include "desktop/meetings/records/recording.h"
#include "desktop/meetings/screen/list.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::screen {

inline constexpr std::string_view microphone_settings_text =
    "Microphone privacy settings can only be opened automatically on macOS.";

struct MeetingCommandError {
  std::string code;
  std::string message;
  static json::RecordSchema json_schema();
};

// An error whose rejection is the record with code "unexpected".
Error meeting_command_error(std::string message);

// The mismatch of an action and the state it requests; none when they fit.
std::optional<MeetingRecordingRuleViolation> recording_action_mismatch(MeetingRecordingState requested,
                                                                      std::optional<MeetingRecordingAction> action);

// Refuses only an action whose requested state differs; this platform asks
// the system for nothing.
Status ensure_microphone_permission(MeetingRecordingState requested, std::optional<MeetingRecordingAction> action);

// Drives the capture runtime: start (or resume), pause, end (then the
// processing reconcile), restart (end, then start); nothing for idle.
Result<MeetingRecordingMutation> apply_recording_action(meetings::capture::Pipeline& pipeline,
                                                        std::string_view meeting_id, MeetingRecordingState requested,
                                                        std::optional<MeetingRecordingAction> action,
                                                        const std::filesystem::path& output_dir);

Result<Meeting> update_meeting_recording_state(AppState& state, meetings::capture::Pipeline& pipeline,
                                               std::string_view meeting_id, MeetingRecordingState requested,
                                               std::optional<MeetingRecordingAction> action, const LocalNow& now,
                                               const MeetingsListSettings& settings);
Result<Meeting> start_ad_hoc_meeting_recording(AppState& state, meetings::capture::Pipeline& pipeline,
                                               const LocalNow& now);

}  // namespace tarvik::desktop::meetings
