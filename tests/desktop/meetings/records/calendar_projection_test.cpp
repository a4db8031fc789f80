/*
 * Checks how a calendar provider's event becomes a meeting row: its labels, times, status, flags,
 * location and attendees, and the names and initials these use. Small builders make the events and
 * a fixed now in a named zone, and project hands them to the projection with the shared recording
 * lead, so the results do not hang on the machine's clock or zone. Most tests walk a table whose
 * rows sit on both sides of a limit, such as a clock change or the end of a meeting. One test
 * compares two ways to the same row as JSON, and the last one reads the real clock and TZ.
 */
#include "desktop/meetings/records/calendar_projection.h"

#include <gtest/gtest.h>

#include "desktop/meetings/records/recording.h"
#include "json/json.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// An unknown zone is reported as a failure and replaced by UTC, so the test goes on to its end.
// ADD_FAILURE is used because the fatal ASSERT macros cannot stand in a function that returns a
// value.
TimeZone zone(const char* name) {
  const auto z = TimeZone::named(name);
  if (!z) ADD_FAILURE() << "no zone " << name;
  return z.value_or(TimeZone::utc());
}

// The text must be a readable time, as the result is used unchecked. Its offset just fixes the
// instant and zone_name sets the local clock: 13:00Z on 10 March 2024 in New York is 9:00 AM.
LocalNow at(const char* instant, const char* zone_name) { return {*parse_rfc3339(instant), zone(zone_name)}; }

// The texts are passed on unread, so a case can give an end such as "soon". An end of nullopt
// leaves the event without one, which is a different input from an unreadable end.
MeetingProviderEvent timed(const char* start, std::optional<std::string> end) {
  MeetingProviderEvent e;
  e.id = "evt-1";
  e.title = "Launch review";
  e.start = MeetingProviderEventTime{std::nullopt, start};
  if (end) e.end = MeetingProviderEventTime{std::nullopt, std::move(end)};
  e.updated = "2024-03-01T08:00:00.000Z";
  return e;
}

// The last date is the day after the event, as calendars give it: 2024-03-10 to 2024-03-11 is one
// day. Title and updated time are left out, so rows from here show the fallbacks for both.
MeetingProviderEvent all_day(const char* first, std::optional<std::string> last) {
  MeetingProviderEvent e;
  e.id = "evt-2";
  e.start = MeetingProviderEventTime{first, std::nullopt};
  if (last) e.end = MeetingProviderEventTime{std::move(last), std::nullopt};
  return e;
}

// Takes the event by value, so a table's event can be projected again and again. A recording of
// nullopt means that no local recording is known.
std::optional<Meeting> project(MeetingProviderEvent e, const LocalNow& now,
                               std::optional<MeetingRecordingState> recording = std::nullopt) {
  return meeting_from_provider_event(std::move(e), now, recording, recording_lead_minutes);
}

