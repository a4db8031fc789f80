#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

using text_detail::is_ascii_non_space;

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

bool is_valid_utf8_bytewise(std::string_view text) {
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

#if defined(__x86_64__)
// Sixteen or thirty-two bytes at a time with byte shuffles as lookup tables,
// after Keiser and Lemire, "Validating UTF-8 in less than one instruction
// per byte" (2021): each byte's error flags are looked up from the high
// nibble of the byte before it, that byte's low nibble and its own high
// nibble, and ANDed; the flags of two continuations in a row must match the
// third and fourth bytes that three- and four-byte leads call for.
namespace utf8_tables {
constexpr char too_short = 1 << 0;  // a lead or ASCII where a continuation must be
constexpr char too_long = 1 << 1;   // a continuation after ASCII
constexpr char overlong_3 = 1 << 2;
constexpr char too_large = 1 << 3;  // above U+10FFFF
constexpr char surrogate = 1 << 4;
constexpr char overlong_2 = 1 << 5;
constexpr char too_large_1000 = 1 << 6;
constexpr char overlong_4 = 1 << 6;
constexpr char two_continuations = static_cast<char>(1 << 7);
constexpr char carry = too_short | too_long | two_continuations;
constexpr char large = carry | too_large | too_large_1000;
constexpr char continuation = too_long | overlong_2 | two_continuations;
alignas(16) constexpr char byte_1_high[16] = {
    too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_continuations,
    two_continuations, two_continuations, two_continuations, too_short | overlong_2, too_short,
    too_short | overlong_3 | surrogate, too_short | too_large | too_large_1000 | overlong_4};
alignas(16) constexpr char byte_1_low[16] = {
    carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry, carry | too_large, large, large,
    large, large, large, large, large, large, large | surrogate, large, large};
alignas(16) constexpr char byte_2_high[16] = {
    too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
    continuation | overlong_3 | too_large_1000 | overlong_4, continuation | overlong_3 | too_large,
    continuation | surrogate | too_large, continuation | surrogate | too_large, too_short, too_short, too_short,
    too_short};
// The last bytes of a block that start a character the block does not end.
alignas(16) constexpr char incomplete_above[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                   static_cast<char>(0xf0 - 1), static_cast<char>(0xe0 - 1),
                                                   static_cast<char>(0xc0 - 1)};
}  // namespace utf8_tables

__attribute__((target("ssse3"))) bool is_valid_utf8_ssse3(std::string_view text) {
  namespace t = utf8_tables;
  const auto table = [](const char* bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); };
  const __m128i byte_1_high = table(t::byte_1_high), byte_1_low = table(t::byte_1_low);
  const __m128i byte_2_high = table(t::byte_2_high), incomplete_above = table(t::incomplete_above);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  __m128i error = _mm_setzero_si128();
  __m128i previous = _mm_setzero_si128();
  __m128i previous_incomplete = _mm_setzero_si128();
  const auto check = [&](__m128i input) __attribute__((target("ssse3"))) {
    if (_mm_movemask_epi8(input) == 0) {
      error = _mm_or_si128(error, previous_incomplete);
    } else {
      const __m128i previous_1 = _mm_alignr_epi8(input, previous, 15);
      const __m128i flags = _mm_and_si128(
          _mm_and_si128(_mm_shuffle_epi8(byte_1_high, _mm_and_si128(_mm_srli_epi16(previous_1, 4), nibble)),
                        _mm_shuffle_epi8(byte_1_low, _mm_and_si128(previous_1, nibble))),
          _mm_shuffle_epi8(byte_2_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
      const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(0xe0 - 0x80));
      const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(0xf0 - 0x80));
      const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
      error = _mm_or_si128(error, _mm_xor_si128(must_continue, flags));
      previous_incomplete = _mm_subs_epu8(input, incomplete_above);
    }
    previous = input;
  };
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 16; p += 16) check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  // The rest padded with ASCII, which also ends any character left open.
  char last[16] = {};
  std::memcpy(last, p, static_cast<std::size_t>(end - p));
  check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xffff;
}

// The same on thirty-two bytes; the bytes before each come from the block
// before across the two lanes.
__attribute__((target("avx2"))) bool is_valid_utf8_avx2(std::string_view text) {
  namespace t = utf8_tables;
  const auto table = [](const char* bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); };
  const __m256i byte_1_high = _mm256_broadcastsi128_si256(table(t::byte_1_high));
  const __m256i byte_1_low = _mm256_broadcastsi128_si256(table(t::byte_1_low));
  const __m256i byte_2_high = _mm256_broadcastsi128_si256(table(t::byte_2_high));
  // Only the last lane's end matters: the first lane's is followed by the second.
  const __m256i incomplete_above = _mm256_inserti128_si256(_mm256_set1_epi8(-1), table(t::incomplete_above), 1);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i error = _mm256_setzero_si256();
  __m256i previous = _mm256_setzero_si256();
  __m256i previous_incomplete = _mm256_setzero_si256();
  const auto check = [&](__m256i input) __attribute__((target("avx2"))) {
    if (_mm256_movemask_epi8(input) == 0) {
      error = _mm256_or_si256(error, previous_incomplete);
    } else {
      // The high lane of the block before, then the low lane of this one.
      const __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
      const __m256i previous_1 = _mm256_alignr_epi8(input, before, 15);
      const __m256i flags = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_shuffle_epi8(byte_1_high, _mm256_and_si256(_mm256_srli_epi16(previous_1, 4), nibble)),
              _mm256_shuffle_epi8(byte_1_low, _mm256_and_si256(previous_1, nibble))),
          _mm256_shuffle_epi8(byte_2_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
      const __m256i third = _mm256_subs_epu8(_mm256_alignr_epi8(input, before, 14), _mm256_set1_epi8(0xe0 - 0x80));
      const __m256i fourth = _mm256_subs_epu8(_mm256_alignr_epi8(input, before, 13), _mm256_set1_epi8(0xf0 - 0x80));
      const __m256i must_continue =
          _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
      error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, flags));
      previous_incomplete = _mm256_subs_epu8(input, incomplete_above);
    }
    previous = input;
  };
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 32; p += 32) check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  char last[32] = {};
  std::memcpy(last, p, static_cast<std::size_t>(end - p));
  check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
  return _mm256_testz_si256(error, error) != 0;
}

enum class Utf8Kernel { bytewise, ssse3, avx2 };

Utf8Kernel utf8_kernel() {
  static const Utf8Kernel kernel = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Utf8Kernel::avx2;
    return __builtin_cpu_supports("ssse3") ? Utf8Kernel::ssse3 : Utf8Kernel::bytewise;
  }();
  return kernel;
}
#endif

}  // namespace

std::string_view text_detail::trim_any_whitespace(std::string_view text) {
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
#if defined(__x86_64__)
  if (text.size() >= 16) {
    switch (utf8_kernel()) {
      case Utf8Kernel::avx2: return is_valid_utf8_avx2(text);
      case Utf8Kernel::ssse3: return is_valid_utf8_ssse3(text);
      case Utf8Kernel::bytewise: break;
    }
  }
#endif
  return is_valid_utf8_bytewise(text);
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return end;
}

std::string cut_for_text(std::string_view text, std::size_t max_chars) {
  const std::size_t end = utf8_prefix_length(text, max_chars);
  if (end == text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "...";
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
