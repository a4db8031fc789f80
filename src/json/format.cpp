#include "json/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/string_bytes.h"
#include "json/value.h"

namespace tarvik::json {

namespace {

// Shortest round-trip digits of a finite, non-zero |value| and the decimal
// exponent of the first digit: value = 0.d1d2d3... * 10^point.
struct ShortestDigits {
  char digits[20];
  int length = 0;
  int point = 0;
};

// For a float, the digits are those of the float itself, not of the double
// it widens to.
template <class T>
ShortestDigits shortest_digits(T magnitude) {
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  ShortestDigits d;
  const char* p = buffer;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  d.point = exponent + 1;
  return d;
}

// Where the plain layout gives way to the exponent form: plain digits while
// the first digit's exponent `point` is at most max_point, "0.000ddd" while
// it is above min_point.
struct Layout {
  int max_point;
  int min_point;
};
constexpr Layout double_layout{16, -5};
constexpr Layout float_layout{13, -6};

template <class T>
void append_shortest(std::string& out, T value, Layout layout) {
  if (std::signbit(value)) out.push_back('-');
  const T magnitude = std::fabs(value);
  if (magnitude == 0) {
    out.append("0.0");
    return;
  }
  const ShortestDigits d = shortest_digits(magnitude);
  const std::string_view digits(d.digits, d.length);
  const int k = d.point - d.length;  // exponent of the last digit
  if (k >= 0 && d.point <= layout.max_point) {
    out.append(digits).append(k, '0').append(".0");
  } else if (d.point > 0 && d.point <= layout.max_point) {
    out.append(digits.substr(0, d.point)).append(".").append(digits.substr(d.point));
  } else if (d.point > layout.min_point && d.point <= 0) {
    out.append("0.").append(-d.point, '0').append(digits);
  } else {
    out.append(digits.substr(0, 1));
    if (d.length > 1) out.append(".").append(digits.substr(1));
    fmt::format_to(std::back_inserter(out), "e{}", d.point - 1);
  }
}

}  // namespace

void append_json_double(std::string& out, double value) { append_shortest(out, value, double_layout); }

void append_json_float(std::string& out, float value) { append_shortest(out, value, float_layout); }

std::string display_double(double value) {
  std::string out;
  if (std::isnan(value)) return "NaN";
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return out + "inf";
  if (magnitude == 0) return out + "0";
  const ShortestDigits d = shortest_digits(magnitude);
  const std::string_view digits(d.digits, d.length);
  if (d.point <= 0) {
    out.append("0.").append(-d.point, '0').append(digits);
  } else if (d.point >= d.length) {
    out.append(digits).append(d.point - d.length, '0');
  } else {
    out.append(digits.substr(0, d.point)).append(".").append(digits.substr(d.point));
  }
  return out;
}

namespace {

constexpr std::uint64_t byte_ones = 0x0101010101010101;
constexpr std::uint64_t byte_highs = 0x8080808080808080;

// The high bit of each byte of `word` that a string literal escapes: a
// control character, '"' or '\\'. The flag of the first such byte in memory
// order is exact on a little-endian machine: a borrow only raises false
// flags above a true one.
std::uint64_t escape_flags(std::uint64_t word) {
  const auto zero_bytes = [](std::uint64_t x) { return (x - byte_ones) & ~x & byte_highs; };
  return zero_bytes(word ^ (byte_ones * '"')) | zero_bytes(word ^ (byte_ones * '\\')) |
         ((word - byte_ones * 0x20) & ~word & byte_highs);
}

std::uint64_t load_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

std::size_t first_flagged_byte(std::uint64_t flags) { return static_cast<std::size_t>(std::countr_zero(flags)) / 8; }

#if defined(__SSE2__)
// One bit for each of the sixteen bytes that a string literal escapes.
unsigned escape_mask(const char* bytes) { return string_stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))); }
#endif

}  // namespace

std::size_t find_escaped_byte(std::string_view text, std::size_t from) {
  const std::size_t size = text.size();
  if constexpr (std::endian::native != std::endian::little) {
    // One byte at a time: the lowest byte's flag is exact in any word.
    while (from < size && (escape_flags(static_cast<unsigned char>(text[from])) & 0x80) == 0) ++from;
    return from;
  }
  const char* bytes = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time, the last sixteen overlapping clean ones; the
  // words below take what is left of a shorter text.
  for (; i + 16 <= size; i += 16)
    if (const unsigned mask = escape_mask(bytes + i)) return i + static_cast<std::size_t>(std::countr_zero(mask));
  if (i == size) return size;
  if (size - from >= 16) {
    const unsigned mask = escape_mask(bytes + size - 16);
    return mask ? size - 16 + static_cast<std::size_t>(std::countr_zero(mask)) : size;
  }
#endif
  for (; i + 8 <= size; i += 8)
    if (const std::uint64_t flags = escape_flags(load_word(bytes + i))) return i + first_flagged_byte(flags);
  if (i == size) return size;
  if (size - from >= 8) {
    // The last eight bytes, overlapping clean ones already looked at: those
    // raise no flag and pass no borrow on.
    const std::size_t last = size - 8;
    const std::uint64_t flags = escape_flags(load_word(bytes + last));
    return flags ? last + first_flagged_byte(flags) : size;
  }
  // Fewer than eight bytes in all, padded with clean ones.
  std::uint64_t word = byte_ones * 'a';
  std::memcpy(&word, bytes + i, size - i);
  const std::uint64_t flags = escape_flags(word);
  return flags ? i + first_flagged_byte(flags) : size;
}

