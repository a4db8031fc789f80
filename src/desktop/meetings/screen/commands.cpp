/*
 * Ties the names of the Meetings screen's commands to typed handlers. Each handler takes the
 * command context and the decoded arguments, and all but the microphone one pass the app state and
 * the meeting pipeline on to the list, recording or delete code. The family carries
 * register_meeting_pipeline beside the table, for the pipeline that the handlers fetch with
 * meeting_pipeline.
 */
#include "desktop/meetings/screen/commands.h"

#include <optional>
#include <string>

#include "desktop/meetings/commands/pipeline_state.h"
#include "desktop/meetings/screen/delete.h"
#include "desktop/meetings/screen/list.h"
#include "desktop/meetings/screen/recording.h"

namespace tarvik::desktop::meetings::screen {

namespace {

Result<json::RawValue> list(const CommandContext& context) {
  return list_meetings_answer(context.state, meeting_pipeline(context));
}

Result<Meeting> update_recording(const CommandContext& context, std::string meeting_id,
                                 MeetingRecordingState requested, std::optional<MeetingRecordingAction> action) {
  // The current time and the list settings are supplied here, so the called code receives them as
  // arguments.
  return update_meeting_recording_state(context.state, meeting_pipeline(context), meeting_id, requested, action,
                                        LocalNow::current(), default_meetings_list_settings());
}

Result<Meeting> start_ad_hoc(const CommandContext& context) {
  return start_ad_hoc_meeting_recording(context.state, meeting_pipeline(context), LocalNow::current());
}

// Opens nothing: the text reaches the caller as the command's error.
Status open_microphone_settings(const CommandContext&) { return make_error(std::string(microphone_settings_text)); }

Status delete_recording(const CommandContext& context, std::string meeting_id) {
  return delete_local_meeting_recording(context.state, meeting_pipeline(context), meeting_id);
}

std::vector<CommandEntry> meetings_commands() {
  // The args stand in the order of the handler's parameters after the context; change both
  // together.
  return {
      command("list_meetings", DispatchMode::async, &list),
      command("update_meeting_recording_state", DispatchMode::async, &update_recording,
              arg<std::string>("meetingId"), arg<MeetingRecordingState>("recordingState"),
              arg<std::optional<MeetingRecordingAction>>("recordingAction")),
      command("start_ad_hoc_meeting_recording", DispatchMode::async, &start_ad_hoc),
      command("open_microphone_privacy_settings", DispatchMode::async, &open_microphone_settings),
      command("delete_local_meeting_recording", DispatchMode::async, &delete_recording, arg<std::string>("meetingId")),
  };
}

}  // namespace

CommandFamily meetings_family() { return {meetings_commands(), &register_meeting_pipeline}; }

}  // namespace tarvik::desktop::meetings
