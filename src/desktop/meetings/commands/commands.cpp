/*
 * Binds the meeting capture commands to the functions that do the work. Each handler fetches the
 * pipeline through its CommandContext and passes it on with the meeting id, so no state is kept
 * here. Three handlers take typed arguments and return a Result, while the repair handler reads
 * its raw JSON itself and builds the reply. The family at the end joins the command table to the
 * registration of the pipeline state, which the handlers need in place before they run.
 */
#include "desktop/meetings/commands/commands.h"

#include <optional>
#include <string>

#include "desktop/meetings/commands/pipeline_state.h"
#include "desktop/meetings/commands/transcript_query.h"
#include "desktop/meetings/processing/generate_notes.h"
#include "desktop/meetings/processing/processing_scheduler.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/transcription/repair_plan.h"
#include "desktop/meetings/transcription/transcript_repair.h"

namespace tarvik::desktop {

namespace {

Result<std::optional<meetings::MeetingCaptureTranscript>> get_meeting_capture_transcript(const CommandContext& context,
                                                                                        std::string meeting_id) {
  // Makes a capture recorded before a restart known to the registry.
  meetings::capture::Pipeline& pipeline = meeting_pipeline(context);
  // Must come before the query below, which gets no output directory and so can't look in the
  // workspace itself. The status is dropped, but an error ends the command here.
  TRY(meetings::runtime::capture_status_in_workspace(pipeline, meeting_id, context.state.output_dir()));
  return meeting_transcript::meeting_capture_transcript_for_meeting(pipeline, meeting_id);
}

Result<meetings::processing::MeetingCaptureProcessingReconcileResult> reconcile_meeting_capture_processing(
    const CommandContext& context, std::string meeting_id) {
  return meetings::processing::reconcile_processing_in_workspace(meeting_pipeline(context), meeting_id,
                                                               context.state.output_dir());
}

// Waits for the notes run; absent or null `force` is false.
Result<meetings::MeetingCaptureNotes> generate_meeting_capture_notes(const CommandContext& context,
                                                                     std::string meeting_id, std::optional<bool> force) {
  return meetings::processing::generate_notes_for_meeting(
      meeting_pipeline(context), meeting_id, context.state.output_dir(), force.value_or(false), context.cancel);
}

// Shared by the table entry and both argument readers, so that the name they are given is the one
// the command is registered under.
constexpr std::string_view repair_command = "repair_meeting_capture_transcription";

// The options have their own reader: their positional form must hold all
// three values.
CommandReply repair_meeting_capture_transcription(const CommandContext& context, const json::Value& args) {
  // Arguments are read in order and the first bad one rejects the call: with both wrong, only the
  // meetingId error is reported, and no repair starts.
  auto meeting_id = json::read_command_argument<std::string>(args, repair_command, "meetingId");
  if (!meeting_id) return {false, rejection_json(meeting_id.error())};
  auto options = meetings::transcription::read_repair_options_argument(args, repair_command);
  if (!options) return {false, rejection_json(options.error())};
  return detail::reply_of(meetings::transcription::repair_transcription_in_workspace(
      meeting_pipeline(context), *meeting_id, context.state.output_dir(), *options, context.cancel));
}

// The arg entries follow the order of the handler's parameters after the context. The repair entry
// is built directly because its handler takes the whole JSON value.
std::vector<CommandEntry> meeting_capture_commands() {
  return {
      command("get_meeting_capture_transcript", DispatchMode::async, &get_meeting_capture_transcript,
              arg<std::string>("meetingId")),
      CommandEntry{std::string(repair_command), DispatchMode::async, &repair_meeting_capture_transcription},
      command("reconcile_meeting_capture_processing", DispatchMode::async, &reconcile_meeting_capture_processing,
              arg<std::string>("meetingId")),
      command("generate_meeting_capture_notes", DispatchMode::async, &generate_meeting_capture_notes,
              arg<std::string>("meetingId"), arg<std::optional<bool>>("force")),
  };
}

}  // namespace

CommandFamily meeting_capture_family() {
  return {meeting_capture_commands(),
          &register_meeting_pipeline};
}

}  // namespace tarvik::desktop