std::size_t write_escape(char* to, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto two = [to](char second) {
    to[0] = '\\';
    to[1] = second;
    return std::size_t{2};
  };
  switch (c) {
    case '"': return two('"');
    case '\\': return two('\\');
    case '\b': return two('b');
    case '\t': return two('t');
    case '\n': return two('n');
    case '\f': return two('f');
    case '\r': return two('r');
    default: {
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      std::memcpy(to, escape, sizeof escape);
      return sizeof escape;
    }
  }
}

bool copy_if_unescaped(char* to, std::string_view text) {
  const char* const from = text.data();
  const std::size_t n = text.size();
  if constexpr (std::endian::native != std::endian::little) {
    std::memcpy(to, from, n);
    return find_escaped_byte(text) == n;
  }
#if defined(__SSE2__)
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
      if (string_stops(v) != 0) return false;
    }
    if (i == n) return true;
    // The last sixteen, overlapping clean bytes already copied.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
    return string_stops(v) == 0;
  }
#endif
  const auto overlapping = [&](auto word, std::uint64_t padding) {
    decltype(word) head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    // A borrow raises false flags only above a true one, so either word's
    // flags are nonzero exactly when one of its bytes is escaped.
    return (escape_flags(head | padding) | escape_flags(tail | padding)) == 0;
  };
  if (n >= 8) return overlapping(std::uint64_t{}, 0);
  // Four-byte words are padded above with clean bytes.
  if (n >= 4) return overlapping(std::uint32_t{}, (byte_ones * 'a') << 32);
  std::uint64_t word = byte_ones * 'a';
  std::memcpy(&word, from, n);
  std::memcpy(to, from, n);
  return escape_flags(word) == 0;
}

namespace {

void append_escape(std::string& out, unsigned char c) {
  char escape[6];
  out.append(escape, write_escape(escape, c));
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  const std::size_t first_escaped = find_escaped_byte(text);
  // A short text with nothing to escape, as most are: one append.
  if (constexpr std::size_t short_text = 62; first_escaped == text.size() && text.size() <= short_text) {
    char quoted[short_text + 2];
    quoted[0] = '"';
    std::memcpy(quoted + 1, text.data(), text.size());
    quoted[text.size() + 1] = '"';
    out.append(quoted, text.size() + 2);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t clean_from = 0;
  for (std::size_t i = first_escaped; i < text.size(); i = find_escaped_byte(text, clean_from)) {
    out.append(text.data() + clean_from, i - clean_from);
    append_escape(out, static_cast<unsigned char>(text[i]));
    clean_from = i + 1;
  }
  out.append(text.data() + clean_from, text.size() - clean_from);
  out.push_back('"');
}

namespace {

// Decodes one UTF-8 sequence at text[i]; advances i. Invalid bytes come
// back as themselves with length 1 (the codec only hands out valid text).
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4 || i + length > text.size())) length = 1;
  std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

// Characters shown as escapes in quoted message text: controls, separators
// other than the space, format characters (general category Cf, from ICU's
// character data), private use, noncharacters, unassigned code points (Cn)
// and combining marks (Grapheme_Extend), which would join the quote before.
bool is_unprintable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  if (cp > 0x10FFFF || (cp & 0xFFFE) == 0xFFFE || cp == 0x2065) return true;
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_UNASSIGNED:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR: return true;
    case U_SPACE_SEPARATOR: return cp != ' ';
    default: return false;
  }
}

}  // namespace

std::string quote_for_message(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '\0': out.append("\\0"); continue;
      case '\t': out.append("\\t"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      default: break;
    }
    if (is_unprintable(cp))
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp);
    else
      out.append(text.substr(start, i - start));
  }
  out.push_back('"');
  return out;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::negative_integer: return fmt::format("integer `{}`", value.as_negative());
    case Kind::unsigned_integer: return fmt::format("integer `{}`", value.as_unsigned());
    case Kind::floating: return fmt::format("floating point `{}`", display_double(value.as_double()));
    case Kind::string: return "string " + quote_for_message(value.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "map";
}

}  // namespace tarvik::json
