#include "desktop/meetings/screen/google_calendar.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>

#include "base/text.h"
#include "desktop/connectors/shared/http_seams.h"
#include "platform/http_client.h"
#include "platform/http_message.h"
#include "platform/parallel.h"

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

// A 2xx page's body; `while_sent` as HttpClient::open_stream calls it.
MeetingsLoadResult<std::string> fetch_page_body(const platform::HttpClient& client, const platform::HttpRequest& request,
                                                const platform::CancellationToken& cancel,
                                                const std::function<void()>& while_sent) {
  auto reply = client.open_stream(request, cancel, while_sent);
  if (!reply)
    return calendar_failure(fmt::format("failed to contact Google Calendar: {}", reply.error().message),
                            MeetingsLoadFailureKind::calendar_unavailable);
  auto body = reply->read_rest();
  const int status = reply->status();
  if (status < 200 || status > 299) return status_failure(status, body ? std::string_view(*body) : unreadable_body);
  if (!body) return invalid_response(body.error().message);
  return std::move(*body);
}

// A page's next-page token alone, its events skipped, where its edges do
// not show it: read beside the page's full reading, so that the next page is
// asked for sooner.
struct GoogleCalendarPageToken {
  std::optional<std::string> next_page_token;
  static json::RecordSchema json_schema() {
    return json::record<GoogleCalendarPageToken>("GoogleCalendarPageToken")
        .field("nextPageToken", &GoogleCalendarPageToken::next_page_token);
  }
};

