#pragma once
// Instants in UTC and their RFC 3339 texts.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tarvik {

// A UTC instant with nanosecond precision between 0000-01-01T00:00:00Z and
// 9999-12-31T23:59:59.999999999Z, the years RFC 3339 can write; construction
// and arithmetic saturate at those ends. Seconds and nanoseconds are kept apart
// because a single 64-bit nanosecond count only spans the years 1678–2262.
class Timestamp {
 public:
  static constexpr std::chrono::sys_seconds min_seconds{std::chrono::sys_days{
      std::chrono::year{0} / std::chrono::January / 1}};
  static constexpr std::chrono::sys_seconds max_seconds{
      std::chrono::sys_days{std::chrono::year{10000} / std::chrono::January / 1} - std::chrono::seconds{1}};

  // The Unix epoch.
  constexpr Timestamp() = default;

  // `second` plus `offset`, which may be negative or longer than a second.
  Timestamp(std::chrono::sys_seconds second, std::chrono::nanoseconds offset);

  template <class Duration>
  explicit Timestamp(std::chrono::sys_time<Duration> instant)
      : Timestamp(std::chrono::floor<std::chrono::seconds>(instant),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(
                      instant - std::chrono::floor<std::chrono::seconds>(instant))) {}

  // The whole seconds, rounded towards the past.
  constexpr std::chrono::sys_seconds seconds() const { return seconds_; }
  // The part after `seconds()`, in [0, 1 s).
  constexpr std::chrono::nanoseconds subsecond() const { return subsecond_; }

  friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;
  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  std::chrono::sys_seconds seconds_{};
  std::chrono::nanoseconds subsecond_{};
};

Timestamp operator+(Timestamp instant, std::chrono::nanoseconds duration);
Timestamp operator-(Timestamp instant, std::chrono::nanoseconds duration);

// Reads an RFC 3339 date-time: "YYYY-MM-DD", then 'T', 't' or ' ', then
// "hh:mm:ss" with an optional fraction of any length (digits past the ninth
// are dropped), then "Z", "z" or "+hh:mm"/"-hh:mm" ("-00:00" is UTC). Dates
// and times are range-checked, February 29 only in leap years. A leap second
// (ss = 60) is taken as second 59 plus one second, that is the first second of
// the next minute; whether the leap second really occurred is not checked.
// Anything else, including trailing text, is refused, as is an instant whose
// UTC year falls outside 0000–9999 once the offset is applied.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

enum class UtcSuffix { z, zero_offset };

// "YYYY-MM-DDThh:mm:ss[.fraction]" and "Z" or "+00:00". The fraction is left
// out when zero and otherwise has 3, 6 or 9 digits, the fewest that hold it.
std::string format_rfc3339_utc(Timestamp instant, UtcSuffix suffix);

// The same form in the system time zone with its offset ("+00:00" for UTC).
// The zone is the one TZ names (a zone of the system database, optionally as
// ":Name" or a path under zoneinfo; empty means UTC), else the system's
// configured zone; an unknown zone or a missing database means UTC. Offsets
// with seconds (old local mean times) are cut to whole minutes and the local
// time follows, so the text still names the exact instant. A local time that
// would fall outside the years 0000–9999 is written in UTC instead. The zone
// files list transitions up to 2037 only and date/tz does not extend them, so
// later instants get the offset in force after the last listed transition.
std::string format_rfc3339_local(Timestamp instant);

// A zone of the system time-zone database, or UTC: local calendar dates and
// clock times of instants, and the instants of local dates. Offsets with
// seconds (old local mean times) are cut to whole minutes throughout, as in
// format_rfc3339_local, so a local time and its RFC 3339 text always agree.
// Cheap to copy; the database outlives every zone taken from it.
class TimeZone {
 public:
  static TimeZone utc() { return TimeZone(nullptr); }
  // The zone format_rfc3339_local uses: TZ, else the system's configured
  // zone, else UTC. Read at each call.
  static TimeZone system();
  // A zone of the database by name ("Europe/Berlin"); none when unknown.
  static std::optional<TimeZone> named(std::string_view name);

  // Offset east of UTC in force at `instant`.
  std::chrono::minutes offset_at(Timestamp instant) const;
  // The offset in force at an instant and the instants it holds for,
  // [begin, end): a caller converting many instants near one another (a
  // listing's rows) looks the zone's rules up once.
  struct OffsetPeriod {
    std::chrono::minutes offset;
    std::chrono::sys_seconds begin;
    std::chrono::sys_seconds end;
  };
  OffsetPeriod offset_period_at(Timestamp instant) const;
  // offset_at(instant): the period's offset when it holds the instant.
  std::chrono::minutes offset_at(Timestamp instant, const OffsetPeriod& near) const;
  // The local wall clock at `instant`, to the second (the part below a
  // second is the instant's own).
  std::chrono::local_seconds local_time(Timestamp instant) const;
  // The first instant of a local calendar date: its midnight; the earlier
  // one where midnight occurs twice; the end of the gap where the clocks
  // skip midnight. None when the date is not valid, has no instant at all (a
  // day the zone skipped whole) or falls outside Timestamp's years.
  std::optional<Timestamp> start_of_day(std::chrono::year_month_day date) const;
  // RFC 3339 with this zone's offset at `instant`, as format_rfc3339_local.
  std::string format_rfc3339(Timestamp instant) const;
  // The two above at the offset offset_at gave for `instant`, for a caller
  // that needs both: the zone's rules are looked up once.
  static std::chrono::local_seconds local_time_at(Timestamp instant, std::chrono::minutes offset);
  static std::string format_rfc3339_at(Timestamp instant, std::chrono::minutes offset);

  bool operator==(const TimeZone&) const = default;

 private:
  explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_;  // nullptr: UTC
};

Timestamp now_utc();

// Whole seconds since 1970-01-01T00:00:00Z, rounded towards the past.
int64_t unix_seconds(Timestamp instant);
// Saturates at the ends of Timestamp's range.
Timestamp from_unix_seconds(int64_t seconds);

}  // namespace tarvik
