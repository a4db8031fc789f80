#pragma once
// The recording-window rule: whether a request to change a meeting's
// recording is allowed, the refusal's wording, and the row after an accepted
// change. Recording may start, resume or restart only while the row says
// recording is available (from five minutes before the start until the end),
// and each action must fit the row's current recording state.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/meeting.h"

namespace tarvik::desktop::meetings {

struct MeetingRecordingRuleViolation {
  enum class Kind { action_state_mismatch, outside_recording_window, invalid_for_current_state };

  Kind kind = Kind::outside_recording_window;
  MeetingRecordingAction action = MeetingRecordingAction::start;
  // The requested state for a mismatch, the row's current state when the
  // action does not fit it; unused outside the window.
  MeetingRecordingState state = MeetingRecordingState::idle;

  // The text shown to the user.
  std::string text() const;
  bool operator==(const MeetingRecordingRuleViolation&) const = default;
};

// The result of a successful capture change; no capture when nothing was
// done (a request for idle).
struct MeetingRecordingMutation {
  std::optional<MeetingCaptureStatus> capture;
  MeetingRecordingState recording_state = MeetingRecordingState::idle;
};

// "Start", "Recording": the names the rule texts use.
std::string_view variant_name(MeetingRecordingAction action);
std::string_view variant_name(MeetingRecordingState state);

// None when the request is allowed, else why not. Without an action the
// requested state stands for one: recording for start, paused for pause,
// ended for end; idle is always allowed.
std::optional<MeetingRecordingRuleViolation> ensure_recording_request_authorized(
    const Meeting& meeting, MeetingRecordingState requested, std::optional<MeetingRecordingAction> action);

void apply_recording_mutation_to_meeting(Meeting& meeting, MeetingRecordingMutation mutation);

// The row's status sentence.
std::string_view summary_for_source_state(MeetingStatus status);

}  // namespace tarvik::desktop::meetings
