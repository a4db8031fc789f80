/*
 * Turns one calendar event into a row of labels, attendees and states. build_calendar_row resolves
 * the event's start and end to instants, renders them in the user's zone, and finishes by calling
 * set_calendar_row_recording_state, which can be called again later when the local recording state
 * changes. The two functions at the end wrap it for callers that want a single row. What depends
 * on the current time alone comes from a CalendarRowsNow that many rows can share. An event
 * without an id or a usable start gives an empty row rather than an error.
 */
#include "desktop/meetings/records/calendar_projection.h"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/text.h"
#include "desktop/meetings/records/calendar_date.h"
#include "desktop/meetings/records/recording.h"

namespace tarvik::desktop::meetings {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Serves both as the project of each row and as the location when the event offers nothing better.
constexpr std::string_view calendar_project = "Google Calendar";
constexpr std::string_view google_meet = "Google Meet";
constexpr std::string_view google_meet_host = "meet.google.com";
constexpr std::string_view all_day = "All day";
// The length given to a timed event whose end is missing, unreadable or not after its start.
constexpr minutes default_length{30};

constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// In C encoding: Sunday first.
constexpr std::array<std::string_view, 7> weekday_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// When an event happens, as instants, with the end exclusive. Whether all_day_length is set is
// what tells an all-day event from a timed one further on.
struct EventSpan {
  Timestamp start;
  Timestamp end;
  // All-day events: their first and last-but-one dates' span in days.
  std::optional<days> all_day_length;
};

// Only an unreadable start drops the event; a bad end is replaced. A start of 10:00 with an end of
// 09:00, or with no end, becomes 10:00 to 10:30, so the end is after the start in what this
// returns.
std::optional<EventSpan> timed_span(const std::string& start_text, const std::optional<MeetingProviderEventTime>& end) {
  const std::optional<Timestamp> start = parse_rfc3339(start_text);
  if (!start) return std::nullopt;
  std::optional<Timestamp> stop;
  if (end && end->date_time) stop = parse_rfc3339(*end->date_time);
  if (!stop || *stop <= *start) stop = *start + default_length;
  return EventSpan{*start, *stop, std::nullopt};
}

// The end date is exclusive: 2024-03-07 to 2024-03-09 covers the 7th and the 8th, a length of 2
// days. An end that is missing, unreadable or not later than the first date becomes the day after
// it, giving 1 day.
std::optional<EventSpan> all_day_span(const std::string& start_text, const std::optional<MeetingProviderEventTime>& end,
                                      const TimeZone& zone) {
  const auto first = parse_calendar_date(start_text);
  if (!first) return std::nullopt;
  std::optional<std::chrono::year_month_day> last;
  if (end && end->date) last = parse_calendar_date(*end->date);
  if (!last || std::chrono::sys_days{*last} <= std::chrono::sys_days{*first})
    last = std::chrono::sys_days{*first} + days{1};
  const auto start = zone.start_of_day(*first);
  const auto stop = zone.start_of_day(*last);
  // Either midnight may have no instant in the zone, and then there is no span at all.
  if (!start || !stop) return std::nullopt;
  return EventSpan{*start, *stop, std::chrono::sys_days{*last} - std::chrono::sys_days{*first}};
}

// The event must have a start, which is dereferenced unchecked; build_calendar_row tests it first.
// A date_time wins over a date, and one that cannot be parsed gives none without trying the date.
std::optional<EventSpan> event_span(const MeetingProviderEvent& event, const TimeZone& zone) {
  const MeetingProviderEventTime& start = *event.start;
  if (start.date_time) return timed_span(*start.date_time, event.end);
  if (start.date) return all_day_span(*start.date, event.end, zone);
  return std::nullopt;
}

struct RowStates {
  MeetingStatus status;
  MeetingSourceState source_state;
  MeetingRecordingState recording_state;
};

// The local recording outranks the clock: a recording still running after the event's end stays
// "recording" and does not turn to "missed". Only an idle or absent recording state lets `over`
// decide between missed and upcoming.
RowStates row_states(std::optional<MeetingRecordingState> local, bool over) {
  switch (local.value_or(MeetingRecordingState::idle)) {
    case MeetingRecordingState::recording:
      return {MeetingStatus::recording, MeetingSourceState::partial, MeetingRecordingState::recording};
    case MeetingRecordingState::paused:
      return {MeetingStatus::recording, MeetingSourceState::partial, MeetingRecordingState::paused};
    case MeetingRecordingState::ended:
      return {MeetingStatus::processing, MeetingSourceState::processing, MeetingRecordingState::ended};
    case MeetingRecordingState::idle:
      break;
  }
  if (over) return {MeetingStatus::missed, MeetingSourceState::missing, MeetingRecordingState::idle};
  return {MeetingStatus::upcoming, MeetingSourceState::pending, MeetingRecordingState::idle};
}

// "9:07 AM", "12:30 AM", "12:05 PM" at `out`; answers the end. Written by
// hand, as a row has two.
char* put_clock_label(char* out, local_seconds local) {
  // Flooring to the day leaves the time since local midnight, which is not negative even for times
  // before 1970.
  const std::chrono::hh_mm_ss time{local - floor<days>(local)};
  const auto hour = time.hours().count();
  // Hours 0 and 12 both read as 12, and 13 reads as 1; AM or PM is chosen from the 24-hour value
  // below.
  const auto twelve = hour % 12 == 0 ? 12 : hour % 12;
  char* at = put_digits(out, static_cast<std::uint64_t>(twelve), twelve >= 10 ? 2 : 1);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(time.minutes().count()), 2);
  constexpr std::string_view am = " AM";
  constexpr std::string_view pm = " PM";
  return std::ranges::copy(hour < 12 ? am : pm, at).out;
}

