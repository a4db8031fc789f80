// Rows of local recordings, the artifacts projected onto rows, and the
// lookup of an existing recording, against captures written as the recorder
// writes them.

#include "desktop/meetings/screen/local_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "desktop/meetings/runtime/runtime_test_support.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using Phase = MeetingCapturePhase;
using State = MeetingRecordingState;
using testing::HasSubstr;

// Takes an instant in any offset and pairs it with the Berlin zone. Texts and ids follow the zone,
// so 08:05:09Z on 12 March reads as 09:05:09.
LocalNow berlin(std::string_view instant) {
  return {parse_rfc3339(instant).value(), TimeZone::named("Europe/Berlin").value()};
}

// An output whose files do not exist.
MeetingCaptureOutput absent_files() {
  MeetingCaptureOutput output;
  output.directory = "/nowhere";
  return output;
}

// Builds a capture whose id is stamped 09:05:00 on 12 March, whatever start is passed in. The
// times are plain strings so that the cases can hand over unreadable ones.
MeetingCaptureStatus ad_hoc_status(Phase phase, std::optional<std::string> started,
                                   std::optional<std::string> stopped = std::nullopt,
                                   std::string updated = "2026-03-12T09:00:00+01:00") {
  MeetingCaptureStatus status;
  status.capture_id = "cap";
  status.meeting_id = "local-meeting-20260312090500-0f9e3d4c-1b2a-4c5d-8e7f-001122334455";
  status.phase = phase;
  status.started_at = std::move(started);
  status.stopped_at = std::move(stopped);
  status.updated_at = std::move(updated);
  // An idle capture reads as ended only if it has an output; without one it is idle and gets no
  // row. The files need not exist for that.
  if (phase == Phase::idle) status.output = absent_files();
  return status;
}

// The id is the 14-character prefix, a 14-digit local timestamp, a dash and a 36-character UUID:
// 14 + 14 + 1 + 36 = 65, with the UUID starting at offset 29.
TEST(AdHocMeetingId, HasThePrefixTheLocalStartAndAUuid) {
  const std::string id = new_ad_hoc_meeting_id(berlin("2026-03-12T08:05:09Z"));
  ASSERT_EQ(id.size(), 65u);
  EXPECT_TRUE(id.starts_with("local-meeting-20260312090509-")) << id;
  EXPECT_TRUE(is_uuid_v4(std::string_view(id).substr(29)));
  EXPECT_TRUE(is_ad_hoc_meeting_id(id));
  EXPECT_FALSE(is_ad_hoc_meeting_id("google-calendar-primary-abc"));
  // The prefix includes its closing dash, and nothing is required after it: "local-meeting" fails,
  // "local-meeting-" passes.
  EXPECT_FALSE(is_ad_hoc_meeting_id("local-meeting"));
  EXPECT_TRUE(is_ad_hoc_meeting_id("local-meeting-"));
}

// The output matters for the idle phase, where it separates an ended recording from one that never
// was. Asking for permissions and ending both count as recording, and a failed capture is idle
// even with an output.
TEST(RecordingStateForCapture, FollowsThePhase) {
  const struct {
    Phase phase;
    bool output;
    State state;
  } cases[] = {
      {Phase::idle, true, State::ended},          {Phase::idle, false, State::idle},
      {Phase::requesting_permissions, false, State::recording}, {Phase::recording, true, State::recording},
      {Phase::ending, true, State::recording},    {Phase::paused, true, State::paused},
      {Phase::failed, true, State::idle},         {Phase::unsupported, false, State::idle},
  };
  for (const auto& c : cases) {
    MeetingCaptureStatus status;
    status.phase = c.phase;
    // A default output is enough, since its presence is tested and not its paths.
    if (c.output) status.output = MeetingCaptureOutput{};
    EXPECT_EQ(recording_state_for_capture(status), c.state) << json::enum_name(c.phase);
  }
}

