#pragma once
// Properties that the fuzz targets check. A broken one aborts, so that
// libFuzzer keeps the input that broke it.

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tarvik::fuzz {

inline void check(bool holds, const char* property, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\ninput (%zu bytes): %.*s\n", property, input.size(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// Reads "L column C" ending the message after its last " at line ".
inline bool read_position(std::string_view message, std::size_t& line, std::size_t& column) {
  constexpr std::string_view at_line = " at line ", at_column = " column ";
  const std::size_t at = message.rfind(at_line);
  if (at == std::string_view::npos) return false;
  const char* p = message.data() + at + at_line.size();
  const char* end = message.data() + message.size();
  const auto l = std::from_chars(p, end, line);
  if (l.ec != std::errc() || !std::string_view(l.ptr, end - l.ptr).starts_with(at_column)) return false;
  const auto c = std::from_chars(l.ptr + at_column.size(), end, column);
  return c.ec == std::errc() && c.ptr == end;
}

// A failure has a text; a position at its end names a place in the input:
// line L begins after the (L-1)-th line break and column C bytes into it,
// with no line break in between.
inline void check_failure(std::string_view message, std::string_view input, bool position_required) {
  check(!message.empty(), "a failure has a text", input);
  std::size_t line = 0, column = 0;
  if (!read_position(message, line, column)) {
    check(!position_required, "the failure ends with its position", input);
    return;
  }
  check(line >= 1, "failure lines count from 1", input);
  std::size_t line_start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t line_break = input.find('\n', line_start);
    check(line_break != std::string_view::npos, "the failure's line is in the input", input);
    line_start = line_break + 1;
  }
  check(column <= input.size() - line_start, "the failure's column is in the input", input);
  check(input.substr(line_start, column).find('\n') == std::string_view::npos, "the failure's column is in its line",
        input);
}

}  // namespace tarvik::fuzz