// The longest label, without a terminator. put_clock_label does not check its bounds, so buffers
// sized with this constant must grow if the label ever does.
constexpr std::size_t clock_label_room = 8;  // "12:30 AM"

std::string clock_label(local_seconds local) {
  char text[clock_label_room];
  return {text, put_clock_label(text, local)};
}

// "9:07 AM - 9:37 AM" from the start's label, written in one allocation.
std::string time_range_label(std::string_view start_label, local_seconds end) {
  constexpr std::string_view between = " - ";
  // At most 8 + 3 + 8 = 19 characters. Cutting the start label to its room below keeps a longer
  // argument from overrunning this.
  char text[2 * clock_label_room + between.size()];
  char* at = std::ranges::copy(between, std::ranges::copy(start_label.substr(0, clock_label_room), text).out).out;
  return {text, put_clock_label(at, end)};
}

// Whole minutes, rounded down: 45 gives "45 min", 60 "1 hr", 90 "1 hr 30 min" and 120 "2 hrs".
// All-day events read "All day" for one date and "3 days" for three.
std::string duration_label(const EventSpan& span) {
  if (span.all_day_length) {
    // Counted in dates, not seconds: a day of a clock change is still one day.
    const auto count = span.all_day_length->count();
    return count < 2 ? std::string(all_day) : fmt::format(FMT_COMPILE("{} days"), count);
  }
  // The end is after the start: a smaller fraction at the end borrows one
  // second, which is the rounding toward zero.
  seconds elapsed = span.end.seconds() - span.start.seconds();
  // From 10:00:00.5 to 10:30:00.2 the seconds differ by 1800, but only 1799.7 have passed; taking
  // one off gives 1799, hence 29 min and not 30.
  if (span.end.subsecond() < span.start.subsecond()) elapsed -= seconds{1};
  const auto total = std::max<std::int64_t>(elapsed.count() / 60, 0);
  if (total < 60) return fmt::format(FMT_COMPILE("{} min"), total);
  const auto hours = total / 60;
  const auto rest = total % 60;
  if (rest != 0) return fmt::format(FMT_COMPILE("{} hr {} min"), hours, rest);
  return hours == 1 ? "1 hr" : fmt::format(FMT_COMPILE("{} hrs"), hours);
}

// Both dates are local days in the same zone, so the comparison follows the user's calendar and
// not spans of 24 hours. Other dates read "Mar 7", with no year.
std::string date_label(local_days date, local_days today) {
  if (date == today) return "Today";
  if (date == today + days{1}) return "Tomorrow";
  if (date == today - days{1}) return "Yesterday";
  const std::chrono::year_month_day ymd{date};
  return fmt::format(FMT_COMPILE("{} {}"), month_names[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()));
}

// Treats missing and whitespace-only text alike, so that callers can chain fallbacks with a plain
// test.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// One sign is enough. The text searches are case-sensitive and match anywhere in the address or
// label.
bool is_google_meet_entry(const MeetingProviderEntryPoint& entry) {
  return entry.entry_point_type == "video" || (entry.uri && entry.uri->find(google_meet_host) != std::string::npos) ||
         (entry.label && entry.label->find(google_meet) != std::string::npos);
}

