// The recording commands through the router, against the capture registry
// of the runtime tests and the listing's peers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/screen/listing_fixture.h"
#include "desktop/meetings/screen/recording.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using test::MeetingsListing;
using testing::HasSubstr;
using Phase = MeetingCapturePhase;
using State = MeetingRecordingState;

constexpr std::string_view ad_hoc_id = "local-meeting-20250101100000-0f9e3d4c-1b2a-4c5d-8e7f-001122334455";

// The JSON of a refused command, with the code "unexpected". It is compared both with the router's
// reply and with an error's structured_json, so the two have to agree byte for byte.
std::string rejection(std::string_view message) {
  return json::to_string(MeetingCommandError{"unexpected", std::string(message)});
}

class RecordingCommands : public MeetingsListing {
 protected:
  // Calls the function below the router, with the fixture's clock and the default listing
  // settings, so that a test can read the typed row or error. No action means that only the state
  // is requested.
  Result<Meeting> update(std::string_view id, State requested, std::optional<MeetingRecordingAction> action) {
    return update_meeting_recording_state(state, pipeline, id, requested, action, now,
                                          default_meetings_list_settings());
  }
};

TEST_F(RecordingCommands, AMismatchIsRefusedBeforeAnyLookupWithTheRecord) {
  // "m" is not a known meeting. Getting the mismatch message, and not that the meeting was not
  // found, shows that state and action are compared before the id is looked at.
  const CommandReply reply = call("update_meeting_recording_state",
                                  R"({"meetingId":"m","recordingState":"recording","recordingAction":"pause"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, rejection("Recording action Pause cannot request recording state Recording."));
  EXPECT_TRUE(control_plane.requests().empty());
}

TEST_F(RecordingCommands, PausingAnActiveAdHocRecordingNeedsNoListing) {
  // The recording is put straight into the registry, without an output yet, as for a capture that
  // is still running.
  MeetingCaptureStatus active = status_of("cap", ad_hoc_id, Phase::recording, std::nullopt);
  set_active(active);
  // No action is named: asking for the paused state is enough to pause a running recording.
  auto row = update(ad_hoc_id, State::paused, std::nullopt);
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->recording_state, State::paused);
  EXPECT_EQ(row->title, "Local recording, 10:00 AM");
  ASSERT_TRUE(row->capture);
  EXPECT_EQ(row->capture->phase, Phase::paused);
  // The registry itself must have changed, not just the row that was returned.
  EXPECT_EQ(active_status()->phase, Phase::paused);
  EXPECT_TRUE(control_plane.requests().empty());
}

TEST_F(RecordingCommands, PausingARecordingCalendarMeetingAnswersTheLocalRow) {
  // The id is made from the provider's event id, as a listing would make it, but no event is
  // served in this test.
  const std::string id = meeting_id_for_provider_event_id("ev-1");
  set_active(status_of("cap", id, Phase::recording, std::nullopt));
  auto row = update(id, State::paused, MeetingRecordingAction::pause);
  ASSERT_TRUE(row) << row.error().message;
  // A general title, since the calendar that knows the event's own title is never asked.
  EXPECT_EQ(row->title, "Local meeting recording");
  EXPECT_EQ(row->recording_state, State::paused);
  // The two fields part here: the meeting's status stays recording while the recording state says
  // paused.
  EXPECT_EQ(row->status, MeetingStatus::recording);
  EXPECT_TRUE(control_plane.requests().empty());
}

TEST_F(RecordingCommands, ARecordingItsRecorderEndedRefusesAPauseWithTheRecordersFailureAndEndsQuietly) {
  constexpr std::string_view failure = "PipeWire meeting microphone capture exited unexpectedly with status exit status: 1.";
  // A capture that has already stopped, with its output, and with the same failure kept both on
  // the capture and on its microphone.
  MeetingCaptureStatus ended =
      status_of("cap", ad_hoc_id, Phase::idle, meetings::capture::capture_output_for_directory(temp.path() / "cap"));
  ended.stopped_at = ended.updated_at;
  ended.error = std::string(failure);
  ended.microphone.last_error = std::string(failure);
  set_completed(ended);
  const struct {
    State requested;
    std::optional<MeetingRecordingAction> action;
  } cases[] = {
      {State::paused, MeetingRecordingAction::pause},
      {State::paused, std::nullopt},
      {State::recording, MeetingRecordingAction::resume},
  };
  // Each of these requests needs a running recording. The answer is the recorder's own failure,
  // which tells the user why it is gone, and not that the meeting is unknown.
  for (const auto& c : cases) {
    // Names the action in a failure message, since two of the cases request the same state.
    SCOPED_TRACE(testing::PrintToString(c.action));
    auto row = update(ad_hoc_id, c.requested, c.action);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().structured_json, rejection(failure));
  }
  // An end, as often as it is asked, answers the ended row with the failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second round shows that ending changes nothing that a later end depends on.
    auto row = update(ad_hoc_id, State::ended, MeetingRecordingAction::end);
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(row->recording_state, State::ended);
    ASSERT_TRUE(row->capture);
    EXPECT_EQ(row->capture->error, std::string(failure));
  }
  EXPECT_TRUE(control_plane.requests().empty());
  // The stored entry equals the one set above in full, so neither the refusals nor the repeated
  // ends wrote to it.
  EXPECT_EQ(completed_entry(std::string(ad_hoc_id)), ended);

  // An ended recording whose microphone never failed is no recording to pause.
  ended.error.reset();
  ended.microphone.last_error.reset();
  // Puts the changed copy in place of the entry under the same meeting id; changing `ended` alone
  // would not reach the registry.
  set_completed(ended);
  EXPECT_EQ(update(ad_hoc_id, State::paused, MeetingRecordingAction::pause).error().message, "Meeting not found.");
}

