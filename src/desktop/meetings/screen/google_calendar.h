#pragma once
// The user's primary Google Calendar, events list of API version 3: the
// window of 14 local days back to the end of tomorrow, fetched page by page
// with one 20-second client per fetch, and the pages read into the records
// below (Google's camelCase keys; every key optional, a list key null or a
// key given twice makes the page unreadable). Nothing is kept between
// fetches and nothing is logged here.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/records/calendar_projection.h"
#include "desktop/meetings/screen/load_failure.h"
#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/kept_http_clients.h"

namespace tarvik::desktop::meetings::screen {

inline constexpr std::chrono::seconds google_calendar_timeout{20};
inline constexpr std::string_view google_calendar_host = "www.googleapis.com";
inline constexpr std::string_view google_calendar_events_path = "/calendar/v3/calendars/primary/events";
// Asks Google for exactly the keys of the records below.
inline constexpr std::string_view google_calendar_fields =
    "nextPageToken,items(id,summary,location,hangoutLink,htmlLink,start,end,updated,attendees(displayName,email,self,"
    "optional,organizer,resource,responseStatus),organizer(displayName,email,self),conferenceData(conferenceSolution("
    "name),entryPoints(entryPointType,label,uri)))";

struct GoogleCalendarEventTime {
  std::optional<std::string> date;
  std::optional<std::string> date_time;
  std::optional<std::string> time_zone;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarEventTime&) const = default;
};

struct GoogleCalendarAttendee {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<bool> is_self;
  std::optional<bool> optional;
  std::optional<bool> organizer;
  std::optional<bool> resource;
  std::optional<std::string> response_status;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarAttendee&) const = default;
};

struct GoogleCalendarPerson {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<bool> is_self;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarPerson&) const = default;
};

struct GoogleCalendarConferenceSolution {
  std::optional<std::string> name;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarConferenceSolution&) const = default;
};

struct GoogleCalendarEntryPoint {
  std::optional<std::string> entry_point_type;
  std::optional<std::string> label;
  std::optional<std::string> uri;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarEntryPoint&) const = default;
};

struct GoogleCalendarConferenceData {
  std::optional<GoogleCalendarConferenceSolution> conference_solution;
  std::vector<GoogleCalendarEntryPoint> entry_points;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarConferenceData&) const = default;
};

struct GoogleCalendarEvent {
  std::optional<std::string> id;
  std::optional<std::string> summary;
  std::optional<std::string> location;
  std::optional<std::string> hangout_link;
  std::optional<std::string> html_link;
  std::optional<GoogleCalendarEventTime> start;
  std::optional<GoogleCalendarEventTime> end;
  std::optional<std::string> updated;
  std::vector<GoogleCalendarAttendee> attendees;
  std::optional<GoogleCalendarPerson> organizer;
  std::optional<GoogleCalendarConferenceData> conference_data;
  static json::RecordSchema json_schema();
  bool operator==(const GoogleCalendarEvent&) const = default;
};

// The most events a page holds, as every page's query asks.
inline constexpr std::size_t google_calendar_page_size = 100;

struct GoogleCalendarEventsResponse {
  // Room for a whole page up front: a list that grew would move every event
  // read so far at each step.
  std::vector<GoogleCalendarEvent> items = room_for_a_page();
  std::optional<std::string> next_page_token;
  static json::RecordSchema json_schema();

 private:
  static std::vector<GoogleCalendarEvent> room_for_a_page() {
    std::vector<GoogleCalendarEvent> events;
    events.reserve(google_calendar_page_size);
    return events;
  }
};

// "https://www.googleapis.com/calendar/v3/calendars/primary/events".
std::string google_calendar_events_url();

// The window ends: the start of the local day 14 days before today and of
// the day after tomorrow; where that day has no local midnight, now minus 14
// (plus 2) times 24 hours. RFC 3339 with the local offset, never "Z".
std::string calendar_query_time_min(const LocalNow& now);
std::string calendar_query_time_max(const LocalNow& now);
// Every page's query but its page token: the window, single events by start
// time without deleted ones, a page's size to a page, the fields above.
platform::HttpPairs calendar_window_query(const LocalNow& now);

// Every event of every page, in order; a failed page fails the whole fetch
// with stage google_calendar_events.
MeetingsLoadResult<std::vector<GoogleCalendarEvent>> fetch_calendar_events_from_url(
    std::string_view url, std::string_view access_token, const LocalNow& now,
    const platform::CancellationToken& cancel = {});

// The fetch above, page by page: each page's events are read and handed to
// the page's job on the blocking pool (or, when no pool thread has begun it,
// on the calling thread before it returns), begun once the next page's
// request is out when the body's edge shows its token, else as soon as its
// body is in, while its token alone is read on the calling thread and the
// next page asked for. A page of the second kind may be the last, which the
// fetch then waits for: when long, it is read in up to four parts side by
// side, each a job of its own with the part's events, in page order (a job
// past the parts found gets none). `next_page` is called on the calling
// thread once per job, in order; the jobs may run side by side. The answer
// is the number of pages, or the failure the fetch above gives: the first
// in page order, even when a later page (asked for before the earlier one
// was read) failed as well. With `kept_client` the fetch takes its client
// (and the connection an earlier fetch left), else a client of its own.
using CalendarPageJob = std::function<void(std::vector<GoogleCalendarEvent> events)>;
MeetingsLoadResult<std::size_t> fetch_calendar_event_pages(
    std::string_view url, std::string_view access_token, const LocalNow& now,
    const platform::CancellationToken& cancel, const std::function<CalendarPageJob()>& next_page,
    platform::KeptHttpClients<platform::HttpClientOptions>* kept_client = nullptr);

}  // namespace tarvik::desktop::meetings