// The end is stopped_at, or updated_at if that is missing or unreadable, and it is dropped unless
// it lies after the start. Minutes are rounded down: 42 min 30 s gives "42 min", and 59 s gives
// "Captured locally" because no full minute passed. An unreadable start falls back to now, so the
// title says 10:00 AM although the id is stamped 09:05.
TEST(AdHocRow, TextsByStateAndTimes) {
  const LocalNow now = berlin("2026-03-12T10:00:00+01:00");
  const struct {
    const char* name;
    MeetingCaptureStatus status;
    State state;
    const char* title;
    const char* time_range;
    const char* duration;
    MeetingStatus row_status;
    std::optional<std::string> end_at;
  } cases[] = {
      {"recording", ad_hoc_status(Phase::recording, "2026-03-12T08:05:00Z"), State::recording,
       "Local recording, 9:05 AM", "9:05 AM", "In progress", MeetingStatus::recording, std::nullopt},
      {"ended after 42 min", ad_hoc_status(Phase::idle, "2026-03-12T09:05:00+01:00", "2026-03-12T09:47:30+01:00"),
       State::ended, "Local recording, 9:05 AM", "9:05 AM - 9:47 AM", "42 min", MeetingStatus::processing,
       "2026-03-12T09:47:30+01:00"},
      {"59 s", ad_hoc_status(Phase::idle, "2026-03-12T09:05:00+01:00", "2026-03-12T09:05:59+01:00"), State::ended,
       "Local recording, 9:05 AM", "9:05 AM - 9:05 AM", "Captured locally", MeetingStatus::processing,
       "2026-03-12T09:05:59+01:00"},
      {"60 s", ad_hoc_status(Phase::idle, "2026-03-12T09:05:00+01:00", "2026-03-12T09:06:00+01:00"), State::ended,
       "Local recording, 9:05 AM", "9:05 AM - 9:06 AM", "1 min", MeetingStatus::processing,
       "2026-03-12T09:06:00+01:00"},
      {"end from updated_at", ad_hoc_status(Phase::idle, "2026-03-12T09:05:00+01:00", std::nullopt,
                                            "2026-03-12T09:15:00+01:00"),
       State::ended, "Local recording, 9:05 AM", "9:05 AM - 9:15 AM", "10 min", MeetingStatus::processing,
       "2026-03-12T09:15:00+01:00"},
      {"end not after start", ad_hoc_status(Phase::idle, "2026-03-12T09:05:00+01:00", "bad",
                                            "2026-03-12T09:05:00+01:00"),
       State::ended, "Local recording, 9:05 AM", "9:05 AM", "Captured locally", MeetingStatus::processing,
       std::nullopt},
      {"no start: now", ad_hoc_status(Phase::paused, "not a time"), State::paused, "Local recording, 10:00 AM",
       "10:00 AM", "In progress", MeetingStatus::recording, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = meeting_from_ad_hoc_capture_status(c.status, c.state, now);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, c.title);
    EXPECT_EQ(row->time_range, c.time_range);
    EXPECT_EQ(row->duration, c.duration);
    EXPECT_EQ(row->status, c.row_status);
    EXPECT_EQ(row->end_at, c.end_at);
    EXPECT_EQ(row->date_label, "Today");
    EXPECT_EQ(row->recording_state, c.state);
    EXPECT_EQ(row->capture, c.status);
    // The row is stamped with the current time, not with the updated_at of the capture.
    EXPECT_EQ(row->updated_at, "2026-03-12T10:00:00+01:00");
    const std::string text = json::to_string(*row);
    const bool active = c.state != State::ended;
    // An ended row leaves both keys out of the JSON altogether, so the test looks for their names
    // and not for a false value.
    EXPECT_EQ(text.find("is_happening_now") != std::string::npos, active);
    EXPECT_EQ(text.find("recording_available") != std::string::npos, active);
    EXPECT_EQ(row->source_state, active ? MeetingSourceState::partial : MeetingSourceState::processing);
  }
  // A start on another day is labelled with its date instead of "Today", and the calendar fields
  // derive from the start, not from now.
  const auto other_day = meeting_from_ad_hoc_capture_status(
      ad_hoc_status(Phase::recording, "2026-03-05T13:30:00+01:00"), State::recording, now);
  ASSERT_TRUE(other_day);
  EXPECT_EQ(other_day->date_label, "Mar 5, 2026");
  EXPECT_EQ(other_day->start_at, "2026-03-05T13:30:00+01:00");
  EXPECT_EQ(other_day->weekday, "Thu");
  EXPECT_EQ(other_day->month, "Mar");
  EXPECT_EQ(other_day->date_number, "5");
  EXPECT_EQ(other_day->date_key, "2026-03-05");
  EXPECT_EQ(other_day->project, "Meetings");
  EXPECT_EQ(other_day->location, "Local capture");
  EXPECT_EQ(other_day->attendee_summary, "Local recording");
  // The state passed in decides: idle gives no row, even though the phase says recording.
  EXPECT_FALSE(meeting_from_ad_hoc_capture_status(ad_hoc_status(Phase::recording, std::nullopt), State::idle, now));
}

