#pragma once
// Calendar dates in the form "%Y-%m-%d".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::desktop::meetings {

// Reads the whole text with the pattern "%Y-%m-%d" (a year of up to four
// digits with an optional sign, a month and a day of one or two digits); none
// for anything else or a date that does not exist.
std::optional<std::chrono::year_month_day> parse_calendar_date(std::string_view text);

// "2024-03-07": the year in at least four digits, month and day in two.
std::string format_calendar_date(std::chrono::year_month_day date);

}  // namespace tarvik::desktop::meetings
