#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

namespace text_detail {
// An ASCII byte other than the six blanks above is no part of any White_Space
// encoding: the other bytes of the multi-byte ones are all 0x80 or above.
constexpr bool is_ascii_non_space(char c) {
  return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
}
std::string_view trim_any_whitespace(std::string_view text);
}  // namespace text_detail

// Removes the characters with the Unicode White_Space property at both ends of
// UTF-8 text: the ASCII blanks above, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Invalid bytes are kept as they are.
// Most texts begin and end with a printable ASCII byte: they are answered
// without a call.
inline std::string_view trim_whitespace(std::string_view text) {
  if (!text.empty() && text_detail::is_ascii_non_space(text.front()) && text_detail::is_ascii_non_space(text.back()))
    return text;
  return text_detail::trim_any_whitespace(text);
}

// The pieces of `text` between runs of those White_Space characters; no
// empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

// True for well-formed UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed part replaced by U+FFFD: one replacement for
// every maximal prefix of a well-formed sequence, and for every other stray
// byte (Unicode's "substitution of maximal subparts").
std::string utf8_lossy(std::string_view text);

// How many bytes the first `max_chars` characters of UTF-8 `text` take (a
// character: a byte and the continuation bytes after it); the whole size
// when it holds no more.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_chars);

// How much of a value given from outside one of the program's own texts
// quotes (a URL, an id, a name): longer ones are cut there.
inline constexpr std::size_t shown_value_chars = 200;

// At most `max_chars` characters of `text`, then "..." when it was longer.
std::string cut_for_text(std::string_view text, std::size_t max_chars = shown_value_chars);

// `value`, below 10^width, as exactly `width` decimal digits at `out`;
// answers the end. Written by hand for texts made thousands of times a
// listing (times, dates, clocks), where fmt's padded fields took several
// times as long as the rest of the text.
inline char* put_digits(char* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Lower-cases A–Z; every other byte, including non-ASCII, is copied unchanged.
std::string ascii_lowercase(std::string_view text);

// Whether an apostrophe is written as "&#39;" or left as it is.
enum class HtmlApostrophe { kept, escaped };

// Text for an HTML page: "&", "<", ">" and '"' as "&amp;", "&lt;", "&gt;" and
// "&quot;", an apostrophe as `apostrophe` says; every other byte unchanged.
std::string escape_html_text(std::string_view text, HtmlApostrophe apostrophe);

}  // namespace tarvik