// The first source that has something wins: the event's own location, the conference's name, a
// Meet entry point, the hangout link, and last the calendar's name. The result is therefore not
// empty.
std::string location_label(const MeetingProviderEvent& event) {
  if (auto location = non_blank_trimmed(event.location)) return *location;
  if (event.conference) {
    if (auto solution = non_blank_trimmed(event.conference->solution_name)) return *solution;
    if (std::ranges::any_of(event.conference->entry_points, is_google_meet_entry)) return std::string(google_meet);
  }
  if (event.hangout_link && !event.hangout_link->empty()) return std::string(google_meet);
  return std::string(calendar_project);
}

// The order decides when several apply: an organizer who declined is still "Organizer", and an
// optional guest who declined is still "Optional".
std::string attendee_role(const MeetingProviderAttendee& a) {
  if (a.organizer) return "Organizer";
  if (a.optional) return "Optional";
  if (a.response_status == "declined") return "Declined";
  if (a.response_status == "tentative") return "Tentative";
  return "Attendee";
}

// The single attendee of an event that lists nobody who can be shown. With no organizer the event
// counts as the user's own; an organizer with neither name nor e-mail is called "Organizer".
MeetingAttendee fallback_attendee(const std::optional<MeetingProviderPerson>& organizer) {
  if (!organizer) return {"You", "Owner", "Y"};
  std::string name =
      organizer->is_self ? "You" : person_name(organizer->display_name, organizer->email).value_or("Organizer");
  // Computed before the return, because the name is moved away there before the initials are
  // placed.
  std::string initials = initials_for_name(name);
  return {std::move(name), "Organizer", std::move(initials)};
}

// One UTF-8 character of `text` at `at`; an invalid byte stands alone.
std::string_view next_character(std::string_view text, std::size_t at, gunichar& code_point) {
  if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) {
    code_point = byte;  // most names are ASCII: no call into GLib for them
    return text.substr(at, 1);
  }
  const gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  // GLib answers -2 for a character cut off by the end of the text and -1 for other invalid bytes.
  // Both advance by a single byte, so a scan keeps moving and picks up at the next valid
  // character.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    // The replacement character is neither letter nor digit, so a broken byte cannot become an
    // initial.
    code_point = 0xFFFD;
    return text.substr(at, 1);
  }
  code_point = c;
  return text.substr(at, static_cast<std::size_t>(g_utf8_next_char(text.data() + at) - (text.data() + at)));
}

// Asks trim_whitespace, so that words split on exactly the characters that trimming removes.
bool is_white_space(std::string_view character) { return trim_whitespace(character).empty(); }

// Settles ASCII without GLib; other characters go to its Unicode tables, so accented and non-Latin
// letters count too.
bool is_letter_or_digit(gunichar c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return g_unichar_isalnum(c);
}

}  // namespace

std::string meeting_id_for_provider_event_id(std::string_view event_id) {
  // One allocation: the prefix and the encoding written into their final size.
  constexpr std::string_view prefix = "google-calendar-primary-";
  std::string id;
  // Each 3 bytes become 4 characters, rounded up. An id of 4 bytes reserves 8 for the encoding,
  // slightly more than the 6 that unpadded base64url needs.
  id.reserve(prefix.size() + (event_id.size() + 2) / 3 * 4);
  id = prefix;
  base64url_encode_append(id, event_id);
  return id;
}

std::optional<Timestamp> local_start_of_day(std::chrono::year_month_day date, const TimeZone& zone) {
  return zone.start_of_day(date);
}

// A display name is only trimmed. From an e-mail, a local part "jane.doe" becomes "jane doe", with
// its case left alone; the separators become spaces so that initials_for_name sees two words and
// finds "JD".
std::optional<std::string> person_name(const std::optional<std::string>& display_name,
                                       const std::optional<std::string>& email) {
  if (auto name = non_blank_trimmed(display_name)) return name;
  if (!email) return std::nullopt;
  // Only the local part is copied.
  const std::string_view address = trim_whitespace(*email);
  if (address.empty()) return std::nullopt;
  const std::size_t at = address.find('@');
  // With no "@", or one in first place, the whole address is used, as cutting there would leave no
  // usable name.
  std::string local(at == std::string_view::npos || at == 0 ? address : address.substr(0, at));
  std::ranges::replace_if(
      local, [](char c) { return c == '-' || c == '.' || c == '_'; }, ' ');
  return local;
}

