/*
 * Carries out the recording commands: it checks a request against the state it names, finds the
 * meeting's row, drives the capture pipeline and gives back the row with its new state. A request
 * is a state with an optional action; without an action, the state decides what is done. The inner
 * functions return plain errors, and the two public commands turn them into the structured command
 * error on the way out. The checks come first, so a refused request does not get as far as
 * apply_recording_action.
 */
#include "desktop/meetings/screen/recording.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/processing/processing_scheduler.h"
#include "desktop/meetings/screen/load_state.h"
#include "desktop/meetings/screen/local_rows.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meetings::screen {

namespace {

using Action = MeetingRecordingAction;
using State = MeetingRecordingState;

// Start, resume and restart share the default, as all three leave the meeting recording. No action
// leads to idle, so idle requested together with an action is a mismatch.
State required_state(Action action) {
  switch (action) {
    case Action::pause: return State::paused;
    case Action::end: return State::ended;
    default: return State::recording;
  }
}

// The action a request without one stands for; none for idle.
std::optional<Action> effective_action(State requested, std::optional<Action> action) {
  // A given action wins without a look at the state; the callers rule out a pair that does not fit
  // before they act on the result.
  if (action) return action;
  switch (requested) {
    case State::recording: return Action::start;
    case State::paused: return Action::pause;
    case State::ended: return Action::end;
    case State::idle: return std::nullopt;
  }
  return std::nullopt;
}

MeetingRecordingMutation mutation_of(MeetingCaptureStatus status) {
  // Read before the status is moved into the result; afterwards there would be nothing left to
  // read it from.
  const State state = recording_state_for_capture(status);
  return {std::move(status), state};
}

Result<MeetingRecordingMutation> end_recording(meetings::capture::Pipeline& pipeline, std::string_view meeting_id) {
  MeetingCaptureStatus ended = TRY(meetings::capture::end_meeting_capture_for_meeting(pipeline, meeting_id));
  // Only a capture that has come to rest with an output has something to process. The reconcile
  // may know a newer status, which then replaces the one from the end; if it gives none, the end's
  // own status stands. A failed reconcile makes the whole end report that failure.
  if (ended.phase == MeetingCapturePhase::idle && ended.output) {
    auto reconciled = TRY(meetings::processing::reconcile_processing_for_meeting(pipeline, meeting_id));
    if (reconciled.status) ended = std::move(*reconciled.status);
  }
  return mutation_of(std::move(ended));
}

Result<MeetingRecordingMutation> start_recording(meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                                 const std::filesystem::path& output_dir) {
  return mutation_of(TRY(meetings::capture::start_capture_in_workspace(pipeline, meeting_id, output_dir)));
}

// The row to act on: the local recording's, else the listing's.
Result<Meeting> row_for_request(AppState& state, meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                State requested, std::optional<Action> action, const LocalNow& now,
                                const MeetingsListSettings& settings) {
  // Idle without an action has no effective action, so the local lookup is passed over and the
  // listing alone answers.
  if (const std::optional<Action> lookup = effective_action(requested, action)) {
    std::optional<Meeting> local =
        TRY(meeting_for_local_recording_action(pipeline, state.output_dir(), meeting_id, lookup, now));
    // A local recording found here spares the making of the full listing.
    if (local) return std::move(*local);
  }
  MeetingListResponse listing = TRY(list_meetings_for_state(state, pipeline, now, settings));
  for (Meeting& row : listing.meetings)
    if (row.id == meeting_id) return std::move(row);
  return make_error("Meeting not found.");
}

Result<Meeting> update_recording(AppState& state, meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                 State requested,
                                 std::optional<Action> action, const LocalNow& now,
                                 const MeetingsListSettings& settings) {
  // Tested before the lookup, so that a contradictory request costs neither a lookup nor a
  // listing.
  if (auto mismatch = recording_action_mismatch(requested, action)) return make_error(mismatch->text());
  Meeting row = TRY(row_for_request(state, pipeline, meeting_id, requested, action, now, settings));
  // A recording its recorder's failure ended has nothing left to end.
  if (row.recording_state == State::ended && row.capture && row.capture->phase == MeetingCapturePhase::idle &&
      row.capture->output && row.capture->microphone.last_error && effective_action(requested, action) == Action::end)
    return row;
  // Judged on the row as it stands before the change, and therefore ahead of
  // apply_recording_action.
  if (auto violation = ensure_recording_request_authorized(row, requested, action))
    return make_error(violation->text());
  // A mismatch is all this refuses, and it was ruled out at the top, so the call passes here.
  TRY(ensure_microphone_permission(requested, action));
  MeetingRecordingMutation mutation =
      TRY(apply_recording_action(pipeline, meeting_id, requested, action, state.output_dir()));
  // An ad-hoc recording yields a row of its own from the mutation, which replaces the one looked
  // up. For other meetings the mutation is then moved into the row, so this has to come first.
  if (auto ad_hoc = meeting_from_ad_hoc_recording_mutation(mutation, now)) return std::move(*ad_hoc);
  apply_recording_mutation_to_meeting(row, std::move(mutation));
  return row;
}

// The ad-hoc start task's answer inside the task's own, so that a lost task
// is told apart from the start's failure.
struct StartOutcome {
  Result<MeetingRecordingMutation> started;
};

Result<Meeting> start_ad_hoc(AppState& state, meetings::capture::Pipeline& pipeline, const LocalNow& now) {
  connectors::google::GoogleConnectionsStatus status = TRY(load_google_status(state));
  if (calendar_tile_state(status) != connectors::google::GoogleConnectionTileState::connected)
    return make_error("Connect Google Calendar before starting an on-the-fly recording.");
  const std::string meeting_id = new_ad_hoc_meeting_id(now);
  // Joined before it returns: the pipeline outlives the task.
  auto task = platform::spawn_blocking([&pipeline, meeting_id, output = state.output_dir()] {
    // The start's result is wrapped, not returned bare, which leaves two layers to open below: the
    // join's error says the task was lost, and `started` holds what the start itself said.
    return StartOutcome{apply_recording_action(pipeline, meeting_id, State::recording, Action::start, output)};
  });
  auto joined = task.join();
  if (!joined) return make_error(fmt::format("local recording start task failed: {}", joined.error().message));
  MeetingRecordingMutation mutation = TRY(std::move(joined->started));
  constexpr std::string_view not_started = "Meeting audio capture could not start.";
  // A mutation can come back without a capture, as apply_recording_action's idle results do, and a
  // row cannot be built from that.
  if (!mutation.capture) return make_error(std::string(not_started));
  auto row = meeting_from_ad_hoc_capture_status(std::move(*mutation.capture), mutation.recording_state, now);
  if (!row) return make_error(std::string(not_started));
  return std::move(*row);
}

// Passes a success through untouched. From a failure only the message is kept, and the error is
// built anew around it.
template <class T>
Result<T> as_command_error(Result<T> result) {
  if (result) return result;
  return meeting_command_error(std::move(result).error().message);
}

}  // namespace