constexpr std::string_view page_token_key = R"("nextPageToken")";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A token's bytes that are its value as the codec reads them: printable
// ASCII, no quote and no escape.
bool is_plain_token_char(char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

std::string_view skip_space_forward(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view skip_space_backward(std::string_view text) {
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text after `{"key":` and white space, where the text's object begins
// with a member `key` (its quotes included in `key`).
std::optional<std::string_view> leading_member_value(std::string_view body, std::string_view key) {
  std::string_view rest = skip_space_forward(body);
  if (!rest.starts_with('{')) return std::nullopt;
  rest = skip_space_forward(rest.substr(1));
  if (!rest.starts_with(key)) return std::nullopt;
  rest = skip_space_forward(rest.substr(key.size()));
  if (!rest.starts_with(':')) return std::nullopt;
  return skip_space_forward(rest.substr(1));
}

// `{"nextPageToken":"..."` followed by `,` or `}`: the object's first
// member, as read from the start of the text.
std::optional<std::string> leading_page_token(std::string_view body) {
  const auto value = leading_member_value(body, page_token_key);
  if (!value || !value->starts_with('"')) return std::nullopt;
  std::string_view rest = *value;
  rest.remove_prefix(1);
  const std::size_t close = rest.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view token = rest.substr(0, close);
  if (!std::all_of(token.begin(), token.end(), is_plain_token_char)) return std::nullopt;
  const std::string_view after = skip_space_forward(rest.substr(close + 1));
  if (!after.starts_with(',') && !after.starts_with('}')) return std::nullopt;
  return std::string(token);
}

// `,"nextPageToken":"..."}` (or `{` first) at the very end: the last member
// of the object that the final brace closes. Every quote matched is
// unescaped (none follows a backslash), so in a well-formed text they
// delimit the key and its value, whatever strings come before.
std::optional<std::string> trailing_page_token(std::string_view body) {
  std::string_view rest = skip_space_backward(body);
  if (!rest.ends_with('}')) return std::nullopt;
  rest = skip_space_backward(rest.substr(0, rest.size() - 1));
  if (!rest.ends_with('"')) return std::nullopt;
  rest.remove_suffix(1);
  const std::size_t open = rest.rfind('"');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view token = rest.substr(open + 1);
  if (!std::all_of(token.begin(), token.end(), is_plain_token_char)) return std::nullopt;
  rest = skip_space_backward(rest.substr(0, open));
  if (!rest.ends_with(':')) return std::nullopt;
  rest = skip_space_backward(rest.substr(0, rest.size() - 1));
  if (!rest.ends_with(page_token_key)) return std::nullopt;
  rest = skip_space_backward(rest.substr(0, rest.size() - page_token_key.size()));
  if (!rest.ends_with(',') && !rest.ends_with('{')) return std::nullopt;
  return std::string(token);
}

// The page's token where the body shows it at once, its events untouched:
// the top object's first or last member, a plain string. None when in
// doubt (no token there, an escape, another kind of value), for the page to
// be read for it. A page unreadable as a whole still fails in page order.
std::optional<std::string> edge_page_token(std::string_view body) {
  if (auto token = leading_page_token(body)) return token;
  return trailing_page_token(body);
}

// The reading of one page's events: none, or why the page is unreadable;
// and its next-page token, for a page whose token alone could not be read.
struct PageReading {
  std::optional<MeetingsLoadFailure> failure;
  std::optional<std::string> next_page_token;
};

constexpr std::string_view items_key = R"("items")";

// Where the items of `{"items":[...]}` lie, [after its `[`, its `]`), when
// the body's edges show it so: items its only member, as a page without a
// next one is sent.
std::optional<std::pair<std::size_t, std::size_t>> lone_items(std::string_view body) {
  const auto value = leading_member_value(body, items_key);
  if (!value || !value->starts_with('[')) return std::nullopt;
  const std::size_t first = body.size() - value->size() + 1;
  std::string_view head = skip_space_backward(body);
  if (!head.ends_with('}')) return std::nullopt;
  head = skip_space_backward(head.substr(0, head.size() - 1));
  if (!head.ends_with(']') || head.size() - 1 < first) return std::nullopt;
  return std::pair{first, head.size() - 1};
}

// A long page the fetch may wait for is read in up to this many parts side
// by side, each of at least this many bytes: an event's reading and row take
// a few microseconds, and each part's thread builds the rows of the events
// it read, which are then in its own cache.
constexpr std::size_t max_page_parts = 4;
constexpr std::size_t min_part_bytes = 6 * 1024;

std::size_t page_parts(std::string_view body) {
  const auto items = lone_items(body);
  if (!items) return 1;
  return std::clamp<std::size_t>((items->second - items->first) / min_part_bytes, 1, max_page_parts);
}

// The index just past the closing quote of the string whose opening quote is
// at `open`, or npos. A quote is escaped when an odd run of backslashes
// comes before it.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1;; ++at) {
    at = text.find('"', at);
    if (at == std::string_view::npos) return at;
    std::size_t backslashes = 0;
    while (text[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at + 1;
  }
}

// [begin, end) of each part's items: cut at the items' own commas, the
// first at or after each of evenly spaced marks. The walk keeps to the
// nesting and steps over strings, so in a well-formed page every cut is
// between two items; in a broken one a part's reading fails.
std::vector<std::pair<std::size_t, std::size_t>> page_part_spans(std::string_view body, std::size_t parts) {
  const auto [first, last] = *lone_items(body);
  const std::string_view items = body.substr(0, last);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t begin = first;
  std::size_t depth = 0;
  for (std::size_t at = first; at < last && spans.size() + 1 < parts; ++at) {
    switch (items[at]) {
      case '"':
        at = string_end(items, at);
        if (at == std::string_view::npos) at = last;
        --at;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ',':
        if (depth == 0 && at >= first + (last - first) * (spans.size() + 1) / parts) {
          spans.emplace_back(begin, at);
          begin = at + 1;
        }
        break;
      default:
        break;
    }
  }
  spans.emplace_back(begin, last);
  return spans;
}

// The events of one part, read as a page `{"items":[...]}` of its own, at
// the page's depth.
Result<GoogleCalendarEventsResponse> read_part(std::string_view body, std::pair<std::size_t, std::size_t> span) {
  std::string text;
  text.reserve(span.second - span.first + items_key.size() + 8);
  text.append(R"({"items":[)").append(body.substr(span.first, span.second - span.first)).append("]}");
  return json::from_text<GoogleCalendarEventsResponse>(text);
}

// A page's events, handed to its jobs: one job the whole page, or each of
// several its part of a lone-items page, read side by side; a job past the
// parts found gets no events. When the parts read, their events are the
// page's as the whole reading gives them: the first part begins where the
// items do, so its reading ending at its cut proves the next part's
// beginning an item's, and so on to the last, which ends at the page's `]`.
// When one fails, the page is read whole for its failure's text and place
// (a part's own failure stands, should the whole read: a page is never
// taken in part).
PageReading read_page(const std::string& body, const std::vector<CalendarPageJob>& jobs) {
  if (jobs.size() > 1) {
    const auto spans = page_part_spans(body, jobs.size());
    std::vector<std::optional<std::string>> failures(jobs.size());
    platform::for_each_claimed(jobs.size(), jobs.size() - 1, [&](std::size_t part) {
      if (part >= spans.size()) {
        jobs[part]({});
      } else if (auto events = read_part(body, spans[part])) {
        jobs[part](std::move(events->items));
      } else {
        failures[part] = events.error().message;
      }
    });
    const auto failed = std::ranges::find_if(failures, [](const auto& failure) { return failure.has_value(); });
    if (failed == failures.end()) return {};
    auto page = json::from_text<GoogleCalendarEventsResponse>(body);
    return {invalid_response(page ? **failed : page.error().message), std::nullopt};
  }
  auto page = json::from_text<GoogleCalendarEventsResponse>(body);
  if (!page) return {invalid_response(page.error().message), std::nullopt};
  jobs.front()(std::move(page->items));
  return {std::nullopt, std::move(page->next_page_token)};
}

// How long the fetch looks for a page's reading to end before it sleeps on
// it: about the last page's reading, so that the listing's end does not wait
// for the fetching thread's wake-up.
constexpr auto reading_spin = std::chrono::milliseconds(1);

// A page's body and its reading on the blocking pool, begun as soon as the
// body is in, while the fetch reads the token alone: the last page's reading
// is then under way by the time the fetch knows it was the last. The reading
// refers to the body, so it is waited for (taken or destroyed) first.
class PageRead {
 public:
  PageRead(std::string body, std::vector<CalendarPageJob> jobs)
      : body_(std::move(body)), reading_([this, jobs = std::move(jobs)] { return read_page(body_, jobs); }) {}
  PageRead(const PageRead&) = delete;
  PageRead& operator=(const PageRead&) = delete;

  const std::string& body() const { return body_; }
  // Waits for the reading the first time; the fetch has nothing else to do
  // by then, and the last page's reading ends within a millisecond or so.
  PageReading& outcome() {
    if (!outcome_) outcome_ = reading_.take(reading_spin);
    return *outcome_;
  }

 private:
  std::string body_;
  platform::SharedJob<PageReading> reading_;
  std::optional<PageReading> outcome_;
};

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

platform::HttpPairs calendar_window_query(const LocalNow& now) {
  return {
      {"timeMin", calendar_query_time_min(now)},
      {"timeMax", calendar_query_time_max(now)},
      {"singleEvents", "true"},
      {"orderBy", "startTime"},
      {"showDeleted", "false"},
      {"maxResults", std::to_string(google_calendar_page_size)},
      {"fields", std::string(google_calendar_fields)},
  };
}

MeetingsLoadResult<std::size_t> fetch_calendar_event_pages(
    std::string_view url, std::string_view access_token, const LocalNow& now,
    const platform::CancellationToken& cancel, const std::function<CalendarPageJob()>& next_page,
    platform::KeptHttpClients<platform::HttpClientOptions>* kept_client) {
  std::optional<platform::HttpClient> client;
  try {
    const auto options = connectors::connector_client_options({.timeout = google_calendar_timeout});
    const auto make = [&] { return platform::HttpClient(options); };
    client.emplace(kept_client ? kept_client->client(options, make) : make());
  } catch (const std::exception& e) {
    return calendar_failure(fmt::format("failed to configure HTTP client: {}", e.what()),
                            MeetingsLoadFailureKind::unexpected);
  }
  // Every page asks for the same window with the same token: encoded once.
  platform::HttpRequest first_page = platform::HttpRequest::get(std::string(url));
  first_page.query(calendar_window_query(now)).bearer_auth(access_token);
  // Every page's reading, waited for on every way out, as the jobs refer to
  // the caller's objects.
  std::vector<std::unique_ptr<PageRead>> reads;
  // The failure of the first unreadable page: an earlier page's failure
  // comes first, as the fetch would have ended there.
  const auto earliest_failure = [&]() -> std::optional<MeetingsLoadFailure> {
    for (const auto& read : reads)
      if (auto& failure = read->outcome().failure) return std::move(failure);
    return std::nullopt;
  };
  // A page whose edge showed its token, with its job: its reading begins
  // once the next request is out, which waking a pool thread for it (8 us
  // on a virtual machine) would otherwise delay; or as the next page's
  // fetch returns, when that ended before.
  std::optional<std::pair<std::string, CalendarPageJob>> held;
  const std::function<void()> begin_held_reading = [&] {
    if (!held) return;
    reads.push_back(std::make_unique<PageRead>(std::move(held->first), std::vector{std::move(held->second)}));
    held.reset();
  };
  std::optional<std::string> page_token;
  while (true) {
    platform::HttpRequest request = first_page;
    if (page_token) request.query({{"pageToken", *page_token}});
    auto body = fetch_page_body(*client, request, cancel, begin_held_reading);
    begin_held_reading();
    if (!body) return earliest_failure().value_or(std::move(body).error());
    std::optional<std::string> next = edge_page_token(*body);
    if (next && !trim_whitespace(*next).empty()) {
      held.emplace(std::move(*body), next_page());
    } else {
      std::vector<CalendarPageJob> jobs(page_parts(*body));
      for (CalendarPageJob& job : jobs) job = next_page();
      PageRead& read = *reads.emplace_back(std::make_unique<PageRead>(std::move(*body), std::move(jobs)));
      if (!next) {
        if (auto token = json::from_text<GoogleCalendarPageToken>(read.body())) {
          next = std::move(token->next_page_token);
        } else {
          // Unreadable even for its token: the full reading tells why.
          if (read.outcome().failure) return *earliest_failure();
          next = std::move(read.outcome().next_page_token);
        }
      }
      if (!next || trim_whitespace(*next).empty()) break;
    }
    page_token = std::move(next);
  }
  if (auto failure = earliest_failure()) return std::move(*failure);
  return reads.size();
}

MeetingsLoadResult<std::vector<GoogleCalendarEvent>> fetch_calendar_events_from_url(
    std::string_view url, std::string_view access_token, const LocalNow& now,
    const platform::CancellationToken& cancel) {
  std::deque<std::vector<GoogleCalendarEvent>> pages;  // its elements stay in place as it grows
  TRY(fetch_calendar_event_pages(url, access_token, now, cancel, [&pages]() -> CalendarPageJob {
    return [&page = pages.emplace_back()](std::vector<GoogleCalendarEvent> events) { page = std::move(events); };
  }));
  std::vector<GoogleCalendarEvent> events;
  for (std::vector<GoogleCalendarEvent>& page : pages)
    for (GoogleCalendarEvent& event : page) events.push_back(std::move(event));
  return events;
}

}  // namespace tarvik::desktop::meetings
