/*
 * Answers two async commands on a meeting's capture, reading its transcript and repairing its
 * transcription, and ties them to a state object that holds the family's background work. Building
 * that state turns live transcription on, and its shut-down stops the transcription work and then
 * the recording. Both commands take the workspace directory from the application state and pass
 * errors back to the caller as results.
 */
#include "desktop/meeting_capture_commands/commands.h"

#include <optional>
#include <string>

#include "desktop/core/families.h"
#include "desktop/meeting_capture/recorder.h"
#include "desktop/meeting_capture_commands/transcript_query.h"
#include "desktop/meeting_runtime/capture_statuses.h"
#include "desktop/meeting_transcription_passes/transcript_repair.h"
#include "desktop/meeting_transcription_passes/transcription_pass.h"

namespace tarvik::desktop {

namespace {

using meeting_transcription::MeetingCaptureTranscriptionRepairOptions;
using meeting_transcription::MeetingCaptureTranscriptionRepairResult;

// Holds no data: it exists for what its construction and shut-down do to the transcription and
// capture modules.
class MeetingCaptureState : public FamilyState {
 public:
  MeetingCaptureState() { meeting_transcription::install_live_meeting_capture_transcription(); }

  void shut_down() override {
    // Transcription work is told to stop before the recording is ended.
    meeting_transcription::stop_meeting_transcription_work();
    meeting_capture::stop_capture();
  }
};

Result<std::optional<meetings::MeetingCaptureTranscript>> get_meeting_capture_transcript(const CommandContext& context,
                                                                                        std::string meeting_id) {
  // Makes a capture recorded before a restart known to the registry.
  TRY(meeting_runtime::meeting_capture_status_for_meeting_in_workspace(meeting_id, context.state.output_dir()));
  // This lookup gets only the meeting id, without the output directory, so it depends on the
  // status call above having run. That call's value is dropped, but its error ends the command
  // here.
  return meeting_capture_commands::meeting_capture_transcript_for_meeting(meeting_id);
}

Result<MeetingCaptureTranscriptionRepairResult> repair_meeting_capture_transcription(
    const CommandContext& context, std::string meeting_id, std::optional<MeetingCaptureTranscriptionRepairOptions> options) {
  context.family<MeetingCaptureState>();  // the family's work stops with it
  // Absent options are passed on as absent, and the command's own cancel token goes along so that
  // the repair can be given up midway.
  return meeting_transcription::repair_meeting_capture_transcription_for_meeting_in_workspace(
      meeting_id, context.state.output_dir(), options, context.cancel);
}

}  // namespace

// The install step ensures the state instead of leaving that to the first command, because the
// state's construction is what installs live transcription.
CommandFamily meeting_capture_family() {
  return {
      .commands =
          {
              command("get_meeting_capture_transcript", DispatchMode::async, &get_meeting_capture_transcript,
                      arg<std::string>("meetingId")),
              command("repair_meeting_capture_transcription", DispatchMode::async,
                      &repair_meeting_capture_transcription, arg<std::string>("meetingId"),
                      arg<std::optional<MeetingCaptureTranscriptionRepairOptions>>("options")),
          },
      .install = [](FamilyStates& states, AppState&) { states.ensure<MeetingCaptureState>(); },
  };
}

}  // namespace tarvik::desktop