// With now on 20 March, an ended capture is kept up to 14 days back, so the one that ended on 6
// March stays and the one from 5 March goes. A paused capture stays however old it is, and so does
// an ended one whose times cannot be read, as its age is unknown. A failed capture has no row.
TEST(AppendAdHocRows, KeepsTheWindowAndLeavesOutCapturesWithoutARow) {
  const LocalNow now = berlin("2026-03-20T10:00:00+01:00");
  CaptureStatusMap statuses;
  // Files the status under its new id. Suffixes must differ, because emplace keeps the first entry
  // and ignores a second one with the same key.
  const auto add = [&](std::string suffix, MeetingCaptureStatus status) {
    status.meeting_id = "local-meeting-" + suffix;
    status.output.reset();  // no artifacts to read
    statuses.emplace(status.meeting_id, std::move(status));
  };
  MeetingCaptureStatus ended_14 = ad_hoc_status(Phase::idle, "2026-03-06T09:00:00+01:00", "2026-03-06T23:30:00+01:00");
  MeetingCaptureStatus ended_15 = ad_hoc_status(Phase::idle, "2026-03-05T09:00:00+01:00", "2026-03-05T23:30:00+01:00");
  MeetingCaptureStatus paused_old = ad_hoc_status(Phase::paused, "2026-02-10T09:00:00+01:00", std::nullopt,
                                                  "2026-02-10T09:00:00+01:00");
  MeetingCaptureStatus unreadable = ad_hoc_status(Phase::idle, "x", "y", "z");
  add("b-ended-14-days", ended_14);
  add("c-ended-15-days", ended_15);
  add("a-paused-a-month", paused_old);
  add("d-failed", ad_hoc_status(Phase::failed, "2026-03-20T09:00:00+01:00"));
  add("e-unreadable-times", unreadable);
  // Idle without output gives no row at all.
  add("f-idle-no-output", ad_hoc_status(Phase::recording, "2026-03-20T09:00:00+01:00"));
  statuses.at("local-meeting-f-idle-no-output").phase = Phase::idle;
  // An ended capture keeps its output so that it lists as ended.
  for (auto* key : {"local-meeting-b-ended-14-days", "local-meeting-c-ended-15-days", "local-meeting-e-unreadable-times"})
    statuses.at(key).output = absent_files();

  std::vector<Meeting> rows;
  meetings::capture::Pipeline pipeline;
  // The map is moved in, so statuses must not be read after this call.
  append_ad_hoc_capture_meetings(pipeline, rows, std::move(statuses), now);
  std::vector<std::string> ids;
  for (const Meeting& row : rows) ids.push_back(row.id);
  // Comparing vectors fixes the order of the rows as well as their ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"local-meeting-a-paused-a-month", "local-meeting-b-ended-14-days",
                                           "local-meeting-e-unreadable-times"}));
}

// The runtime fixture supplies the pipeline, the workspace and the helpers that write captures to
// disk.
class ArtifactProjection : public meetings::runtime::testing::RuntimeTest {};