// Walks the name by UTF-8 characters, not bytes, so an initial may be several bytes long. Leading
// punctuation is passed over, and a word without letters or digits adds nothing: "(ana) - ruiz"
// gives "AR".
std::string initials_for_name(std::string_view name) {
  std::string initials;
  int taken = 0;
  bool in_word_with_initial = false;
  bool at_word_start = true;
  for (std::size_t at = 0; at < name.size() && taken < 2;) {
    gunichar c = 0;
    const std::string_view character = next_character(name, at, c);
    at += character.size();
    if (is_white_space(character)) {
      at_word_start = true;
      continue;
    }
    // A new word starts at its first non-blank character, so a run of spaces counts as one break.
    if (at_word_start) {
      in_word_with_initial = false;
      at_word_start = false;
    }
    // Once a word has given its initial, the rest of it is skipped; before that, only punctuation
    // and the like is.
    if (in_word_with_initial || !is_letter_or_digit(c)) continue;
    in_word_with_initial = true;
    ++taken;
    // Only ASCII is upper-cased; any other letter is copied as it stands.
    if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z')
      initials.push_back(static_cast<char>(character[0] - 'a' + 'A'));
    else
      initials.append(character);
  }
  return initials.empty() ? "M" : initials;
}

// Leaves out resources and people with neither name nor e-mail, and keeps the event's order for
// the rest. The result has at least one entry, since an empty list gets the fallback attendee.
std::vector<MeetingAttendee> meeting_attendees(const std::vector<MeetingProviderAttendee>& attendees,
                                               const std::optional<MeetingProviderPerson>& organizer) {
  std::vector<MeetingAttendee> out;
  out.reserve(std::max<std::size_t>(attendees.size(), 1));
  for (const MeetingProviderAttendee& a : attendees) {
    if (a.resource) continue;
    std::optional<std::string> name =
        a.is_self ? std::optional<std::string>("You") : person_name(a.display_name, a.email);
    if (!name) continue;
    // Must come before the name is moved into the list.
    std::string initials = initials_for_name(*name);
    out.emplace_back(std::move(*name), attendee_role(a), std::move(initials));
  }
  if (out.empty()) out.push_back(fallback_attendee(organizer));
  return out;
}

// Names everyone up to three; from four on, the first two and a count, as in "Ana, Ben and 2
// others". That count starts at 2, so the plural fits.
std::string attendee_summary(const std::vector<MeetingAttendee>& a) {
  switch (a.size()) {
    case 0:
      return {};
    case 1:
      return a[0].name;
    case 2:
      return fmt::format(FMT_COMPILE("{} and {}"), a[0].name, a[1].name);
    case 3:
      return fmt::format(FMT_COMPILE("{}, {} and {}"), a[0].name, a[1].name, a[2].name);
    default:
      return fmt::format(FMT_COMPILE("{}, {} and {} others"), a[0].name, a[1].name, a.size() - 2);
  }
}

// Overwrites each field that depends on the recording state or the current time, so it can run
// repeatedly on the same row. The labels are not touched.
void set_calendar_row_recording_state(Meeting& m, const CalendarRowTiming& timing,
                                      std::optional<MeetingRecordingState> local_recording_state, const LocalNow& now,
                                      std::int64_t lead_minutes) {
  // The end is exclusive: at the very instant of the end the event is over.
  const RowStates states = row_states(local_recording_state, now.instant >= timing.end);
  const bool under_way_or_ahead = states.status == MeetingStatus::upcoming || states.status == MeetingStatus::recording;
  const bool before_end = now.instant < timing.end;
  // For a start at 10:00 and a lead of 5 minutes, recording opens at 9:55 and the event is
  // happening from 10:00; both stop at the end.
  const Timestamp window_opens = timing.start - minutes{lead_minutes};
  m.status = states.status;
  m.recording_state = states.recording_state;
  m.source_state = states.source_state;
  m.summary = summary_for_source_state(states.status);
  // Cleared first so that a flag from an earlier call does not linger. Below they are set to true
  // or left unset, not set to false.
  m.is_happening_now.reset();
  m.recording_available.reset();
  // An ended recording has the status processing, so it gets neither flag even while the event is
  // still running.
  if (under_way_or_ahead && timing.start <= now.instant && before_end) m.is_happening_now = true;
  if (under_way_or_ahead && window_opens <= now.instant && before_end) m.recording_available = true;
}

