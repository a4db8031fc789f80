#include "desktop/meetings/records/calendar_date.h"

#include <date/date.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <sstream>

namespace tarvik::desktop::meetings {

std::optional<std::chrono::year_month_day> parse_calendar_date(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::year_month_day parsed{};
  in >> date::parse("%Y-%m-%d", parsed);
  if (in.fail() || in.peek() != std::istringstream::traits_type::eof()) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::sys_days{date::sys_days{parsed}.time_since_epoch()}};
}

std::string format_calendar_date(std::chrono::year_month_day d) {
  // Four-digit years as fmt writes them (a listing writes one per row); the
  // others as the date library does.
  if (const int year = static_cast<int>(d.year()); d.ok() && year >= 0 && year <= 9999)
    return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}"), year, static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
  return date::format("%Y-%m-%d", date::sys_days{std::chrono::sys_days{d}.time_since_epoch()});
}

}  // namespace tarvik::desktop::meetings