json::RecordSchema MeetingCommandError::json_schema() {
  return json::record<MeetingCommandError>("MeetingCommandError")
      .field("code", &MeetingCommandError::code)
      .field("message", &MeetingCommandError::message);
}

Error meeting_command_error(std::string message) {
  // The message goes into the error twice, as its plain text and inside the JSON record, so it is
  // moved only at the second use. "Meeting not found." gives
  // {"code":"unexpected","message":"Meeting not found."}.
  Error error = make_error(message);
  error.structured_json = json::to_string(MeetingCommandError{"unexpected", std::move(message)});
  return error;
}

std::optional<MeetingRecordingRuleViolation> recording_action_mismatch(State requested, std::optional<Action> action) {
  // A request without an action cannot mismatch. Resume with recording fits, as required_state
  // gives recording for it; pause with ended does not, as pause requires paused.
  if (!action || required_state(*action) == requested) return std::nullopt;
  return MeetingRecordingRuleViolation{MeetingRecordingRuleViolation::Kind::action_state_mismatch, *action, requested};
}

Status ensure_microphone_permission(State requested, std::optional<Action> action) {
  if (auto mismatch = recording_action_mismatch(requested, action)) return meeting_command_error(mismatch->text());
  return ok();
}

Result<MeetingRecordingMutation> apply_recording_action(meetings::capture::Pipeline& pipeline,
                                                        std::string_view meeting_id, State requested,
                                                        std::optional<Action> action,
                                                        const std::filesystem::path& output_dir) {
  if (auto mismatch = recording_action_mismatch(requested, action)) return make_error(mismatch->text());
  // Idle without an action falls back to start here just to reach the idle test in that case,
  // which returns before a capture is started. Idle with an action was already refused as a
  // mismatch.
  switch (effective_action(requested, action).value_or(Action::start)) {
    case Action::start:
    case Action::resume:
      if (!action && requested == State::idle) return MeetingRecordingMutation{std::nullopt, State::idle};
      return start_recording(pipeline, meeting_id, output_dir);
    case Action::pause:
      return mutation_of(TRY(meetings::capture::pause_meeting_capture_for_meeting(pipeline, meeting_id)));
    case Action::end: return end_recording(pipeline, meeting_id);
    case Action::restart:
      (void)end_recording(pipeline, meeting_id);  // whatever the end says, a new capture starts
      return start_recording(pipeline, meeting_id, output_dir);
  }
  return MeetingRecordingMutation{std::nullopt, State::idle};
}

Result<Meeting> update_meeting_recording_state(AppState& state, meetings::capture::Pipeline& pipeline,
                                               std::string_view meeting_id, State requested,
                                               std::optional<Action> action, const LocalNow& now,
                                               const MeetingsListSettings& settings) {
  // The one way out of update_recording, so its steps can return plain errors and callers still
  // get the structured record.
  return as_command_error(update_recording(state, pipeline, meeting_id, requested, action, now, settings));
}

Result<Meeting> start_ad_hoc_meeting_recording(AppState& state, meetings::capture::Pipeline& pipeline,
                                               const LocalNow& now) {
  return as_command_error(start_ad_hoc(state, pipeline, now));
}

}  // namespace tarvik::desktop::meetings