TEST_F(ArtifactProjection, NotesWinAndAnUnreadableNotesFileShowsTheFailure) {
  const LocalNow now = berlin("2026-03-12T10:00:00+01:00");
  MeetingCaptureOutput output = write_capture("cap-1", "local-meeting-x");
  MeetingCaptureStatus status = status_of("cap-1", "local-meeting-x", Phase::idle, output);
  // The plain ended row is the common starting point. Projection changes the row it is given, so
  // each case below works on its own copy.
  Meeting row = meeting_from_ad_hoc_capture_status(status, State::ended, now).value();

  MeetingCaptureNotes notes;
  notes.meeting_id = "local-meeting-x";
  notes.generated_at = "2026-03-12T09:50:00Z";
  notes.summary = "We agreed.";
  // The notes go to the path named by the output, which is where the projection looks for them.
  ASSERT_TRUE(platform::write_file(output.notes_path, json::to_string(notes), 0600));
  Meeting with_notes = row;
  project_existing_capture_artifacts(pipeline, with_notes, status.meeting_id, status);
  EXPECT_EQ(with_notes.status, MeetingStatus::completed);
  EXPECT_EQ(with_notes.source_state, MeetingSourceState::ready);
  EXPECT_EQ(with_notes.summary, "We agreed.");
  EXPECT_EQ(with_notes.capture, status);

  test_support::LogCapture logs("warn");
  // Overwrites the valid notes of the first case. An unreadable file must not fail the projection:
  // the row turns blocked with a text for the user, and the cause goes to the log.
  ASSERT_TRUE(platform::write_file(output.notes_path, "{broken", 0600));
  Meeting failed = row;
  project_existing_capture_artifacts(pipeline, failed, status.meeting_id, status);
  EXPECT_EQ(failed.source_state, MeetingSourceState::blocked);
  EXPECT_EQ(failed.summary, "Final meeting notes need attention. A retry can regenerate them from the transcript.");
  const auto warnings = logs.with("failed to project local meeting capture artifact");
  // Exactly one record: the other artifacts of this capture must not add warnings of their own.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("meeting_id=local-meeting-x artifact=notes"));

  // Without output nothing is read, but the capture is still replaced.
  MeetingCaptureStatus no_output = status;
  no_output.output.reset();
  Meeting untouched = row;
  project_existing_capture_artifacts(pipeline, untouched, status.meeting_id, no_output);
  EXPECT_EQ(untouched.summary, row.summary);
  EXPECT_EQ(untouched.capture, no_output);
}

// An action fits if the recording's current state allows it: start is refused while recording and
// pause while paused, whereas resume fits a paused one and end a running one. Without an action
// the row is given as it stands.
TEST_F(ArtifactProjection, ExistingRecordingGivesARowOnlyForActionsThatFit) {
  using Action = MeetingRecordingAction;
  const LocalNow now = berlin("2026-03-12T10:00:00+01:00");
  const struct {
    const char* meeting_id;
    Phase phase;
    std::optional<Action> action;
    std::optional<State> state;  // none: no row
    const char* title;
  } cases[] = {
      {"google-calendar-primary-abc", Phase::recording, Action::pause, State::recording, "Local meeting recording"},
      {"google-calendar-primary-abc", Phase::recording, Action::start, std::nullopt, ""},
      {"google-calendar-primary-abc", Phase::paused, Action::pause, std::nullopt, ""},
      {"google-calendar-primary-abc", Phase::paused, Action::resume, State::paused, "Local meeting recording"},
      {"local-meeting-20260312090500-x", Phase::paused, std::nullopt, State::paused, "Local recording, 9:05 AM"},
      {"local-meeting-20260312090500-x", Phase::recording, Action::end, State::recording, "Local recording, 9:05 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.meeting_id) + " " + std::string(json::enum_name(c.phase)));
    // The cases reuse meeting ids, so a capture left active by the previous case would be found
    // again.
    forget_captures();
    MeetingCaptureStatus status = status_of("cap", c.meeting_id, c.phase, std::nullopt);
    // Given in UTC on purpose: the row must show it in local time, as 09:05 with +01:00.
    status.started_at = "2026-03-12T08:05:00Z";
    set_active(status);
    auto row = meeting_for_local_recording_action(pipeline, workspace, c.meeting_id, c.action, now);
    ASSERT_TRUE(row) << row.error().message;
    // The result has two layers: an error if the lookup fails, and an empty optional if it
    // succeeds but no row fits.
    ASSERT_EQ(row->has_value(), c.state.has_value());
    if (!c.state) continue;
    // The lookup does not carry out the action. A resume on a paused recording still gives a
    // paused row, and an end still gives a recording one.
    EXPECT_EQ((*row)->recording_state, *c.state);
    // An ad hoc id gets a title built from the start time, while a calendar meeting's id gets the
    // general text.
    EXPECT_EQ((*row)->title, c.title);
    EXPECT_EQ((*row)->start_at, "2026-03-12T09:05:00+01:00");
    EXPECT_EQ((*row)->duration, "In progress");
    EXPECT_EQ((*row)->status, MeetingStatus::recording);
    EXPECT_TRUE((*row)->recording_available.value_or(false));
  }
  forget_captures();
  // An unknown meeting is not an error: the lookup succeeds and holds no row.
  auto none = meeting_for_local_recording_action(pipeline, workspace, "local-meeting-none", std::nullopt, now);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace tarvik::desktop::meetings