TEST(MeetingFromProviderEvent, LabelsATimedEventInLocalTime) {
  // New York's clocks went forward earlier that day, so the offset is -04:00: 15:00Z reads 11:00
  // AM and 16:30Z reads 12:30 PM.
  const auto m =
      project(timed("2024-03-10T15:00:00Z", "2024-03-10T16:30:00Z"), at("2024-03-10T13:00:00Z", "America/New_York"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "google-calendar-primary-ZXZ0LTE");
  EXPECT_EQ(m->title, "Launch review");
  EXPECT_EQ(m->date_key, "2024-03-10");
  EXPECT_EQ(m->date_label, "Today");
  EXPECT_EQ(m->date_number, "10");
  EXPECT_EQ(m->month, "Mar");
  EXPECT_EQ(m->weekday, "Sun");
  EXPECT_EQ(m->start_time, "11:00 AM");
  EXPECT_EQ(m->time_range, "11:00 AM - 12:30 PM");
  EXPECT_EQ(m->start_at, "2024-03-10T11:00:00-04:00");
  EXPECT_EQ(m->end_at, "2024-03-10T12:30:00-04:00");
  EXPECT_EQ(m->duration, "1 hr 30 min");
  EXPECT_EQ(m->project, "Google Calendar");
  EXPECT_EQ(m->summary, "Google Calendar event. Start recording when the meeting begins.");
  EXPECT_EQ(m->updated_at, "2024-03-01T08:00:00.000Z");
  EXPECT_TRUE(m->summary_sections.empty());
  EXPECT_TRUE(m->follow_ups.empty());
  EXPECT_FALSE(m->capture);
}

TEST(MeetingFromProviderEvent, StatusAndFlagsFollowNowAndTheLocalRecording) {
  using S = MeetingRecordingState;
  // Recording becomes available five minutes ahead: not at 14:54:59, but at 14:55:00. The start
  // belongs to the meeting and the end does not, so 16:00:00 is already missed. A local recording
  // outranks the clock: one still running at 16:00:00 keeps the status recording though both flags
  // are gone, and one that ended at 14:58 is processing before the meeting has begun.
  struct Case {
    const char* now;
    std::optional<S> recording;
    MeetingStatus status;
    MeetingSourceState source;
    S state;
    bool happening;
    bool available;
  };
  // The meeting runs from 15:00 to 16:00 UTC.
  const Case cases[] = {
      {"2024-03-10T14:54:59Z", std::nullopt, MeetingStatus::upcoming, MeetingSourceState::pending, S::idle, false,
       false},
      {"2024-03-10T14:55:00Z", std::nullopt, MeetingStatus::upcoming, MeetingSourceState::pending, S::idle, false,
       true},
      {"2024-03-10T15:00:00Z", S::idle, MeetingStatus::upcoming, MeetingSourceState::pending, S::idle, true, true},
      {"2024-03-10T15:59:59Z", S::recording, MeetingStatus::recording, MeetingSourceState::partial, S::recording, true,
       true},
      {"2024-03-10T15:30:00Z", S::paused, MeetingStatus::recording, MeetingSourceState::partial, S::paused, true, true},
      {"2024-03-10T15:30:00Z", S::ended, MeetingStatus::processing, MeetingSourceState::processing, S::ended, false,
       false},
      {"2024-03-10T16:00:00Z", std::nullopt, MeetingStatus::missed, MeetingSourceState::missing, S::idle, false, false},
      {"2024-03-10T16:00:00Z", S::recording, MeetingStatus::recording, MeetingSourceState::partial, S::recording, false,
       false},
      {"2024-03-10T14:58:00Z", S::ended, MeetingStatus::processing, MeetingSourceState::processing, S::ended, false,
       false},
  };
  for (const Case& c : cases) {
    const auto m =
        project(timed("2024-03-10T15:00:00Z", "2024-03-10T16:00:00Z"), at(c.now, "Europe/Berlin"), c.recording);
    ASSERT_TRUE(m) << c.now;
    EXPECT_EQ(m->status, c.status) << c.now;
    EXPECT_EQ(m->source_state, c.source) << c.now;
    EXPECT_EQ(m->recording_state, c.state) << c.now;
    // The flags are true or absent; a plain false is not expected in the row.
    EXPECT_EQ(m->is_happening_now, c.happening ? std::optional<bool>(true) : std::nullopt) << c.now;
    EXPECT_EQ(m->recording_available, c.available ? std::optional<bool>(true) : std::nullopt) << c.now;
    EXPECT_EQ(m->summary, summary_for_source_state(c.status));
  }
}

// A row built without a recording and given its recording state later is,
// byte for byte, the row built with that state, whichever state it had.
TEST(CalendarRowRecordingState, SetLaterGivesTheRowBuiltWithTheState) {
  using S = MeetingRecordingState;
  // No state and idle are kept as separate entries, since a row may be built from either and must
  // come out the same as the direct one.
  const std::optional<S> states[] = {std::nullopt, S::idle, S::recording, S::paused, S::ended};
  const struct {
    const char* name;
    MeetingProviderEvent event;
  } events[] = {
      {"timed", timed("2024-03-10T15:00:00Z", "2024-03-10T16:00:00Z")},
      {"timed without an end", timed("2024-03-10T15:02:00Z", std::nullopt)},
      {"all day today", all_day("2024-03-10", "2024-03-11")},
      {"all day, two days back", all_day("2024-03-08", "2024-03-09")},
  };
  // These times meet the limits of the events above. 14:54:59 is a second before the first event
  // can be recorded, and 14:57:00 is the first moment for the one at 15:02. That one has no end
  // and gets 30 minutes, until 15:32, so 15:30 falls within both. 16:00:00 is the end of the
  // first.
  const char* nows[] = {"2024-03-10T14:54:59Z", "2024-03-10T14:57:00Z", "2024-03-10T15:30:00Z",
                        "2024-03-10T16:00:00Z", "2024-03-11T09:00:00Z"};
  for (const auto& e : events)
    for (const char* instant : nows)
      for (const std::optional<S> first : states)
        for (const std::optional<S> later : states) {
          // A missing state prints the same number as idle, so the two cannot be told apart in
          // this trace.
          SCOPED_TRACE(::testing::Message() << e.name << " at " << instant << ", state "
                                            << static_cast<int>(first.value_or(S::idle)) << " then "
                                            << static_cast<int>(later.value_or(S::idle)));
          const LocalNow now = at(instant, "Europe/Berlin");
          std::optional<CalendarRow> row = calendar_row_from_provider_event(e.event, now, first, recording_lead_minutes);
          const std::optional<Meeting> expected = project(e.event, now, later);
          ASSERT_TRUE(row);
          ASSERT_TRUE(expected);
          // The same now and lead go into both ways. The flags depend on them, so another now
          // would make the rows differ for a reason that has nothing to do with the state.
          set_calendar_row_recording_state(row->meeting, row->timing, later, now, recording_lead_minutes);
          EXPECT_EQ(json::to_string(row->meeting), json::to_string(*expected));
        }
}

TEST(MeetingFromProviderEvent, ClockLabelsDurationsAndDefaultEnds) {
  struct Case {
    const char* start;
    std::optional<std::string> end;
    const char* zone;
    const char* time_range;
    const char* duration;
  };
  // The hour after midnight and the hour after noon both read 12. Whole hours take the plural, as
  // in "2 hrs", but with minutes the unit stays "hr", as in "2 hr 15 min". An event past midnight
  // shows both clock times without a date.
  const Case cases[] = {
      {"2024-06-03T00:30:00+02:00", "2024-06-03T01:15:00+02:00", "Europe/Berlin", "12:30 AM - 1:15 AM", "45 min"},
      {"2024-06-03T12:05:00+02:00", "2024-06-03T13:05:00+02:00", "Europe/Berlin", "12:05 PM - 1:05 PM", "1 hr"},
      {"2024-06-03T09:07:00+02:00", "2024-06-03T11:07:00+02:00", "Europe/Berlin", "9:07 AM - 11:07 AM", "2 hrs"},
      {"2024-06-03T09:00:00+02:00", "2024-06-03T11:15:00+02:00", "Europe/Berlin", "9:00 AM - 11:15 AM", "2 hr 15 min"},
      {"2024-06-03T23:45:00+02:00", "2024-06-04T00:15:00+02:00", "Europe/Berlin", "11:45 PM - 12:15 AM", "30 min"},
      // An end that is missing, unreadable, equal to or before the start: 30 minutes.
      {"2024-06-03T10:00:00+02:00", "2024-06-03T10:00:00+02:00", "Europe/Berlin", "10:00 AM - 10:30 AM", "30 min"},
      {"2024-06-03T10:00:00+02:00", "2024-06-03T09:00:00+02:00", "Europe/Berlin", "10:00 AM - 10:30 AM", "30 min"},
      {"2024-06-03T10:00:00+02:00", "soon", "Europe/Berlin", "10:00 AM - 10:30 AM", "30 min"},
      {"2024-06-03T10:00:00+02:00", std::nullopt, "Europe/Berlin", "10:00 AM - 10:30 AM", "30 min"},
      // Fractions: 59 min 59.5 s is 59 minutes.
      {"2024-06-03T10:00:00.5+02:00", "2024-06-03T11:00:00+02:00", "Europe/Berlin", "10:00 AM - 11:00 AM", "59 min"},
      // Clock changes: real time counts, the labels show the local clocks.
      {"2024-10-27T01:30:00+02:00", "2024-10-27T03:30:00+01:00", "Europe/Berlin", "1:30 AM - 3:30 AM", "3 hrs"},
      {"2024-03-10T01:30:00-05:00", "2024-03-10T03:30:00-04:00", "America/New_York", "1:30 AM - 3:30 AM", "1 hr"},
      {"2024-11-03T01:30:00-04:00", "2024-11-03T01:30:00-05:00", "America/New_York", "1:30 AM - 1:30 AM", "1 hr"},
  };
  for (const Case& c : cases) {
    // Now lies months before the events, so just the labels are at stake, and the offsets must
    // come from the event's own date and not from now.
    const auto m = project(timed(c.start, c.end), at("2024-01-01T00:00:00Z", c.zone));
    ASSERT_TRUE(m) << c.start;
    EXPECT_EQ(m->time_range, c.time_range) << c.start;
    EXPECT_EQ(m->duration, c.duration) << c.start;
  }
}

TEST(MeetingFromProviderEvent, EachEndTakesTheOffsetInForceAtIt) {
  // Now in summer time: the start shares its offset, the end is past the change.
  const auto m = project(timed("2024-10-27T00:30:00+02:00", "2024-10-27T03:30:00+01:00"),
                         at("2024-10-26T12:00:00Z", "Europe/Berlin"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->time_range, "12:30 AM - 3:30 AM");
  EXPECT_EQ(m->start_at, "2024-10-27T00:30:00+02:00");
  EXPECT_EQ(m->end_at, "2024-10-27T03:30:00+01:00");
  // From 22:30Z to 02:30Z is four hours, although the labels are three hours apart, since the
  // clocks went back in between.
  EXPECT_EQ(m->duration, "4 hrs");
}

TEST(MeetingFromProviderEvent, DateLabelsCountLocalDatesAcrossClockChanges) {
  struct Case {
    const char* start;
    const char* now;
    const char* zone;
    const char* date_key;
    const char* label;
  };
  // The label compares dates, not elapsed time. In the first case the event is 10 hours and 1
  // second after now and is still "Tomorrow", because now is the last second of the 10th in New
  // York. Beyond one day either way the label is the month and the day without a leading zero.
  const Case cases[] = {
      {"2024-03-11T14:00:00Z", "2024-03-10T23:59:59-04:00", "America/New_York", "2024-03-11", "Tomorrow"},
      {"2024-03-09T14:00:00Z", "2024-03-10T00:00:00-05:00", "America/New_York", "2024-03-09", "Yesterday"},
      {"2024-03-12T14:00:00Z", "2024-03-10T12:00:00-04:00", "America/New_York", "2024-03-12", "Mar 12"},
      {"2024-02-05T14:00:00Z", "2024-03-10T12:00:00-04:00", "America/New_York", "2024-02-05", "Feb 5"},
      // Santiago skips midnight on 8 September 2024: 23:30 is followed by 01:00.
      {"2024-09-08T01:30:00-03:00", "2024-09-07T23:30:00-04:00", "America/Santiago", "2024-09-08", "Tomorrow"},
      {"2024-09-07T23:30:00-04:00", "2024-09-08T01:00:00-03:00", "America/Santiago", "2024-09-07", "Yesterday"},
      // The same instant is on another date elsewhere.
      {"2024-03-10T03:30:00Z", "2024-03-10T12:00:00Z", "Asia/Beirut", "2024-03-10", "Today"},
      {"2024-03-10T03:30:00Z", "2024-03-10T12:00:00Z", "America/Los_Angeles", "2024-03-09", "Yesterday"},
  };
  for (const Case& c : cases) {
    const auto m = project(timed(c.start, std::nullopt), at(c.now, c.zone));
    ASSERT_TRUE(m) << c.start;
    EXPECT_EQ(m->date_key, c.date_key) << c.start << " " << c.zone;
    EXPECT_EQ(m->date_label, c.label) << c.start << " " << c.zone;
  }
}

TEST(MeetingFromProviderEvent, AllDayEventsRunFromTheFirstInstantOfTheirDates) {
  struct Case {
    const char* first;
    std::optional<std::string> last;
    const char* zone;
    const char* duration;
  };
  // The last date is not counted: 3 June to 5 June is 2 days. A last date that is missing,
  // unreadable or before the first leaves one day. The count goes by dates, as 30 March to 1 April
  // in Berlin lasts 47 hours, and dividing by 24 would give one day.
  const Case cases[] = {
      {"2024-06-03", std::nullopt, "Europe/Berlin", "All day"},
      {"2024-06-03", "2024-06-04", "Europe/Berlin", "All day"},
      {"2024-06-03", "2024-06-05", "Europe/Berlin", "2 days"},
      {"2024-06-03", "2024-06-01", "Europe/Berlin", "All day"},
      {"2024-06-03", "June", "Europe/Berlin", "All day"},
      // Days of 23 hours still count as days.
      {"2024-03-30", "2024-04-01", "Europe/Berlin", "2 days"},
      {"2024-03-09", "2024-03-12", "America/New_York", "3 days"},
      // Days whose midnight the clocks skip, and the days before them.
      {"2024-09-08", std::nullopt, "America/Santiago", "All day"},
      {"2024-09-07", "2024-09-08", "America/Santiago", "All day"},
      {"2024-03-10", std::nullopt, "America/Havana", "All day"},
      {"2024-03-31", std::nullopt, "Asia/Beirut", "All day"},
      // Havana's midnight of 3 November 2024 occurs twice.
      {"2024-11-03", std::nullopt, "America/Havana", "All day"},
  };
  for (const Case& c : cases) {
    const auto m = project(all_day(c.first, c.last), at("2024-01-01T12:00:00Z", c.zone));
    ASSERT_TRUE(m) << c.first << " " << c.zone;
    EXPECT_EQ(m->date_key, c.first) << c.zone;
    // These events have no clock time to show, so both labels say "All day" and the exact start
    // and end below stay empty.
    EXPECT_EQ(m->start_time, "All day");
    EXPECT_EQ(m->time_range, "All day");
    EXPECT_EQ(m->duration, c.duration) << c.first << " " << c.zone;
    EXPECT_FALSE(m->start_at);
    EXPECT_FALSE(m->end_at);
  }
}

TEST(MeetingFromProviderEvent, AllDayStatusUsesTheLocalDayBounds) {
  struct Case {
    const char* now;
    bool happening;
    MeetingStatus status;
  };
  // In Santiago 8 September 2024 runs from 01:00 -03:00 (04:00Z) to the next
  // midnight (03:00Z on the 9th).
  const Case cases[] = {
      {"2024-09-08T03:59:59Z", false, MeetingStatus::upcoming},
      {"2024-09-08T04:00:00Z", true, MeetingStatus::upcoming},
      {"2024-09-09T02:59:59Z", true, MeetingStatus::upcoming},
      {"2024-09-09T03:00:00Z", false, MeetingStatus::missed},
  };
  for (const Case& c : cases) {
    const auto m = project(all_day("2024-09-08", std::nullopt), at(c.now, "America/Santiago"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->is_happening_now.has_value(), c.happening) << c.now;
    EXPECT_EQ(m->status, c.status) << c.now;
  }
  const auto m = project(all_day("2024-09-08", std::nullopt), at("2024-09-08T04:00:00Z", "America/Santiago"));
  EXPECT_EQ(m->date_label, "Today");
  EXPECT_EQ(m->weekday, "Sun");
  // The event has no updated time, so now stands in, written with the local offset: 04:00Z is
  // 01:00 at -03:00.
  EXPECT_EQ(m->updated_at, "2024-09-08T01:00:00-03:00");
}

TEST(MeetingFromProviderEvent, EventsThatCannotBePlacedInTimeGiveNoRow) {
  // Samoa's zone is needed for the day it skipped, at the end of this test; the other cases fail
  // whatever the zone.
  const LocalNow now = at("2024-03-10T12:00:00Z", "Pacific/Apia");
  auto no_id = timed("2024-03-10T15:00:00Z", std::nullopt);
  no_id.id.reset();
  auto no_start = timed("2024-03-10T15:00:00Z", std::nullopt);
  no_start.start.reset();
  auto empty_start = timed("2024-03-10T15:00:00Z", std::nullopt);
  // The start is present but holds neither a date nor a time, which must end like a start that is
  // absent.
  empty_start.start = MeetingProviderEventTime{};
  auto both = all_day("2024-03-10", std::nullopt);
  both.start->date_time = "tomorrow";  // a date-time that does not read wins over the date
  EXPECT_FALSE(project(no_id, now));
  EXPECT_FALSE(project(no_start, now));
  EXPECT_FALSE(project(empty_start, now));
  EXPECT_FALSE(project(both, now));
  // Without the T, the seconds and an offset this is not a time that can be placed.
  EXPECT_FALSE(project(timed("2024-03-10 15:00", std::nullopt), now));
  // 2024 is a leap year, but its February still ends on the 29th. The date has the right form, so
  // it is the calendar that refuses it.
  EXPECT_FALSE(project(all_day("2024-02-30", std::nullopt), now));
  EXPECT_FALSE(project(all_day("10/03/2024", std::nullopt), now));
  // Samoa skipped 30 December 2011 whole.
  EXPECT_FALSE(project(all_day("2011-12-30", std::nullopt), now));
  // The day after is placed, so the refusal above is for the skipped date and not for the zone or
  // the year.
  EXPECT_TRUE(project(all_day("2011-12-31", std::nullopt), now));
}

TEST(MeetingFromProviderEvent, TitleUpdatedTimeAndId) {
  auto e = timed("2024-03-10T15:00:00Z", std::nullopt);
  e.title = "  Weekly sync \n";
  // With no updated time the row takes now, keeping its fraction: 12:00:00.5Z becomes 13:00:00.500
  // at +01:00.
  e.updated.reset();
  // The backslash keeps the characters from being read as a trigraph, which would turn them into a
  // closing brace under older language rules.
  e.id = "?\?>";
  const auto m = project(e, at("2024-03-10T12:00:00.5Z", "Europe/Berlin"));
  EXPECT_EQ(m->title, "Weekly sync");
  EXPECT_EQ(m->updated_at, "2024-03-10T13:00:00.500+01:00");
  EXPECT_EQ(m->id, "google-calendar-primary-Pz8-");
  // An absent title and one of blanks alone both fall back to the default text.
  for (const std::optional<std::string>& title : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    e.title = title;
    EXPECT_EQ(project(e, at("2024-03-10T12:00:00Z", "UTC"))->title, "Untitled event");
  }
}

TEST(MeetingFromProviderEvent, LocationTakesTheFirstRuleThatApplies) {
  const auto entry = [](std::optional<std::string> type, std::optional<std::string> label,
                        std::optional<std::string> uri) {
    return MeetingProviderEntryPoint{type, label, uri};
  };
  struct Case {
    std::optional<std::string> location;
    std::optional<MeetingProviderConference> conference;
    std::optional<std::string> hangout;
    const char* label;
  };
  // A location that is not blank wins over conference and link, and is trimmed. Without it, a
  // conference name serves if it is not blank. A video entry counts wherever it stands in the
  // list, as does one whose address or label points to Google Meet. The match minds upper and
  // lower case: "Video" with "google meet" finds nothing. An empty link is treated like none.
  const Case cases[] = {
      {"  Room 4 ", MeetingProviderConference{{entry("video", {}, {})}, "Zoom"}, "https://meet.google.com/x", "Room 4"},
      {" ", MeetingProviderConference{{}, " Zoom Meeting "}, std::nullopt, "Zoom Meeting"},
      {std::nullopt, MeetingProviderConference{{entry("phone", {}, {}), entry("video", {}, {})}, " "}, std::nullopt,
       "Google Meet"},
      {std::nullopt, MeetingProviderConference{{entry("more", {}, "https://meet.google.com/abc-defg-hij")}, {}},
       std::nullopt, "Google Meet"},
      {std::nullopt, MeetingProviderConference{{entry("more", "Join with Google Meet", {})}, {}}, std::nullopt,
       "Google Meet"},
      {std::nullopt, MeetingProviderConference{{entry("Video", "google meet", "https://example.com")}, {}},
       std::nullopt, "Google Calendar"},
      {std::nullopt, std::nullopt, "https://meet.google.com/x", "Google Meet"},
      {std::nullopt, std::nullopt, "", "Google Calendar"},
      {std::nullopt, std::nullopt, std::nullopt, "Google Calendar"},
  };
  for (const Case& c : cases) {
    auto e = timed("2024-03-10T15:00:00Z", std::nullopt);
    e.location = c.location;
    e.conference = c.conference;
    e.hangout_link = c.hangout;
    EXPECT_EQ(project(e, at("2024-03-10T12:00:00Z", "UTC"))->location, c.label);
  }
}

// Sets the name and email alone; role flags and the response are set by the test on the returned
// value.
MeetingProviderAttendee person(std::optional<std::string> name, std::optional<std::string> email = std::nullopt) {
  MeetingProviderAttendee a;
  a.display_name = std::move(name);
  a.email = std::move(email);
  return a;
}

TEST(MeetingAttendees, NamesRolesInitialsAndFallbacks) {
  MeetingProviderAttendee self = person(std::nullopt, "me@example.com");
  self.is_self = true;
  self.organizer = true;
  MeetingProviderAttendee room = person("Room 4");
  room.resource = true;
  MeetingProviderAttendee optional_one = person(std::nullopt, "jane.doe-smith@example.com");
  optional_one.optional = true;
  MeetingProviderAttendee declined = person("  Bob Stone ");
  declined.response_status = "declined";
  MeetingProviderAttendee tentative = person("carla");
  tentative.response_status = "tentative";
  MeetingProviderAttendee accepted = person("...", std::nullopt);
  // The answer is matched by its exact lower-case text, so this one is not understood and the role
  // stays "Attendee".
  accepted.response_status = "Declined";
  // Seven people go in and five come out in their order: the room is a resource, and the last
  // person has a blank name and a blank email. The name "..." is kept, but has no letter or digit,
  // so its initials fall back to M.
  const std::vector<MeetingAttendee> expected{{"You", "Organizer", "Y"},
                                              {"jane doe smith", "Optional", "JD"},
                                              {"Bob Stone", "Declined", "BS"},
                                              {"carla", "Tentative", "C"},
                                              {"...", "Attendee", "M"}};
  EXPECT_EQ(
      meeting_attendees({self, room, optional_one, declined, tentative, accepted, person(" ", " ")}, std::nullopt),
      expected);

  MeetingProviderPerson me{"me@example.com", std::nullopt, true};
  MeetingProviderPerson other{"lee.park@example.com", std::nullopt, false};
  MeetingProviderPerson nameless{std::nullopt, " ", false};
  // The room is dropped, which leaves no one, and then the organizer fills the list. The organizer
  // is "You" if it is the user, else the name from the email, else the bare word. With no
  // organizer either, the user is listed as owner.
  EXPECT_EQ(meeting_attendees({room}, me), (std::vector<MeetingAttendee>{{"You", "Organizer", "Y"}}));
  EXPECT_EQ(meeting_attendees({}, other), (std::vector<MeetingAttendee>{{"lee park", "Organizer", "LP"}}));
  EXPECT_EQ(meeting_attendees({}, nameless), (std::vector<MeetingAttendee>{{"Organizer", "Organizer", "O"}}));
  EXPECT_EQ(meeting_attendees({}, std::nullopt), (std::vector<MeetingAttendee>{{"You", "Owner", "Y"}}));
}

TEST(AttendeeSummary, NamesUpToThreeAndCountsTheRest) {
  // From four names on, two are shown and the others counted, so four give "2 others" and the
  // count is never one.
  const auto named = [](std::initializer_list<const char*> names) {
    std::vector<MeetingAttendee> out;
    for (const char* n : names) out.push_back({n, "Attendee", "X"});
    return attendee_summary(out);
  };
  EXPECT_EQ(named({"A"}), "A");
  EXPECT_EQ(named({"A", "B"}), "A and B");
  EXPECT_EQ(named({"A", "B", "C"}), "A, B and C");
  EXPECT_EQ(named({"A", "B", "C", "D"}), "A, B and 2 others");
  EXPECT_EQ(named({"A", "B", "C", "D", "E"}), "A, B and 3 others");
}

TEST(PersonName, PrefersTheDisplayNameThenTheEmailsLocalPart) {
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> email;
    std::optional<std::string> name;
  };
  // The email is cut at its first @, so "a@b@c" gives "a", and dots, hyphens and underscores
  // become spaces. With nothing before the @ the whole address is used, giving "@example com". The
  // result is not trimmed again: "._" gives two spaces, not an absent name.
  const Case cases[] = {
      {" Ana Ruiz ", "ana@example.com", "Ana Ruiz"},
      {" ", " jane.doe-smith@example.com ", "jane doe smith"},
      {std::nullopt, "first_last@x.org", "first last"},
      {std::nullopt, "@example.com", "@example com"},
      {std::nullopt, "no-at-sign", "no at sign"},
      {std::nullopt, "a@b@c", "a"},
      {std::nullopt, "._@x", "  "},
      {std::nullopt, " ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(person_name(c.display, c.email), c.name) << c.email.value_or("-");
}

TEST(InitialsForName, FirstLetterOrDigitOfTheFirstTwoWordsThatHaveOne) {
  struct Case {
    const char* name;
    const char* initials;
  };
  // A word without a letter or digit is passed over, so "-- x" gives X, and "(bob)" gives its
  // first letter. Underscores and signs do not split words: "_under_score x" is two words. A whole
  // character is taken, not a byte, and the wide space U+3000 separates words too. Lower-case
  // ASCII is raised, while the é stays as it is. With nothing to take the answer is M.
  const Case cases[] = {
      {"jane doe smith", "JD"},
      {"Ana", "A"},
      {"  ana\u3000maria lopez", "AM"},
      {"-- x", "X"},
      {"(bob) [stone]", "BS"},
      {"élodie durand", "éD"},
      {"李 小龙", "李小"},
      {"3rd quarter", "3Q"},
      {"!!! ???", "M"},
      {"", "M"},
      {"   ", "M"},
      {"Ünal Öz", "ÜÖ"},
      {"ada\tlovelace\vbyron", "AL"},
      {"_under_score x", "UX"},
      {"\x7f~z@9", "Z"},
      {"Zoë\r\nw", "ZW"},
  };
  for (const Case& c : cases) EXPECT_EQ(initials_for_name(c.name), c.initials) << c.name;
}

TEST(LocalStartOfDay, IsTheZonesFirstInstantOfTheDate) {
  using std::chrono::year;
  // The clocks jump from midnight at -04:00 to 01:00 at -03:00. Both name the instant 04:00Z, so
  // the day starts there although its midnight is never shown.
  const auto start = local_start_of_day(year{2024} / std::chrono::September / 8, zone("America/Santiago"));
  ASSERT_TRUE(start);
  EXPECT_EQ(format_rfc3339_utc(*start, UtcSuffix::z), "2024-09-08T04:00:00Z");
}

TEST(LocalNow, ReadsTheZoneThatTzNames) {
  // Set before the read below, since the current zone is taken from TZ at that moment.
  test_support::ScopedEnv tz("TZ", "America/Havana");
  const LocalNow now = LocalNow::current();
  EXPECT_EQ(now.zone, zone("America/Havana"));
  // The clock is read again after now was taken; five seconds of slack allow for a clock that is
  // set back in between.
  EXPECT_LT(now.instant - seconds{5}, now_utc());
}

}  // namespace
}  // namespace tarvik::desktop::meetings
