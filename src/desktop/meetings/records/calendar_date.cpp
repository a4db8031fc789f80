/*
 * Converts calendar dates to and from "%Y-%m-%d" text. Both directions cross between the date
 * library's types and std::chrono's as a count of days since the epoch.
 */
#include "desktop/meetings/records/calendar_date.h"

#include <date/date.h>

#include <sstream>

#include "base/text.h"

namespace tarvik::desktop::meetings {

std::optional<std::chrono::year_month_day> parse_calendar_date(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::year_month_day parsed{};
  in >> date::parse("%Y-%m-%d", parsed);
  // The peek rejects leftover text: "2024-03-07x" matches the pattern but still gives none.
  if (in.fail() || in.peek() != std::istringstream::traits_type::eof()) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::sys_days{date::sys_days{parsed}.time_since_epoch()}};
}

std::string format_calendar_date(std::chrono::year_month_day d) {
  // Four-digit years written by hand (a listing writes one per row); the
  // others as the date library does.
  if (const int year = static_cast<int>(d.year()); d.ok() && year >= 0 && year <= 9999) {
    // Filled with dashes first, so only the digits at 0-3, 5-6 and 8-9 need writing.
    std::string text(10, '-');
    put_digits(text.data(), static_cast<unsigned>(year), 4);
    put_digits(text.data() + 5, static_cast<unsigned>(d.month()), 2);
    put_digits(text.data() + 8, static_cast<unsigned>(d.day()), 2);
    return text;
  }
  return date::format("%Y-%m-%d", date::sys_days{std::chrono::sys_days{d}.time_since_epoch()});
}

}  // namespace tarvik::desktop::meetings
