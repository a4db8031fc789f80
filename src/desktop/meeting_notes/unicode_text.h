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

// The characters of `text` in order.
std::vector<Character> characters(std::string_view text);

bool is_white_space(char32_t code_point);
// A letter or a digit of any script.
bool is_letter_or_digit(char32_t code_point);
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
