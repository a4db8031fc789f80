#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvik {
namespace {

// The UTF-8 encodings of the White_Space characters. Each starts with an ASCII
// or lead byte, so a match at either end of the text is a whole character.
constexpr std::array<std::string_view, 25> white_space_encodings = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// An ASCII byte other than these six is no part of any White_Space encoding:
// the other bytes of the multi-byte ones are all 0x80 or above.
bool is_ascii_non_space(char c) {
  return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
}

size_t leading_white_space(std::string_view text) {
  if (text.empty() || is_ascii_non_space(text.front())) return 0;
  for (std::string_view w : white_space_encodings)
    if (text.starts_with(w)) return w.size();
  return 0;
}

size_t trailing_white_space(std::string_view text) {
  if (text.empty() || is_ascii_non_space(text.back())) return 0;
  for (std::string_view w : white_space_encodings)
    if (text.ends_with(w)) return w.size();
  return 0;
}

// How `text` starts: `matched` leading bytes fit a well-formed UTF-8
// sequence of `length` bytes; complete when both are equal. A byte that
// cannot start a sequence has length 1 and matched 0. The allowed range of
// the second byte is what rules out overlong forms, surrogates and code points
// above U+10FFFF (Unicode Table 3-7).
struct SequenceScan {
  size_t length;
  size_t matched;
};

SequenceScan scan_sequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 1};
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {1, 0};
  }
  if (text.size() < 2 || byte(1) < low || byte(1) > high) return {length, 1};
  size_t matched = 2;
  while (matched < length && matched < text.size() && (byte(matched) & 0xc0) == 0x80) ++matched;
  return {length, matched};
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (const size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (const size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  // Byte by byte is safe: every White_Space encoding starts with an ASCII or
  // lead byte, never with a continuation byte of another character.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t n = leading_white_space(text.substr(i))) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  while (p < end) {
    // ASCII is passed eight bytes at a time, up to the first byte above it.
    if (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & highs) == 0) {
        p += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(chunk & highs) / 8;
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The second byte's range rules out overlong forms, surrogates and code
    // points above U+10FFFF (Unicode Table 3-7).
    const std::ptrdiff_t left = end - p;
    if (lead >= 0xc2 && lead <= 0xdf) {
      if (left < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
      const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
      if (left < 3 || p[1] < low || p[1] > high || !continuation(p[2])) return false;
      p += 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
      if (left < 4 || p[1] < low || p[1] > high || !continuation(p[2]) || !continuation(p[3])) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return end;
}

std::string utf8_lossy(std::string_view text) {
  constexpr std::string_view replacement = "\uFFFD";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const SequenceScan scan = scan_sequence(text);
    if (scan.matched == scan.length) {
      out.append(text.substr(0, scan.length));
      text.remove_prefix(scan.length);
    } else {
      out.append(replacement);
      text.remove_prefix(std::max<size_t>(scan.matched, 1));
    }
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

std::string escape_html_text(std::string_view text, HtmlApostrophe apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe == HtmlApostrophe::escaped ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tarvik
