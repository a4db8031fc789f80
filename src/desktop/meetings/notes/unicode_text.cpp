/*
 * Walks UTF-8 text one character at a time and classifies, folds and counts what it finds, leaving
 * the Unicode tables to GLib and base/text.h. The header's inline functions settle ASCII
 * themselves and call the detail functions for the rest. Malformed bytes are stepped over singly
 * rather than refused, so a walk still reaches the end of the input. No state is kept between
 * calls.
 */
#include "desktop/meetings/notes/unicode_text.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace tarvik::desktop::meetings::unicode {

namespace detail {

Character multibyte_character_at(std::string_view text, std::size_t at) {
  const char* start = text.data() + at;
  const gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - at));
  // GLib has one value for a malformed sequence and another for one cut off by the end of the
  // text. Both take a single byte here: in the bytes 61 C3, the C3 becomes U+FFFD and the walk
  // moves on by one.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {text.substr(at, 1), U'\uFFFD'};
  const auto length = static_cast<std::size_t>(g_utf8_next_char(start) - start);
  return {text.substr(at, length), static_cast<char32_t>(c)};
}

bool is_non_ascii_white_space(char32_t code_point) {
  // base/text.h holds the White_Space table; one encoded character is blank
  // exactly when trimming leaves nothing of it.
  gchar buffer[6];
  // GLib writes no terminating NUL, so this length has to bound the view.
  const gint length = g_unichar_to_utf8(static_cast<gunichar>(code_point), buffer);
  return trim_whitespace(std::string_view(buffer, static_cast<std::size_t>(length))).empty();
}

bool is_non_ascii_letter_or_digit(char32_t code_point) { return g_unichar_isalnum(static_cast<gunichar>(code_point)); }

}  // namespace detail

// The views in the result point into `text`, which must outlive them.
std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  for (std::size_t at = 0; at < text.size();) {
    out.push_back(character_at(text, at));
    at += out.back().bytes.size();
  }
  return out;
}

bool is_digit(char32_t code_point) {
  if (code_point < 0x80) return code_point >= U'0' && code_point <= U'9';
  return g_unichar_isdigit(static_cast<gunichar>(code_point));
}

std::vector<std::string_view> split_on_white_space(std::string_view text) { return split_whitespace(text); }

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : split_on_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::string lowercase(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lowered(text);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
  }
  // g_utf8_strdown needs valid UTF-8, so one bad byte leaves the whole text as it was, ASCII
  // capitals included.
  if (!is_valid_utf8(text)) return std::string(text);
  const std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return lowered ? std::string(lowered.get()) : std::string(text);
}

std::size_t character_count(std::string_view text) {
  // Well-formed text has one character per byte that continues none.
  if (is_valid_utf8(text))
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // Malformed text is walked instead, with a bad byte counting as one character: the bytes 61 FF
  // 62 give 3.
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += character_at(text, at).bytes.size();
  return count;
}

}  // namespace tarvik::desktop::meetings::unicode
