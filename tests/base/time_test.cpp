/*
 * Checks the conversion between instants and RFC 3339 text, clamped Timestamp arithmetic, Unix
 * seconds and time zone lookups. Many expected instants are built from calendar dates by at(),
 * independently of the parser, and several tests parse formatted text back to confirm that it
 * names the same instant. Timestamps cover the UTC years 0000 to 9999 at nanosecond precision;
 * outside that range the parser refuses and arithmetic stops at the nearest end. Tests that depend
 * on the local zone set TZ through ScopedEnv, which restores it at the end of its scope.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/scoped_env.h"

namespace tarvik {
namespace {

using namespace std::chrono;
using test_support::ScopedEnv;

// Midnight UTC at the start of date, plus a time of day. The time may carry a fraction: 24h - 1ns
// gives the last instant of the date.
Timestamp at(year_month_day date, nanoseconds time_of_day = {}) { return Timestamp{sys_days{date}} + time_of_day; }

TEST(ParseRfc3339, ReadsDateTimesAndConvertsOffsetsToUtc) {
  struct Case { const char* text; Timestamp expected; };
  const Timestamp ten = at(2026y / March / 1, 10h);
  // The offset is subtracted from the written time: 04:30 at -05:30 is 10:00 UTC, and 09:59 on 2
  // March at +23:59 is 10:00 on 1 March.
  for (const Case& c : {
           Case{"2026-03-01T10:00:00Z", ten},
           Case{"2026-03-01t10:00:00z", ten},
           Case{"2026-03-01 10:00:00Z", ten},
           Case{"2026-03-01T10:00:00+00:00", ten},
           Case{"2026-03-01T10:00:00-00:00", ten},
           Case{"2026-03-01T11:00:00+01:00", ten},
           Case{"2026-03-01T04:30:00-05:30", ten},
           Case{"2026-03-02T09:59:00+23:59", ten},
           Case{"2026-02-28T10:01:00-23:59", ten},
           // The offset moves the date across a month end.
           Case{"2026-03-01T00:30:00+01:00", at(2026y / February / 28, 23h + 30min)},
           Case{"2024-02-29T23:30:00-01:00", at(2024y / March / 1, 30min)},
           Case{"2025-12-31T23:00:00-02:00", at(2026y / January / 1, 1h)},
           // February 29 in leap years, including a century divisible by 400.
           Case{"2024-02-29T00:00:00Z", at(2024y / February / 29)},
           Case{"2000-02-29T12:00:00Z", at(2000y / February / 29, 12h)},
           // The whole range of four-digit years.
           Case{"0000-01-01T00:00:00Z", at(0y / January / 1)},
           Case{"0001-01-01T00:00:00Z", at(1y / January / 1)},
           Case{"9999-12-31T23:59:59Z", at(9999y / December / 31, 23h + 59min + 59s)},
           Case{"1969-12-31T23:59:59Z", at(1969y / December / 31, 23h + 59min + 59s)},
       }) {
    EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  }
}

TEST(ParseRfc3339, KeepsFractionsToTheNanosecondAndTruncatesTheRest) {
  struct Case { const char* fraction; nanoseconds expected; };
  for (const Case& c : {
           // Missing digits count as zeros, so .5 is 500 ms. Digits past the ninth are dropped,
           // not rounded: a run of nines stays at 999999999 ns and does not carry into the next
           // second.
           Case{"", 0ns}, Case{".0", 0ns}, Case{".5", 500ms}, Case{".25", 250ms}, Case{".123", 123ms},
           Case{".000001", 1us}, Case{".123456", 123456us}, Case{".000000001", 1ns},
           Case{".123456789", 123456789ns}, Case{".1234567891", 123456789ns},
           Case{".9999999999999999999999", 999999999ns}, Case{".0000000009", 0ns},
       }) {
    const std::string text = std::string("2026-03-01T10:00:00") + c.fraction + "Z";
    EXPECT_EQ(parse_rfc3339(text), at(2026y / March / 1, 10h + c.expected)) << text;
  }
}

TEST(ParseRfc3339, TakesALeapSecondAsTheStartOfTheNextMinute) {
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z"), at(2017y / January / 1));
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60.5Z"), at(2017y / January / 1, 500ms));
  // One hour east of UTC the same leap second is written 00:59:60; taking it as 01:00:00 and
  // subtracting the hour gives midnight UTC.
  EXPECT_EQ(parse_rfc3339("2017-01-01T00:59:60+01:00"), at(2017y / January / 1));
}

TEST(ParseRfc3339, RefusesAnythingElse) {
  // The whole text has to match, with fixed digit counts outside the fraction and nothing before
  // or after. The range applies to the instant after offset and leap second are worked in:
  // 9999-12-31T23:59:60Z would mean year 10000.
  for (const char* text : {
           "", "2026-03-01", "2026-03-01T10:00:00", "2026-03-01T10:00Z", "2026-03-01T10:00:00 Z",
           "2026-03-01T10:00:00Z ", " 2026-03-01T10:00:00Z", "2026-03-01T10:00:00Zx", "2026-03-01T10:00:00ZZ",
           "26-03-01T10:00:00Z", "02026-03-01T10:00:00Z", "+2026-03-01T10:00:00Z", "2026-3-01T10:00:00Z",
           "2026-03-1T10:00:00Z", "2026-03-01T1:00:00Z", "2026/03/01T10:00:00Z", "2026-03-01_10:00:00Z",
           "2026-03-01x10:00:00Z", "2026-03-01T10.00.00Z", "20260301T100000Z",
           // Out of range fields.
           "2026-00-01T10:00:00Z", "2026-13-01T10:00:00Z", "2026-01-00T10:00:00Z", "2026-01-32T10:00:00Z",
           "2026-04-31T10:00:00Z", "2026-02-29T10:00:00Z", "1900-02-29T10:00:00Z", "2100-02-29T10:00:00Z",
           "2026-03-01T24:00:00Z", "2026-03-01T10:60:00Z", "2026-03-01T10:00:61Z", "2026-03-01T10:00:99Z",
           // Fractions and offsets.
           "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00,5Z", "2026-03-01T10:00:00.5.5Z",
           "2026-03-01T10:00:00.-5Z", "2026-03-01T10:00:00+01", "2026-03-01T10:00:00+0100",
           "2026-03-01T10:00:00+1:00", "2026-03-01T10:00:00+01:0", "2026-03-01T10:00:00+24:00",
           "2026-03-01T10:00:00+01:60", "2026-03-01T10:00:00+01:00:00", "2026-03-01T10:00:00 +01:00",
           "2026-03-01T10:00:00UTC", "2026-03-01T10:00:00GMT", "2026-03-01T10:00:00\u2212" "01:00",
           "2026-03-01T10:00:00+-1:00", "2026-+3-01T10:00:00Z", "2026-03-01T10:00:0 Z",
           // Instants whose UTC year falls outside 0000–9999.
           "0000-01-01T00:00:00+00:01", "9999-12-31T23:59:59-00:01", "9999-12-31T23:59:60Z",
       }) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

TEST(FormatRfc3339Utc, WritesTheShortestOfThreeSixOrNineFractionDigits) {
  struct Case { nanoseconds subsecond; const char* fraction; };
  for (const Case& c : {
           // Digits come in groups of three: 1001 us needs six and 1000001 ns needs nine. Zeros at
           // the end of a group stay, as in .500 and .000000100.
           Case{0ns, ""}, Case{500ms, ".500"}, Case{1ms, ".001"}, Case{123ms, ".123"}, Case{999ms, ".999"},
           Case{1us, ".000001"}, Case{1001us, ".001001"}, Case{123456us, ".123456"}, Case{1ns, ".000000001"},
           Case{100ns, ".000000100"}, Case{1000001ns, ".001000001"}, Case{999999999ns, ".999999999"},
       }) {
    const Timestamp instant = at(2026y / March / 1, 9h + 8min + 7s + c.subsecond);
    EXPECT_EQ(format_rfc3339_utc(instant, UtcSuffix::z), std::string("2026-03-01T09:08:07") + c.fraction + "Z");
    EXPECT_EQ(format_rfc3339_utc(instant, UtcSuffix::zero_offset),
              std::string("2026-03-01T09:08:07") + c.fraction + "+00:00");
  }
}

TEST(FormatRfc3339Utc, WritesInstantsBeforeTheEpochAndAtTheEndsOfTheRange) {
  // Before the epoch the seconds round down and the fraction still counts forwards: -1 ms is
  // second -1 plus 999 ms, not second 0 with a negative fraction.
  EXPECT_EQ(format_rfc3339_utc(Timestamp{} - 1ms, UtcSuffix::z), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_utc(at(0y / January / 1), UtcSuffix::z), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(at(9999y / December / 31, 24h - 1ns), UtcSuffix::z),
            "9999-12-31T23:59:59.999999999Z");
}

TEST(FormatRfc3339Utc, ReadsBackToTheSameInstant) {
  for (const Timestamp instant : {Timestamp{}, at(2024y / February / 29, 23h + 59min + 59s + 999999999ns),
                                  at(1900y / March / 1, 1us), Timestamp{} - 1ns, at(0y / January / 1, 5ms),
                                  at(9999y / December / 31, 23h)}) {
    for (const UtcSuffix suffix : {UtcSuffix::z, UtcSuffix::zero_offset}) {
      const std::string text = format_rfc3339_utc(instant, suffix);
      EXPECT_EQ(parse_rfc3339(text), instant) << text;
    }
  }
}

TEST(FormatRfc3339Local, WritesTheLocalTimeOfTheZoneTzNames) {
  struct Case { const char* tz; Timestamp instant; const char* expected; };
  for (const Case& c : {
           // Berlin has both a winter and a summer case. A leading colon and an absolute path are
           // accepted forms of TZ, and an empty or unknown name falls back to UTC.
           Case{"Europe/Berlin", at(2026y / March / 1, 9h), "2026-03-01T10:00:00+01:00"},
           Case{"Europe/Berlin", at(2026y / July / 1, 8h + 250ms), "2026-07-01T10:00:00.250+02:00"},
           Case{":Asia/Kolkata", at(2026y / March / 1, 20h), "2026-03-02T01:30:00+05:30"},
           Case{"America/St_Johns", at(2026y / January / 15, 2h), "2026-01-14T22:30:00-03:30"},
           Case{"/usr/share/zoneinfo/Asia/Tokyo", at(2026y / March / 1), "2026-03-01T09:00:00+09:00"},
           Case{"UTC", at(2026y / March / 1, 10h), "2026-03-01T10:00:00+00:00"},
           Case{"", at(2026y / March / 1, 10h), "2026-03-01T10:00:00+00:00"},
           Case{"No/Such_Zone", at(2026y / March / 1, 10h), "2026-03-01T10:00:00+00:00"},
           // Local mean times: Amsterdam +00:19:32 in winter until 1937, New York
           // -04:56:02 until 1883. The seconds are cut towards zero.
           Case{"Europe/Amsterdam", at(1930y / January / 15, 12h), "1930-01-15T12:19:00+00:19"},
           Case{"America/New_York", at(1880y / January / 1, 12h), "1880-01-01T07:04:00-04:56"},
           // The local date would be in year 10000.
           Case{"Asia/Tokyo", at(9999y / December / 31, 23h), "9999-12-31T23:00:00+00:00"},
       }) {
    // TZ changes between rounds of one process, so a zone remembered from an earlier call would
    // show up as wrong text.
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(format_rfc3339_local(c.instant), c.expected) << c.tz;
    // An RFC 3339 offset has no seconds, so the clock time is adjusted to match the cut offset.
    // Amsterdam's clock showed 12:19:32, but 12:19:00+00:19 still names 12:00 UTC; New York's
    // 07:03:58 becomes 07:04:00-04:56 for the same reason.
    EXPECT_EQ(parse_rfc3339(format_rfc3339_local(c.instant)), c.instant) << c.tz;
  }
}

TEST(FormatRfc3339Local, NamesTheSameInstantInTheConfiguredZone) {
  ScopedEnv tz("TZ", std::nullopt);
  // The machine's zone is unknown, so only the round trip can be checked. The later two instants
  // fall at or just after the European clock changes of 2026; in autumn an hour of local time
  // occurs twice, and only the written offset tells which one is meant.
  for (const Timestamp instant : {Timestamp{}, at(2026y / March / 29, 1h + 30min), at(2026y / October / 25, 1h)}) {
    const std::string text = format_rfc3339_local(instant);
    EXPECT_EQ(parse_rfc3339(text), instant) << text;
  }
}

TEST(Timestamp, CarriesAndSaturatesInArithmetic) {
  const Timestamp t = at(2026y / March / 1, 999ms);
  // 999 ms + 1500 ms is 2499 ms: two seconds carry over and 499 ms remain.
  EXPECT_EQ(t + 1500ms, at(2026y / March / 1, 2s + 499ms));
  EXPECT_EQ(t - 1s, at(2026y / February / 28, 23h + 59min + 59s + 999ms));
  EXPECT_EQ(t + -2s, t - 2s);
  const Timestamp last = at(9999y / December / 31, 24h - 1ns);
  const Timestamp first = at(0y / January / 1);
  EXPECT_EQ(last + 1ns, last);
  EXPECT_EQ(last + nanoseconds::max(), last);
  EXPECT_EQ(first - 1ns, first);
  EXPECT_EQ(first - nanoseconds::max(), first);
  EXPECT_EQ(first + nanoseconds::min(), first);
  EXPECT_EQ(first + 1ns - 1ns, first);
  // The largest seconds count leaves no room for a carry, so clamping has to avoid overflow. With
  // nanoseconds::min(), about 292 years back, the sum is still far beyond 9999, so the result is
  // the last instant.
  EXPECT_EQ(Timestamp(sys_seconds::max(), 1s), last);
  EXPECT_EQ(Timestamp(sys_seconds::min(), -1s), first);
  EXPECT_EQ(Timestamp(sys_seconds::max(), nanoseconds::min()), last);
  EXPECT_LT(first, t);
  EXPECT_LT(t, t + 1ns);
}

TEST(UnixSeconds, CountsWholeSecondsFromTheEpochRoundingDown) {
  EXPECT_EQ(format_rfc3339_utc(from_unix_seconds(0), UtcSuffix::z), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(from_unix_seconds(1'700'000'000), UtcSuffix::z), "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_rfc3339_utc(from_unix_seconds(-1), UtcSuffix::z), "1969-12-31T23:59:59Z");
  EXPECT_EQ(unix_seconds(*parse_rfc3339("2023-11-14T22:13:20.999Z")), 1'700'000'000);
  // Half a second before the epoch lies in second -1; truncating towards zero would give 0.
  EXPECT_EQ(unix_seconds(*parse_rfc3339("1969-12-31T23:59:59.5Z")), -1);
  EXPECT_EQ(unix_seconds(from_unix_seconds(-62'135'596'800)), -62'135'596'800);  // 0001-01-01
  EXPECT_EQ(format_rfc3339_utc(from_unix_seconds(std::numeric_limits<int64_t>::max()), UtcSuffix::z),
            "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_rfc3339_utc(from_unix_seconds(std::numeric_limits<int64_t>::min()), UtcSuffix::z),
            "0000-01-01T00:00:00Z");
}

TEST(NowUtc, ReadsTheSystemClock) {
  const Timestamp before{system_clock::now()};
  const Timestamp now = now_utc();
  const Timestamp after{system_clock::now()};
  // Equality is allowed because the clock may not advance between two readings.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

using std::chrono::year;
using std::chrono::year_month_day;

std::optional<std::string> start_of_day_utc(const char* zone, year_month_day date) {
  const std::optional<TimeZone> tz = TimeZone::named(zone);
  // A text rather than nullopt, since nullopt is the expected answer for dates that do not exist
  // in a zone. A missing zone then fails those cases instead of passing them.
  if (!tz) return "unknown zone";
  const std::optional<Timestamp> start = tz->start_of_day(date);
  if (!start) return std::nullopt;
  return format_rfc3339_utc(*start, UtcSuffix::z);
}

TEST(TimeZone, StartOfDayIsTheFirstInstantOfTheLocalDate) {
  using std::chrono::February;
  using std::chrono::March;
  using std::chrono::November;
  using std::chrono::October;
  using std::chrono::September;
  using std::chrono::December;
  struct Case {
    const char* zone;
    year_month_day date;
    std::optional<std::string> start;
  };
  // A day starts at the offset in force at its local midnight, or where a gap ends. Berlin on 31
  // March 2024 is still at +01:00 then, giving 23:00 UTC the day before. Havana's 3 November has
  // midnight at -04:00 and again an hour later at -05:00, so 04:00 UTC is chosen over 05:00.
  const Case cases[] = {
      {"UTC", year{2024} / February / 29, "2024-02-29T00:00:00Z"},
      {"UTC", year{2023} / February / 29, std::nullopt},
      // Ordinary changes happen later in the night: midnight is unique.
      {"Europe/Berlin", year{2024} / March / 31, "2024-03-30T23:00:00Z"},
      {"Europe/Berlin", year{2024} / October / 27, "2024-10-26T22:00:00Z"},
      {"America/New_York", year{2024} / March / 10, "2024-03-10T05:00:00Z"},
      {"America/New_York", year{2024} / November / 3, "2024-11-03T04:00:00Z"},
      // Midnight skipped: the day begins at 01:00 when the gap ends.
      {"America/Havana", year{2024} / March / 10, "2024-03-10T05:00:00Z"},
      {"America/Santiago", year{2024} / September / 8, "2024-09-08T04:00:00Z"},
      {"Asia/Beirut", year{2024} / March / 31, "2024-03-30T22:00:00Z"},
      // Midnight twice (Havana falls back from 01:00 to 00:00): the earlier one.
      {"America/Havana", year{2024} / November / 3, "2024-11-03T04:00:00Z"},
      // The day before a skipped midnight is an ordinary day.
      {"America/Santiago", year{2024} / September / 7, "2024-09-07T04:00:00Z"},
      // Samoa skipped 30 December 2011 whole.
      {"Pacific/Apia", year{2011} / December / 30, std::nullopt},
      {"Pacific/Apia", year{2011} / December / 31, "2011-12-30T10:00:00Z"},
      // Before year 0000 in UTC.
      {"Asia/Tokyo", year{0} / std::chrono::January / 1, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(start_of_day_utc(c.zone, c.date), c.start) << c.zone << " " << static_cast<int>(c.date.year()) << "-"
                                                          << static_cast<unsigned>(c.date.month()) << "-"
                                                          << static_cast<unsigned>(c.date.day());
}

TEST(TimeZone, LocalTimesAndTextsFollowTheOffsetInForce) {
  const TimeZone berlin = *TimeZone::named("Europe/Berlin");
  // These two instants lie on either side of the change at 01:00 UTC, where local time jumps from
  // 02:00 to 03:00.
  const Timestamp before = *parse_rfc3339("2024-03-31T00:59:59Z");
  const Timestamp after = *parse_rfc3339("2024-03-31T01:00:00.5Z");
  EXPECT_EQ(berlin.offset_at(before), std::chrono::minutes{60});
  EXPECT_EQ(berlin.offset_at(after), std::chrono::minutes{120});
  EXPECT_EQ(berlin.format_rfc3339(before), "2024-03-31T01:59:59+01:00");
  EXPECT_EQ(berlin.format_rfc3339(after), "2024-03-31T03:00:00.500+02:00");
  const auto clock = berlin.local_time(after);
  // Subtracting the start of the local day leaves the time of day. It is exactly 3 hours although
  // the instant has half a second more, so local_time() drops the fraction.
  EXPECT_EQ(clock - std::chrono::floor<std::chrono::days>(clock), std::chrono::hours{3});
  EXPECT_EQ(TimeZone::utc().format_rfc3339(after), "2024-03-31T01:00:00.500+00:00");
  // A lookup by name reports an unknown zone as empty, while the calls that follow TZ fall back to
  // UTC.
  EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
}

TEST(TimeZone, AnOffsetPeriodHoldsFromOneChangeToTheNext) {
  const TimeZone berlin = *TimeZone::named("Europe/Berlin");
  const TimeZone::OffsetPeriod summer = berlin.offset_period_at(*parse_rfc3339("2024-07-01T12:00:00Z"));
  EXPECT_EQ(summer.offset, std::chrono::minutes{120});
  EXPECT_EQ(format_rfc3339_utc(Timestamp(summer.begin, {}), UtcSuffix::z), "2024-03-31T01:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(Timestamp(summer.end, {}), UtcSuffix::z), "2024-10-27T01:00:00Z");
  // Inside the period its offset; at its end and before its beginning, the
  // offset in force there.
  for (const char* instant : {"2024-03-31T00:59:59Z", "2024-03-31T01:00:00Z", "2024-10-27T00:59:59.9Z",
                              "2024-10-27T01:00:00Z", "2023-07-01T12:00:00Z"}) {
    // Passing a period must not change the answer. The begin belongs to the period and the end
    // does not: at 2024-10-27T01:00:00Z winter time already holds, so the period's 120 minutes
    // would be wrong.
    const Timestamp at = *parse_rfc3339(instant);
    EXPECT_EQ(berlin.offset_at(at, summer), berlin.offset_at(at)) << instant;
  }
  const TimeZone::OffsetPeriod utc = TimeZone::utc().offset_period_at(*parse_rfc3339("2024-07-01T12:00:00Z"));
  EXPECT_EQ(utc.offset, std::chrono::minutes{0});
  // UTC has no changes, so a period taken in 2024 still has to serve at the last second of the
  // range.
  EXPECT_EQ(TimeZone::utc().offset_at(Timestamp(Timestamp::max_seconds, {}), utc), std::chrono::minutes{0});
}

TEST(TimeZone, SystemZoneIsTheOneTzNames) {
  const Timestamp instant = *parse_rfc3339("2024-07-01T12:00:00Z");
  {
    test_support::ScopedEnv tz("TZ", "America/New_York");
    EXPECT_EQ(TimeZone::system(), *TimeZone::named("America/New_York"));
    EXPECT_EQ(TimeZone::system().format_rfc3339(instant), "2024-07-01T08:00:00-04:00");
  }
  test_support::ScopedEnv tz("TZ", "Nowhere/Unknown");
  EXPECT_EQ(TimeZone::system(), TimeZone::utc());
}

}  // namespace
}  // namespace tarvik
