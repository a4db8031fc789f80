/*
 * Reads RFC 3339 text into UTC instants, writes it back, and converts between instants and local
 * time through the date/tz zone database. Parsing hands one string_view down a chain of take_
 * helpers that cut what they read off its front; the first to fail ends the parse. Formatting
 * shifts an instant by an offset and fills fixed buffers. Underneath, the Timestamp constructor
 * keeps the subsecond part in [0, 1 s) and saturates at the range's ends, so code that must refuse
 * an instant tests in_range before constructing one.
 */
#include "base/time.h"

#include <date/tz.h>

#include <algorithm>
#include <utility>

#include "base/env.h"
#include "base/text.h"

namespace tarvik {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

namespace {

// Whole seconds, rounded towards the past, and the remainder in [0, 1 s).
std::pair<seconds, nanoseconds> split_seconds(nanoseconds duration) {
  seconds whole = duration_cast<seconds>(duration);  // towards zero: whole fits back in nanoseconds
  nanoseconds rest = duration - whole;
  // Truncation leaves a negative rest for a negative duration: -1.5 s splits into -1 s and -0.5 s,
  // and borrowing a second makes that -2 s and +0.5 s.
  if (rest < nanoseconds::zero()) {
    whole -= seconds{1};
    rest += seconds{1};
  }
  return {whole, rest};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes exactly `count` digits from the front of `text`.
std::optional<int> take_digits(std::string_view& text, size_t count) {
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  // Cut off only once all the digits have passed, so a failed call leaves `text` as it was.
  text.remove_prefix(count);
  return value;
}

// Consumes one character if it is one of `choices`: compared one by one, as
// the choices are a few and a search call would cost more than the compares.
bool take_char(std::string_view& text, std::string_view choices) {
  if (text.empty() || std::ranges::find(choices, text.front()) == choices.end()) return false;
  text.remove_prefix(1);
  return true;
}

std::optional<sys_days> take_date(std::string_view& text) {
  const auto y = take_digits(text, 4);
  if (!y || !take_char(text, "-")) return std::nullopt;
  const auto m = take_digits(text, 2);
  if (!m || !take_char(text, "-")) return std::nullopt;
  const auto d = take_digits(text, 2);
  if (!d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month(*m), std::chrono::day(*d)};
  // Has to come before the conversion: sys_days would carry February 30 over into March instead of
  // failing.
  if (!date.ok()) return std::nullopt;
  return sys_days{date};
}

// An optional "." and one or more digits; those past the ninth are dropped.
std::optional<nanoseconds> take_fraction(std::string_view& text) {
  if (!take_char(text, ".")) return nanoseconds::zero();
  size_t length = 0;
  int64_t nanos = 0;
  for (; length < text.size() && is_digit(text[length]); ++length)
    if (length < 9) nanos = nanos * 10 + (text[length] - '0');
  if (length == 0) return std::nullopt;
  // Scales a short fraction up to nanoseconds: ".5" leaves nanos at 5 and length at 1, and eight
  // rounds make it 500,000,000.
  for (size_t i = length; i < 9; ++i) nanos *= 10;
  text.remove_prefix(length);
  return nanoseconds{nanos};
}

// "hh:mm:ss[.fraction]" as the time since midnight; second 60 runs into the
// next minute.
std::optional<nanoseconds> take_time(std::string_view& text) {
  const auto h = take_digits(text, 2);
  if (!h || !take_char(text, ":")) return std::nullopt;
  const auto m = take_digits(text, 2);
  if (!m || !take_char(text, ":")) return std::nullopt;
  const auto s = take_digits(text, 2);
  if (!s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  const auto fraction = take_fraction(text);
  if (!fraction) return std::nullopt;
  // 23:59:60 comes to exactly 24 h here, so adding it to the date moves on to the next day.
  return hours{*h} + minutes{*m} + seconds{*s} + *fraction;
}

// "Z", "z" or "±hh:mm", as the offset east of UTC.
std::optional<minutes> take_offset(std::string_view& text) {
  if (take_char(text, "Zz")) return minutes::zero();
  const bool west = text.starts_with('-');
  if (!take_char(text, "+-")) return std::nullopt;
  const auto h = take_digits(text, 2);
  if (!h || !take_char(text, ":")) return std::nullopt;
  const auto m = take_digits(text, 2);
  if (!m || *h > 23 || *m > 59) return std::nullopt;
  const minutes offset = hours{*h} + minutes{*m};
  return west ? -offset : offset;
}

// The fraction with 3, 6 or 9 digits, the fewest that keep it; nothing
// for none.
void append_fraction(std::string& out, nanoseconds subsecond) {
  const int64_t n = subsecond.count();
  if (n == 0) return;
  char text[10] = {'.'};
  // The width follows from divisibility: 120,000,000 ns gives ".120", 1,500,000 gives ".001500"
  // and 1,500 needs all nine digits, ".000001500".
  const char* end = n % 1'000'000 == 0 ? put_digits(text + 1, n / 1'000'000, 3)
                    : n % 1'000 == 0   ? put_digits(text + 1, n / 1'000, 6)
                                       : put_digits(text + 1, n, 9);
  out.append(text, static_cast<std::size_t>(end - text));
}

// The date and time a clock showing `clock` reads, UTC or local, in the
// years 0000-9999.
std::string date_time_text(sys_seconds clock, nanoseconds subsecond) {
  // Floor, not truncation, so that one second before 1970 falls on December 31 at 23:59:59 and
  // `clock - day` is never negative.
  const sys_days day = floor<days>(clock);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{clock - day};
  char text[19];
  char* at = put_digits(text, static_cast<int>(date.year()), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.day()), 2);
  *at++ = 'T';
  at = put_digits(at, time.hours().count(), 2);
  *at++ = ':';
  at = put_digits(at, time.minutes().count(), 2);
  *at++ = ':';
  put_digits(at, time.seconds().count(), 2);
  std::string out;
  // Room for the longest fraction (10 characters) and a numeric offset (6), so that later appends
  // need no new allocation.
  out.reserve(sizeof text + 16);
  out.append(text, sizeof text);
  append_fraction(out, subsecond);
  return out;
}

// "+hh:mm" or "-hh:mm": a zone's offset is less than a day.
void append_offset(std::string& out, minutes offset) {
  const int64_t east = offset.count();
  // The sign is split off first, as / and % on a negative count would give negative parts: -330
  // becomes '-', 5 and 30, "-05:30".
  const int64_t magnitude = east < 0 ? -east : east;
  char text[6] = {east < 0 ? '-' : '+'};
  put_digits(text + 1, magnitude / 60, 2);
  text[3] = ':';
  put_digits(text + 4, magnitude % 60, 2);
  out.append(text, sizeof text);
}

// The zone TZ names, else the configured one. Throws when the database is
// missing or does not know the name, "" included.
const date::time_zone* locate_system_zone() {
  const std::optional<std::string> tz = env_raw("TZ");
  if (!tz) return date::current_zone();
  std::string_view name = *tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  constexpr std::string_view zoneinfo = "zoneinfo/";
  // "/usr/share/zoneinfo/Europe/Berlin" becomes "Europe/Berlin"; a path without that directory
  // goes to the lookup whole.
  if (const size_t at = name.find(zoneinfo); name.starts_with('/') && at != std::string_view::npos)
    name.remove_prefix(at + zoneinfo.size());
  return date::locate_zone(name);
}

// Cuts towards zero: +00:53:28 becomes 53 minutes and -00:01:15 becomes -1. Offsets from the
// database pass through here before use, which keeps clock times and texts in step.
minutes whole_minutes(seconds offset) { return duration_cast<minutes>(offset); }

bool in_range(sys_seconds instant) { return instant >= Timestamp::min_seconds && instant <= Timestamp::max_seconds; }

}  // namespace

Timestamp::Timestamp(sys_seconds second, nanoseconds offset) {
  // |whole| < 10^10 s, so clamping first keeps the sum in range and changes
  // no result: anything beyond the margin saturates either way.
  constexpr std::chrono::seconds margin{10'000'000'000};
  const auto [whole, rest] = split_seconds(offset);
  seconds_ = std::clamp(second, min_seconds - margin, max_seconds + margin) + whole;
  subsecond_ = rest;
  if (seconds_ < min_seconds) {
    seconds_ = min_seconds;
    subsecond_ = nanoseconds::zero();
  } else if (seconds_ > max_seconds) {
    seconds_ = max_seconds;
    subsecond_ = std::chrono::seconds{1} - nanoseconds{1};
  }
}

// Splitting first keeps the subsecond sum below 2 s, where adding to a duration near the 64-bit
// limit could overflow. With 0.7 s and 0.6 s the constructor gets 1.3 s and carries the second.
Timestamp operator+(Timestamp instant, nanoseconds duration) {
  const auto [whole, rest] = split_seconds(duration);
  return Timestamp(instant.seconds() + whole, instant.subsecond() + rest);
}

// The subsecond difference may be negative: 10.2 s minus 0.5 s passes second 10 and -0.3 s, which
// the constructor turns into 9.7 s. Negating the duration and adding it would overflow for
// nanoseconds::min().
Timestamp operator-(Timestamp instant, nanoseconds duration) {
  const auto [whole, rest] = split_seconds(duration);
  return Timestamp(instant.seconds() - whole, instant.subsecond() - rest);
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  const auto date = take_date(text);
  if (!date || !take_char(text, "Tt ")) return std::nullopt;
  const auto time = take_time(text);
  if (!time) return std::nullopt;
  const auto offset = take_offset(text);
  if (!offset || !text.empty()) return std::nullopt;
  const auto [whole, rest] = split_seconds(*time);
  // Local time minus the offset east gives UTC: 01:00:00+02:00 is 23:00:00 on the day before.
  const sys_seconds utc = sys_seconds{*date} + whole - *offset;
  // Tested on the UTC value, since a valid local date can still leave the range:
  // 0000-01-01T00:00:00+01:00 falls in the year before and is refused.
  if (!in_range(utc)) return std::nullopt;
  return Timestamp(utc, rest);
}

std::string format_rfc3339_utc(Timestamp instant, UtcSuffix suffix) {
  std::string text = date_time_text(instant.seconds(), instant.subsecond());
  text += suffix == UtcSuffix::z ? "Z" : "+00:00";
  return text;
}

TimeZone TimeZone::system() {
  try {
    return TimeZone(locate_system_zone());
  } catch (const std::exception&) {
    return utc();
  }
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  try {
    return TimeZone(date::locate_zone(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

minutes TimeZone::offset_at(Timestamp instant) const {
  if (zone_ == nullptr) return minutes::zero();
  return whole_minutes(zone_->get_info(instant.seconds()).offset);
}

TimeZone::OffsetPeriod TimeZone::offset_period_at(Timestamp instant) const {
  if (zone_ == nullptr) return {minutes::zero(), sys_seconds::min(), sys_seconds::max()};
  const date::sys_info info = zone_->get_info(instant.seconds());
  return {whole_minutes(info.offset), info.begin, info.end};
}

// A period that does not hold the instant costs a fresh lookup, not a wrong answer. `near` must
// come from this same zone, which is not checked here.
minutes TimeZone::offset_at(Timestamp instant, const OffsetPeriod& near) const {
  if (near.begin <= instant.seconds() && instant.seconds() < near.end) return near.offset;
  return offset_at(instant);
}

std::chrono::local_seconds TimeZone::local_time(Timestamp instant) const {
  return local_time_at(instant, offset_at(instant));
}

std::chrono::local_seconds TimeZone::local_time_at(Timestamp instant, minutes offset) {
  return std::chrono::local_seconds{instant.seconds().time_since_epoch() + offset};
}

std::optional<Timestamp> TimeZone::start_of_day(std::chrono::year_month_day date) const {
  if (!date.ok()) return std::nullopt;
  const std::chrono::local_seconds midnight{std::chrono::local_days{date}};
  // Midnight's digits read as if they were UTC: the answer itself for UTC, and the value a zone's
  // offset is subtracted from below.
  sys_seconds first{midnight.time_since_epoch()};
  if (zone_ != nullptr) {
    // With a unique offset of +01:00, midnight becomes 23:00 UTC of the day before. Where midnight
    // is skipped, second.begin is the moment of the change.
    const date::local_info info = zone_->get_info(date::local_seconds{midnight.time_since_epoch()});
    // Unique and ambiguous alike: the offset in force before any change
    // gives the earlier instant.
    first = info.result == date::local_info::nonexistent ? info.second.begin
                                                          : first - whole_minutes(info.first.offset);
  }
  if (!in_range(first)) return std::nullopt;
  const Timestamp start(first, nanoseconds::zero());
  // If the zone skipped the whole day, the end of the gap already reads as a later date;
  // converting back to local time catches that.
  if (floor<days>(local_time(start)) != std::chrono::local_days{date}) return std::nullopt;
  return start;
}

std::string TimeZone::format_rfc3339(Timestamp instant) const { return format_rfc3339_at(instant, offset_at(instant)); }

std::string TimeZone::format_rfc3339_at(Timestamp instant, minutes offset) {
  const sys_seconds local = instant.seconds() + offset;
  // The text has four year digits: 9999-12-31T23:30:00Z at +01:00 would need the year 10000, so it
  // is written in UTC.
  if (!in_range(local)) return format_rfc3339_utc(instant, UtcSuffix::zero_offset);
  std::string text = date_time_text(local, instant.subsecond());
  append_offset(text, offset);
  return text;
}

std::string format_rfc3339_local(Timestamp instant) { return TimeZone::system().format_rfc3339(instant); }

Timestamp now_utc() { return Timestamp{std::chrono::system_clock::now()}; }

// Half a second before the epoch is held as second -1 plus 0.5 s, so this gives -1, not 0.
int64_t unix_seconds(Timestamp instant) { return instant.seconds().time_since_epoch().count(); }

Timestamp from_unix_seconds(int64_t count) { return Timestamp(sys_seconds{seconds{count}}, nanoseconds::zero()); }

}  // namespace tarvik
