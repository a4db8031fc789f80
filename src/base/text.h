#pragma once

#include <string_view>

namespace tarvik {

// Removes spaces, tabs, line feeds, carriage returns, vertical tabs and form
// feeds at both ends.
constexpr std::string_view trim_ascii_whitespace(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace tarvik