// The later members are computed from the member `now`, not from the parameter, so `now` must stay
// declared first in the struct.
CalendarRowsNow::CalendarRowsNow(const LocalNow& local_now)
    : now(local_now),
      today(floor<days>(now.zone.local_time(now.instant))),
      now_text(now.zone.format_rfc3339(now.instant)),
      offsets(now.zone.offset_period_at(now.instant)) {}

void build_calendar_row(std::optional<CalendarRow>& row, MeetingProviderEvent&& event, const CalendarRowsNow& now,
                        std::optional<MeetingRecordingState> local_recording_state, std::int64_t lead_minutes) {
  // Emptied up front, so that the early returns cannot leave the previous event's row behind.
  row.reset();
  if (!event.id || !event.start) return;
  const TimeZone& zone = now.now.zone;
  const std::optional<EventSpan> span = event_span(event, zone);
  if (!span) return;

  // Each end's offset looked up once, for its clock and its text.
  const minutes start_offset = zone.offset_at(span->start, now.offsets);
  const local_seconds local_start = TimeZone::local_time_at(span->start, start_offset);
  const local_days start_date = floor<days>(local_start);
  const std::chrono::year_month_day ymd{start_date};
  const bool is_all_day = span->all_day_length.has_value();

  row.emplace();
  row->timing = {span->start, span->end};
  Meeting& m = row->meeting;
  m.id = meeting_id_for_provider_event_id(*event.id);
  m.title = non_blank_trimmed(event.title).value_or("Untitled event");
  m.date_key = format_calendar_date(ymd);
  // Labelled by its first day only: an event of several days that began yesterday reads
  // "Yesterday".
  m.date_label = date_label(start_date, now.today);
  m.date_number = std::to_string(static_cast<unsigned>(ymd.day()));
  m.month = month_names[static_cast<unsigned>(ymd.month()) - 1];
  m.weekday = weekday_names[std::chrono::weekday{start_date}.c_encoding()];
  // All-day events get no start_at or end_at here, only the labels.
  if (is_all_day) {
    m.start_time = all_day;
    m.time_range = all_day;
  } else {
    // Looked up separately from the start's, since the zone's offset may change between the two.
    const minutes end_offset = zone.offset_at(span->end, now.offsets);
    m.start_time = clock_label(local_start);
    // Reuses start_time, which must be set by now.
    m.time_range = time_range_label(m.start_time, TimeZone::local_time_at(span->end, end_offset));
    m.start_at = TimeZone::format_rfc3339_at(span->start, start_offset);
    m.end_at = TimeZone::format_rfc3339_at(span->end, end_offset);
  }
  m.duration = duration_label(*span);
  m.project = calendar_project;
  m.location = location_label(event);
  m.attendees = meeting_attendees(event.attendees, event.organizer);
  m.attendee_summary = attendee_summary(m.attendees);
  set_calendar_row_recording_state(m, row->timing, local_recording_state, now.now, lead_minutes);
  // The event's own text is taken over unparsed; an event without one gets the current time.
  m.updated_at = event.updated ? std::move(*event.updated) : now.now_text;
}

std::optional<CalendarRow> calendar_row_from_provider_event(MeetingProviderEvent event, const LocalNow& now,
                                                            std::optional<MeetingRecordingState> local_recording_state,
                                                            std::int64_t lead_minutes) {
  std::optional<CalendarRow> row;
  // Derives the values of `now` for this one row. Code that builds many rows should make one
  // CalendarRowsNow and call build_calendar_row itself.
  build_calendar_row(row, std::move(event), CalendarRowsNow(now), local_recording_state, lead_minutes);
  return row;
}

std::optional<Meeting> meeting_from_provider_event(MeetingProviderEvent event, const LocalNow& now,
                                                   std::optional<MeetingRecordingState> local_recording_state,
                                                   std::int64_t lead_minutes) {
  std::optional<CalendarRow> row =
      calendar_row_from_provider_event(std::move(event), now, local_recording_state, lead_minutes);
  if (!row) return std::nullopt;
  // Gives up the timing, so a caller that means to update the recording state later needs
  // calendar_row_from_provider_event instead.
  return std::move(row->meeting);
}

}  // namespace tarvik::desktop::meetings