TEST_F(RecordingCommands, CalendarRowsFollowTheRule) {
  // Starts at 12:10 and 12:04, ended at 11:00; now is 12:00.
  serve_events(R"([
      {"id":"soon","start":{"dateTime":"2025-01-01T12:10:00Z"},"end":{"dateTime":"2025-01-01T13:00:00Z"}},
      {"id":"near","start":{"dateTime":"2025-01-01T12:04:00Z"},"end":{"dateTime":"2025-01-01T13:00:00Z"}}])");
  // With now at 12:00, "soon" starts at 12:10 and opens for recording at 12:05, so it is still too
  // early. "near" starts at 12:04 and opened at 11:59, so its cases are decided by the recording
  // state and not by the time.
  const std::string soon = meeting_id_for_provider_event_id("soon");
  const std::string near = meeting_id_for_provider_event_id("near");
  const struct {
    const char* name;
    std::string id;
    State requested;
    std::optional<MeetingRecordingAction> action;
    std::string message;  // empty: allowed
  } cases[] = {
      {"10 minutes early", soon, State::recording, MeetingRecordingAction::start,
       "Recording is only available from five minutes before a scheduled meeting until the meeting ends."},
      {"pause while idle", near, State::paused, MeetingRecordingAction::pause,
       "Recording action Pause is not valid while meeting recording state is Idle."},
      {"unknown", "google-calendar-primary-nothing", State::ended, std::nullopt, "Meeting not found."},
      {"idle changes nothing", near, State::idle, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = update(c.id, c.requested, c.action);
    // An empty message marks the one allowed case: idle on an idle meeting returns the calendar
    // row as it is, without a capture.
    if (c.message.empty()) {
      ASSERT_TRUE(row) << row.error().message;
      EXPECT_EQ(row->recording_state, State::idle);
      EXPECT_FALSE(row->capture);
      EXPECT_EQ(row->status, MeetingStatus::upcoming);
      continue;
    }
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().message, c.message);
    EXPECT_EQ(row.error().structured_json, rejection(c.message));
  }
  // No case may have started a recording on its way to being refused or answered.
  EXPECT_FALSE(active_status());
}

TEST_F(RecordingCommands, AnAdHocStartNeedsAConnectedCalendar) {
  // The user is signed in here, but the calendar connection has lapsed; needs_reauth counts as not
  // connected.
  control_plane.on("GET", std::string(test::status_path), test::reply_json(200, test::google_status("needs_reauth")));
  const CommandReply reply = call("start_ad_hoc_meeting_recording");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, rejection("Connect Google Calendar before starting an on-the-fly recording."));

  // Now the session is gone as well. The calendar would still answer needs_reauth, yet the reply
  // is about the session, so that is settled first.
  refreshes = std::make_shared<test::ScriptedRefreshes>(std::vector<test::Outcome>{test::Outcome::SignedOut{}});
  state.install_auth_refresher(refreshes);
  EXPECT_EQ(call("start_ad_hoc_meeting_recording").json, rejection("desktop session is missing"));
}

TEST_F(RecordingCommands, TheMicrophoneSettingsAreRefusedHere) {
  const CommandReply reply = call("open_microphone_privacy_settings");
  EXPECT_FALSE(reply.ok);
  // This refusal is a plain JSON string and not the record with a code that the recording commands
  // return.
  EXPECT_EQ(reply.json, json::to_string(std::string(microphone_settings_text)));
}

TEST(ApplyRecordingAction, IdleDoesNothingAndAMismatchIsRefused) {
  // An empty pipeline and a directory that is not meant to exist: neither the idle request nor the
  // mismatch may need a recording or a file.
  meetings::capture::Pipeline pipeline;
  auto idle = apply_recording_action(pipeline, "m", State::idle, std::nullopt, "/nowhere");
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->capture);
  EXPECT_EQ(idle->recording_state, State::idle);
  auto mismatch = apply_recording_action(pipeline, "m", State::ended, MeetingRecordingAction::resume, "/nowhere");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "Recording action Resume cannot request recording state Ended.");
  // Asking for the recording state without naming an action must pass the permission check.
  EXPECT_TRUE(ensure_microphone_permission(State::recording, std::nullopt));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
