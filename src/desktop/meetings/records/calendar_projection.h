#pragma once
// One event of the user's primary Google calendar as one row of the Meetings
// screen: labels in local time, attendees, the status against the current
// time and the local recording, and the recording window. Pure: the current
// time with its zone and the recording state are handed in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "desktop/meetings/records/meeting.h"

namespace tarvik::desktop::meetings {

// Of the calendar event's `start` and `end`: `date` ("%Y-%m-%d") for all-day
// events, `date_time` (RFC 3339) for timed ones.
struct MeetingProviderEventTime {
  std::optional<std::string> date;
  std::optional<std::string> date_time;
};

struct MeetingProviderAttendee {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> response_status;
  bool is_self = false;
  bool optional = false;
  bool organizer = false;
  bool resource = false;  // a room or other resource, never shown
};

struct MeetingProviderPerson {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  bool is_self = false;
};

struct MeetingProviderEntryPoint {
  std::optional<std::string> entry_point_type;
  std::optional<std::string> label;
  std::optional<std::string> uri;
};

struct MeetingProviderConference {
  std::vector<MeetingProviderEntryPoint> entry_points;
  std::optional<std::string> solution_name;
};

// The fields of a calendar event that the projection uses.
struct MeetingProviderEvent {
  std::optional<std::string> id;
  std::optional<std::string> title;  // the event's summary
  std::optional<std::string> location;
  std::optional<std::string> hangout_link;
  std::optional<std::string> updated;
  std::optional<MeetingProviderEventTime> start;
  std::optional<MeetingProviderEventTime> end;
  std::vector<MeetingProviderAttendee> attendees;
  std::optional<MeetingProviderPerson> organizer;
  std::optional<MeetingProviderConference> conference;
};

// The current instant and the user's zone, in which rows are labelled.
struct LocalNow {
  Timestamp instant;
  TimeZone zone = TimeZone::utc();

  // The system clock in the zone TZ names (else the system's).
  static LocalNow current() { return {now_utc(), TimeZone::system()}; }
};

// How many minutes before the start the Meetings list opens recording.
inline constexpr std::int64_t recording_lead_minutes = 5;

// The row of an event; none when it has no id, no start that can be read, or
// a date that has no instant in the zone.
std::optional<Meeting> meeting_from_provider_event(MeetingProviderEvent event, const LocalNow& now,
                                                   std::optional<MeetingRecordingState> local_recording_state,
                                                   std::int64_t lead_minutes);

// The row above with when its event happens, for a caller that learns the
// local recording state only after building the row: setting it then gives
// the row meeting_from_provider_event would have given with that state.
struct CalendarRowTiming {
  Timestamp start;
  Timestamp end;
};
struct CalendarRow {
  Meeting meeting;
  CalendarRowTiming timing;
};
std::optional<CalendarRow> calendar_row_from_provider_event(MeetingProviderEvent event, const LocalNow& now,
                                                            std::optional<MeetingRecordingState> local_recording_state,
                                                            std::int64_t lead_minutes);
// What rows derive from now alone, derived once for as many rows as share it
// (a listing's page).
struct CalendarRowsNow {
  explicit CalendarRowsNow(const LocalNow& now);
  LocalNow now;
  std::chrono::local_days today;  // in the zone
  std::string now_text;           // RFC 3339 in the zone: the updated time of an event without one
  TimeZone::OffsetPeriod offsets;  // the zone's offset around now, which most rows' times share
};
// The row above built in `row`'s place, as a row is large to move; `row` is
// left empty when the event gives none. The event is left moved-from.
void build_calendar_row(std::optional<CalendarRow>& row, MeetingProviderEvent&& event, const CalendarRowsNow& now,
                        std::optional<MeetingRecordingState> local_recording_state, std::int64_t lead_minutes);
// The status, recording and source states, summary, "happening now" and
// recording window of the row for the local recording state.
void set_calendar_row_recording_state(Meeting& row, const CalendarRowTiming& timing,
                                      std::optional<MeetingRecordingState> local_recording_state, const LocalNow& now,
                                      std::int64_t lead_minutes);

// "google-calendar-primary-" and the event id in unpadded base64url.
std::string meeting_id_for_provider_event_id(std::string_view event_id);

// The first instant of a local date (see TimeZone::start_of_day).
std::optional<Timestamp> local_start_of_day(std::chrono::year_month_day date, const TimeZone& zone);

// The display name, else the e-mail's local part with "-", "." and "_" as
// spaces; none when both are blank.
std::optional<std::string> person_name(const std::optional<std::string>& display_name,
                                       const std::optional<std::string>& email);
// The first letter or digit of the first two words that have one, ASCII
// letters upper-cased; "M" when no word has one.
std::string initials_for_name(std::string_view name);

std::vector<MeetingAttendee> meeting_attendees(const std::vector<MeetingProviderAttendee>& attendees,
                                               const std::optional<MeetingProviderPerson>& organizer);
std::string attendee_summary(const std::vector<MeetingAttendee>& attendees);

}  // namespace tarvik::desktop::meetings
