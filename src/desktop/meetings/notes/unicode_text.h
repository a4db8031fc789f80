#pragma once
// The few Unicode text steps the transcript and notes rules share: words
// split at White_Space, white space collapsed, and GLib's character classes
// and full lower-case mapping.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::desktop::meetings::unicode {

// One character of UTF-8 text: its bytes and its code point (U+FFFD for a
// byte that starts no valid sequence, which then stands alone).
struct Character {
  std::string_view bytes;
  char32_t code_point = 0;
};

namespace detail {
Character multibyte_character_at(std::string_view text, std::size_t at);
bool is_non_ascii_white_space(char32_t code_point);
bool is_non_ascii_letter_or_digit(char32_t code_point);
}  // namespace detail

// The character that starts at byte `at` (< text.size()). ASCII, most of
// every transcript, is told apart without decoding.
inline Character character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {text.substr(at, 1), byte};
  return detail::multibyte_character_at(text, at);
}

// The characters of `text` in order.
std::vector<Character> characters(std::string_view text);

// Whether a character of `text` has a code point the predicate holds for.
template <class Predicate>
bool any_character(std::string_view text, Predicate&& predicate) {
  for (std::size_t at = 0; at < text.size();) {
    const Character c = character_at(text, at);
    if (predicate(c.code_point)) return true;
    at += c.bytes.size();
  }
  return false;
}

inline bool is_white_space(char32_t code_point) {
  if (code_point < 0x80) return code_point == U' ' || (code_point >= U'\t' && code_point <= U'\r');
  return detail::is_non_ascii_white_space(code_point);
}
// A letter or a digit of any script.
inline bool is_letter_or_digit(char32_t code_point) {
  if (code_point < 0x80)
    return (code_point >= U'0' && code_point <= U'9') || ((code_point | 0x20) >= U'a' && (code_point | 0x20) <= U'z');
  return detail::is_non_ascii_letter_or_digit(code_point);
}
// A decimal digit of any script.
bool is_digit(char32_t code_point);


// The pieces between runs of White_Space characters, empty pieces dropped.
std::vector<std::string_view> split_on_white_space(std::string_view text);

// Outer white space removed and every inner run made one U+0020.
std::string collapse_white_space(std::string_view text);

// The full Unicode lower-case mapping (valid UTF-8 expected; invalid input
// comes back unchanged).
std::string lowercase(std::string_view text);

std::size_t character_count(std::string_view text);

}  // namespace tarvik::desktop::meetings::unicode
