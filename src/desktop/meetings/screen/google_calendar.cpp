#include "desktop/meetings/screen/google_calendar.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "base/text.h"
#include "desktop/connectors/shared/http_seams.h"
#include "platform/http_client.h"
#include "platform/http_message.h"

namespace tarvik::desktop::meetings::screen {

namespace {

using std::chrono::days;
using std::chrono::hours;

constexpr std::string_view unreadable_body = "<unreadable response body>";

MeetingsLoadFailure calendar_failure(std::string message, MeetingsLoadFailureKind kind, int status = 0) {
  return meetings_load_failure(std::move(message), MeetingsLoadStage::google_calendar_events, kind,
                               static_cast<std::uint16_t>(status));
}

// Local midnight of the day `day_offset` days from today, else now moved by
// as many 24-hour days. A day whose clocks skip midnight starts at the end of
// the gap (local_start_of_day), which is no midnight: the fallback then.
std::string window_end(const LocalNow& now, int day_offset) {
  const auto today = std::chrono::floor<days>(now.zone.local_time(now.instant));
  const std::chrono::local_days day = today + days{day_offset};
  const auto start = local_start_of_day(std::chrono::year_month_day{day}, now.zone);
  if (start && now.zone.local_time(*start) == day) return now.zone.format_rfc3339(*start);
  return now.zone.format_rfc3339(now.instant + hours{24 * day_offset});
}

MeetingsLoadFailure status_failure(int status, std::string_view body) {
  const std::string status_text = platform::status_text(status);
  if (status == 401 || status == 403)
    return calendar_failure(fmt::format("Google Calendar authorization failed ({}): {}", status_text, body),
                            MeetingsLoadFailureKind::calendar_access_denied, status);
  const bool unavailable = status == 429 || (status >= 500 && status <= 599);
  return calendar_failure(fmt::format("Google Calendar list failed ({}): {}", status_text, body),
                          unavailable ? MeetingsLoadFailureKind::calendar_unavailable
                                      : MeetingsLoadFailureKind::unexpected,
                          status);
}

MeetingsLoadFailure invalid_response(std::string_view reason) {
  return calendar_failure(fmt::format("invalid Google Calendar response: {}", reason),
                          MeetingsLoadFailureKind::unexpected);
}

MeetingsLoadResult<GoogleCalendarEventsResponse> fetch_page(const platform::HttpClient& client,
                                                            const platform::HttpRequest& request,
                                                            const platform::CancellationToken& cancel) {
  auto reply = client.open_stream(request, cancel);
  if (!reply)
    return calendar_failure(fmt::format("failed to contact Google Calendar: {}", reply.error().message),
                            MeetingsLoadFailureKind::calendar_unavailable);
  auto body = reply->read_rest();
  const int status = reply->status();
  if (status < 200 || status > 299) return status_failure(status, body ? std::string_view(*body) : unreadable_body);
  if (!body) return invalid_response(body.error().message);
  auto page = json::from_text<GoogleCalendarEventsResponse>(*body);
  if (!page) return invalid_response(page.error().message);
  return std::move(*page);
}

}  // namespace

json::RecordSchema GoogleCalendarEventTime::json_schema() {
  using R = GoogleCalendarEventTime;
  return json::record<R>("GoogleCalendarEventTime")
      .field("date", &R::date)
      .field("dateTime", &R::date_time)
      .field("timeZone", &R::time_zone);
}

json::RecordSchema GoogleCalendarAttendee::json_schema() {
  using R = GoogleCalendarAttendee;
  return json::record<R>("GoogleCalendarAttendee")
      .field("email", &R::email)
      .field("displayName", &R::display_name)
      .field("self", &R::is_self)
      .field("optional", &R::optional)
      .field("organizer", &R::organizer)
      .field("resource", &R::resource)
      .field("responseStatus", &R::response_status);
}

json::RecordSchema GoogleCalendarPerson::json_schema() {
  using R = GoogleCalendarPerson;
  return json::record<R>("GoogleCalendarPerson")
      .field("email", &R::email)
      .field("displayName", &R::display_name)
      .field("self", &R::is_self);
}

json::RecordSchema GoogleCalendarConferenceSolution::json_schema() {
  return json::record<GoogleCalendarConferenceSolution>("GoogleCalendarConferenceSolution")
      .field("name", &GoogleCalendarConferenceSolution::name);
}

json::RecordSchema GoogleCalendarEntryPoint::json_schema() {
  using R = GoogleCalendarEntryPoint;
  return json::record<R>("GoogleCalendarEntryPoint")
      .field("entryPointType", &R::entry_point_type)
      .field("label", &R::label)
      .field("uri", &R::uri);
}

json::RecordSchema GoogleCalendarConferenceData::json_schema() {
  using R = GoogleCalendarConferenceData;
  return json::record<R>("GoogleCalendarConferenceData")
      .field("conferenceSolution", &R::conference_solution)
      .field("entryPoints", &R::entry_points, json::defaulted);
}

json::RecordSchema GoogleCalendarEvent::json_schema() {
  using R = GoogleCalendarEvent;
  return json::record<R>("GoogleCalendarEvent")
      .field("id", &R::id)
      .field("summary", &R::summary)
      .field("location", &R::location)
      .field("hangoutLink", &R::hangout_link)
      .field("htmlLink", &R::html_link)
      .field("start", &R::start)
      .field("end", &R::end)
      .field("updated", &R::updated)
      .field("attendees", &R::attendees, json::defaulted)
      .field("organizer", &R::organizer)
      .field("conferenceData", &R::conference_data);
}

json::RecordSchema GoogleCalendarEventsResponse::json_schema() {
  using R = GoogleCalendarEventsResponse;
  return json::record<R>("GoogleCalendarEventsResponse")
      .field("items", &R::items, json::defaulted)
      .field("nextPageToken", &R::next_page_token);
}

std::string google_calendar_events_url() {
  return fmt::format("https://{}{}", google_calendar_host, google_calendar_events_path);
}

std::string calendar_query_time_min(const LocalNow& now) { return window_end(now, -14); }
std::string calendar_query_time_max(const LocalNow& now) { return window_end(now, 2); }

MeetingsLoadResult<std::vector<GoogleCalendarEvent>> fetch_calendar_events_from_url(
    std::string_view url, std::string_view access_token, const LocalNow& now,
    const platform::CancellationToken& cancel) {
  std::optional<platform::HttpClient> client;
  try {
    client.emplace(connectors::connector_client_options({.timeout = google_calendar_timeout}));
  } catch (const std::exception& e) {
    return calendar_failure(fmt::format("failed to configure HTTP client: {}", e.what()),
                            MeetingsLoadFailureKind::unexpected);
  }
  const platform::HttpPairs window{
      {"timeMin", calendar_query_time_min(now)},
      {"timeMax", calendar_query_time_max(now)},
      {"singleEvents", "true"},
      {"orderBy", "startTime"},
      {"showDeleted", "false"},
      {"maxResults", "100"},
      {"fields", std::string(google_calendar_fields)},
  };
  std::vector<GoogleCalendarEvent> events;
  std::optional<std::string> page_token;
  while (true) {
    platform::HttpPairs query = window;
    if (page_token) query.emplace_back("pageToken", *page_token);
    platform::HttpRequest request = platform::HttpRequest::get(std::string(url));
    request.query(query).bearer_auth(access_token);
    GoogleCalendarEventsResponse page = TRY(fetch_page(*client, request, cancel));
    for (GoogleCalendarEvent& event : page.items) events.push_back(std::move(event));
    if (!page.next_page_token || trim_whitespace(*page.next_page_token).empty()) return events;
    page_token = std::move(page.next_page_token);
  }
}

}  // namespace tarvik::desktop::meetings
