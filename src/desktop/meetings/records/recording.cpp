/*
 * Decides whether a requested recording change is allowed and writes an accepted change into the
 * meeting's row. ensure_recording_request_authorized() only reads the row and returns a violation
 * or nothing, while apply_recording_mutation_to_meeting() changes the row without checking again,
 * so the check belongs before it. The two are linked through recording_available and
 * recording_state: what the second stores is what the first tests on the next request.
 */
#include "desktop/meetings/records/recording.h"

#include <fmt/format.h>

namespace tarvik::desktop::meetings {

namespace {

using Violation = MeetingRecordingRuleViolation;
using Action = MeetingRecordingAction;
using State = MeetingRecordingState;

State state_requested_by(Action action) {
  switch (action) {
    case Action::pause:
      return State::paused;
    case Action::end:
      return State::ended;
    // Start, resume and restart all lead to a running recording, so they share the default.
    default:
      return State::recording;
  }
}

bool opens_recording(Action action) {
  return action == Action::start || action == Action::resume || action == Action::restart;
}

// Ended appears in no case, so no action is accepted once a recording has ended. Restart and end
// take a running or a paused recording; pause takes only a running one, so pausing twice is
// refused.
bool fits_current_state(Action action, State current) {
  switch (action) {
    case Action::start:
      return current == State::idle;
    case Action::pause:
      return current == State::recording;
    case Action::resume:
      return current == State::paused;
    case Action::restart:
    case Action::end:
      return current == State::recording || current == State::paused;
  }
  return false;
}

std::optional<Violation> check_action(const Meeting& meeting, Action action) {
  // recording_available is optional, and an unset value counts as not available. Pause and end
  // skip this test, so a recording can still be stopped after the window has closed. Since the
  // window is tested first, a start that fails both tests reports the window.
  if (opens_recording(action) && meeting.recording_available != true)
    return Violation{Violation::Kind::outside_recording_window, action, State::idle};
  if (!fits_current_state(action, meeting.recording_state))
    return Violation{Violation::Kind::invalid_for_current_state, action, meeting.recording_state};
  return std::nullopt;
}

}  // namespace

std::string_view variant_name(Action action) {
  switch (action) {
    case Action::start:
      return "Start";
    case Action::pause:
      return "Pause";
    case Action::resume:
      return "Resume";
    case Action::restart:
      return "Restart";
    case Action::end:
      return "End";
  }
  // Reached only for a value outside the enumerators.
  return "Start";
}

std::string_view variant_name(State state) {
  switch (state) {
    case State::idle:
      return "Idle";
    case State::recording:
      return "Recording";
    case State::paused:
      return "Paused";
    case State::ended:
      return "Ended";
  }
  return "Idle";
}

std::string Violation::text() const {
  switch (kind) {
    case Kind::action_state_mismatch:
      return fmt::format("Recording action {} cannot request recording state {}.", variant_name(action),
                         variant_name(state));
    case Kind::outside_recording_window:
      return "Recording is only available from five minutes before a scheduled meeting until the meeting ends.";
    case Kind::invalid_for_current_state:
      return fmt::format("Recording action {} is not valid while meeting recording state is {}.", variant_name(action),
                         variant_name(state));
  }
  return {};
}

std::optional<Violation> ensure_recording_request_authorized(const Meeting& meeting, State requested,
                                                             std::optional<Action> action) {
  if (action) {
    // An explicit action must agree with the requested state before the row is consulted: pause
    // sent with recording is a mismatch whatever the row holds. No action maps to idle, so any
    // action sent with idle is refused here.
    if (state_requested_by(*action) != requested)
      return Violation{Violation::Kind::action_state_mismatch, *action, requested};
    return check_action(meeting, *action);
  }
  switch (requested) {
    case State::idle:
      return std::nullopt;
    case State::recording:
      // Without an action, recording means start and never resume. On a paused row inside the
      // window it is therefore refused as invalid for the current state; resuming needs the
      // explicit action.
      return check_action(meeting, Action::start);
    case State::paused:
      return check_action(meeting, Action::pause);
    case State::ended:
      return check_action(meeting, Action::end);
  }
  return std::nullopt;
}

void apply_recording_mutation_to_meeting(Meeting& meeting, MeetingRecordingMutation mutation) {
  meeting.recording_state = mutation.recording_state;
  // Only the capture is moved out of the mutation, so its recording_state can still be read by the
  // switch.
  meeting.capture = std::move(mutation.capture);
  switch (mutation.recording_state) {
    case State::recording:
    // A paused recording keeps the status and sentence of a running one; recording_state alone
    // tells them apart.
    case State::paused:
      meeting.status = MeetingStatus::recording;
      meeting.source_state = MeetingSourceState::partial;
      meeting.summary = summary_for_source_state(MeetingStatus::recording);
      // Keeps the window open for the row while a capture is under way, so a later resume or
      // restart passes check_action().
      meeting.recording_available = true;
      break;
    case State::ended:
      meeting.status = MeetingStatus::processing;
      meeting.source_state = MeetingSourceState::processing;
      meeting.summary = summary_for_source_state(MeetingStatus::processing);
      meeting.is_happening_now.reset();
      // An unset value reads as not available, so a later start, resume or restart is refused as
      // outside the window.
      meeting.recording_available.reset();
      break;
    case State::idle:
      break;
  }
}

// The sentences are string literals, so the returned views stay valid for the whole run.
std::string_view summary_for_source_state(MeetingStatus status) {
  switch (status) {
    case MeetingStatus::upcoming:
      return "Google Calendar event. Start recording when the meeting begins.";
    case MeetingStatus::recording:
      return "Tarvik is capturing this meeting.";
    case MeetingStatus::processing:
      return "Tarvik is processing the captured meeting.";
    case MeetingStatus::completed:
      return "Tarvik captured this meeting.";
    case MeetingStatus::missed:
      return "This Google Calendar event has passed. No Tarvik capture is available yet.";
  }
  return {};
}

}  // namespace tarvik::desktop::meetings
