/*
 * Checks the two steps of a recording request: deciding whether it is allowed for a meeting row,
 * and applying its outcome to that row. The first is a table over current state, availability,
 * requested state and optional action, compared by the refusal text. The second applies three
 * mutations in turn to the same row, so each stage starts from what the previous one left behind.
 */
#include "desktop/meetings/records/recording.h"

#include <gtest/gtest.h>

namespace tarvik::desktop::meetings {
namespace {

using Action = MeetingRecordingAction;
using State = MeetingRecordingState;

// One text serves every refusal for lack of availability, whether the flag is false or absent.
constexpr const char* window_text =
    "Recording is only available from five minutes before a scheduled meeting until the meeting ends.";

// Only the two members that the cases vary are set; the others keep their defaults.
Meeting row(State current, std::optional<bool> available) {
  Meeting m;
  m.recording_state = current;
  m.recording_available = available;
  return m;
}

TEST(EnsureRecordingRequestAuthorized, FollowsTheWindowAndTheCurrentState) {
  struct Case {
    State current;
    std::optional<bool> available;
    State requested;
    std::optional<Action> action;
    const char* refusal;  // nullptr: allowed
  };
  // In the first two cases the action does not fit the requested state, and that is refused
  // although the meeting is available. Start, resume and restart need availability to be true, so
  // an absent value blocks them just as false does. Pause and end work without it, which lets a
  // running recording be stopped after the window has closed. Without an action, a request for
  // recording counts as Start even from paused, where Resume would have been valid; a request for
  // idle passes even with availability false.
  const Case cases[] = {
      {State::idle, true, State::paused, Action::start,
       "Recording action Start cannot request recording state Paused."},
      {State::recording, true, State::recording, Action::end,
       "Recording action End cannot request recording state Recording."},
      {State::idle, std::nullopt, State::recording, Action::start, window_text},
      {State::idle, false, State::recording, Action::start, window_text},
      {State::paused, std::nullopt, State::recording, Action::resume, window_text},
      {State::recording, std::nullopt, State::recording, Action::restart, window_text},
      {State::idle, true, State::recording, Action::start, nullptr},
      {State::recording, std::nullopt, State::paused, Action::pause, nullptr},
      {State::paused, std::nullopt, State::ended, Action::end, nullptr},
      {State::recording, true, State::recording, Action::resume,
       "Recording action Resume is not valid while meeting recording state is Recording."},
      {State::paused, true, State::recording, Action::resume, nullptr},
      {State::paused, true, State::recording, Action::restart, nullptr},
      {State::ended, true, State::recording, Action::restart,
       "Recording action Restart is not valid while meeting recording state is Ended."},
      {State::idle, std::nullopt, State::paused, Action::pause,
       "Recording action Pause is not valid while meeting recording state is Idle."},
      {State::idle, std::nullopt, State::ended, Action::end,
       "Recording action End is not valid while meeting recording state is Idle."},
      // Without an action the requested state stands for one.
      {State::paused, true, State::recording, std::nullopt,
       "Recording action Start is not valid while meeting recording state is Paused."},
      {State::idle, std::nullopt, State::recording, std::nullopt, window_text},
      {State::idle, true, State::recording, std::nullopt, nullptr},
      {State::paused, std::nullopt, State::paused, std::nullopt,
       "Recording action Pause is not valid while meeting recording state is Paused."},
      {State::paused, std::nullopt, State::ended, std::nullopt, nullptr},
      {State::ended, std::nullopt, State::idle, std::nullopt, nullptr},
      {State::recording, false, State::idle, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const auto violation = ensure_recording_request_authorized(row(c.current, c.available), c.requested, c.action);
    const std::string label = std::string(variant_name(c.current)) + " -> " + std::string(variant_name(c.requested)) +
                              " with " + (c.action ? std::string(variant_name(*c.action)) : "no action");
    // The streamed message is evaluated only when the expectation fails, which is when violation
    // holds a value, so reading its text there is valid.
    if (c.refusal == nullptr)
      EXPECT_FALSE(violation) << label << ": " << violation->text();
    else
      EXPECT_EQ(violation ? violation->text() : "allowed", c.refusal) << label;
  }
}

TEST(ApplyRecordingMutation, SetsTheRowsStatesAndFlags) {
  // Availability starts out absent, so the true found after the first mutation must have been set
  // by it.
  Meeting m = row(State::idle, std::nullopt);
  m.is_happening_now = true;
  auto capture = MeetingCaptureStatus::idle_for("m", "p", "t");
  capture.capture_id = "cap-1";
  capture.phase = MeetingCapturePhase::recording;

  // A paused recording still counts as being captured: the row shows the recording status and a
  // partial source, and keeps is_happening_now.
  apply_recording_mutation_to_meeting(m, {capture, State::paused});
  EXPECT_EQ(m.status, MeetingStatus::recording);
  EXPECT_EQ(m.source_state, MeetingSourceState::partial);
  EXPECT_EQ(m.summary, "Tarvik is capturing this meeting.");
  EXPECT_EQ(m.recording_available, true);
  EXPECT_EQ(m.is_happening_now, true);
  EXPECT_EQ(m.capture->capture_id, "cap-1");

  capture.phase = MeetingCapturePhase::ending;
  // Ending moves the row on to processing and takes over the capture with its new phase.
  apply_recording_mutation_to_meeting(m, {capture, State::ended});
  EXPECT_EQ(m.status, MeetingStatus::processing);
  EXPECT_EQ(m.source_state, MeetingSourceState::processing);
  EXPECT_EQ(m.summary, "Tarvik is processing the captured meeting.");
  EXPECT_EQ(m.capture->phase, MeetingCapturePhase::ending);
  // Both flags were true after the first mutation, so their absence from the JSON shows that
  // ending drops them.
  const std::string text = json::to_string(m);
  EXPECT_EQ(text.find("is_happening_now"), std::string::npos);
  EXPECT_EQ(text.find("recording_available"), std::string::npos);

  // Idle only records the state and the capture.
  const Meeting before = m;
  // The row still has the processing status and summary from the previous step, so an idle
  // mutation that reset them would be noticed. The new capture carries t2 as its update time,
  // which shows that the old one was replaced.
  apply_recording_mutation_to_meeting(m, {MeetingCaptureStatus::idle_for("m", "p", "t2"), State::idle});
  EXPECT_EQ(m.recording_state, State::idle);
  EXPECT_EQ(m.capture->updated_at, "t2");
  EXPECT_EQ(m.status, before.status);
  EXPECT_EQ(m.summary, before.summary);
}

}  // namespace
}  // namespace tarvik::desktop::meetings
