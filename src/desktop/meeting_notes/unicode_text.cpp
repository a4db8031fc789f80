/*
 * Cuts UTF-8 text into characters and builds word splitting, white space collapsing and counting
 * on that. Invalid bytes are kept as single characters, so those steps work on any input. The
 * pieces returned are views into the caller's text, which must outlive them.
 */
#include "desktop/meeting_notes/unicode_text.h"

#include <glib.h>

#include <memory>

#include "base/text.h"

namespace tarvik::desktop::meetings::unicode {

std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  // There are at most as many characters as bytes, so the vector does not grow again.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char* start = text.data() + at;
    const gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - at));
    // GLib answers -1 for an invalid sequence and -2 for one cut short. Stepping on by one byte
    // guarantees progress: 'a', 0xFF, 'b' gives three characters, the middle one U+FFFD.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back({text.substr(at, 1), U'\uFFFD'});
      at += 1;
      continue;
    }
    const auto length = static_cast<std::size_t>(g_utf8_next_char(start) - start);
    out.push_back({text.substr(at, length), static_cast<char32_t>(c)});
    at += length;
  }
  return out;
}

bool is_white_space(char32_t code_point) {
  // base/text.h holds the White_Space table; one encoded character is blank
  // exactly when trimming leaves nothing of it.
  gchar buffer[6];
  // GLib writes up to six bytes and no terminating zero, so the length has to go with the buffer.
  const gint length = g_unichar_to_utf8(static_cast<gunichar>(code_point), buffer);
  return trim_whitespace(std::string_view(buffer, static_cast<std::size_t>(length))).empty();
}

bool is_letter_or_digit(char32_t code_point) { return g_unichar_isalnum(static_cast<gunichar>(code_point)); }

bool is_digit(char32_t code_point) { return g_unichar_isdigit(static_cast<gunichar>(code_point)); }

std::vector<std::string_view> split_on_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t at = 0;
  // `at` is the byte offset of the current character, and stays right because every byte belongs
  // to exactly one. For "a  b" the first space yields "a" and moves word_start to 2, the second
  // finds at equal to word_start and adds nothing, and the last word is added after the loop.
  for (const Character& c : characters(text)) {
    if (is_white_space(c.code_point)) {
      if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
      word_start = at + c.bytes.size();
    }
    at += c.bytes.size();
  }
  if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
  return words;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : split_on_white_space(text)) {
    // The space goes before each word but the first, so none is left at the end.
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::string lowercase(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8, so this check must come before it.
  if (!is_valid_utf8(text)) return std::string(text);
  const std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return lowered ? std::string(lowered.get()) : std::string(text);
}

// Counts code points, not bytes, with each invalid byte as one.
std::size_t character_count(std::string_view text) { return characters(text).size(); }

}  // namespace tarvik::desktop::meetings::unicode
