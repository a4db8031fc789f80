#include "json/reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "base/text.h"
#include "json/format.h"
#include "json/list_builder.h"
#include "json/string_bytes.h"

namespace tarvik::json {

namespace {

constexpr std::string_view syntax_message(SyntaxError code) {
  switch (code) {
    case SyntaxError::eof_while_parsing_list: return "EOF while parsing a list";
    case SyntaxError::eof_while_parsing_object: return "EOF while parsing an object";
    case SyntaxError::eof_while_parsing_string: return "EOF while parsing a string";
    case SyntaxError::eof_while_parsing_value: return "EOF while parsing a value";
    case SyntaxError::expected_colon: return "expected `:`";
    case SyntaxError::expected_list_comma_or_end: return "expected `,` or `]`";
    case SyntaxError::expected_object_comma_or_end: return "expected `,` or `}`";
    case SyntaxError::expected_ident: return "expected ident";
    case SyntaxError::expected_value: return "expected value";
    case SyntaxError::invalid_escape: return "invalid escape";
    case SyntaxError::invalid_number: return "invalid number";
    case SyntaxError::number_out_of_range: return "number out of range";
    case SyntaxError::invalid_unicode_code_point: return "invalid unicode code point";
    case SyntaxError::control_character_in_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxError::key_must_be_a_string: return "key must be a string";
    case SyntaxError::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case SyntaxError::trailing_comma: return "trailing comma";
    case SyntaxError::trailing_characters: return "trailing characters";
    case SyntaxError::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case SyntaxError::recursion_limit_exceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// Bytes that a string holds as they are: not '"', not '\\', no control character.
constexpr std::array<bool, 256> plain_string_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

#if defined(__x86_64__)
// Long strings (a document's paragraphs) are passed thirty-two bytes at a
// time where the processor has AVX2, chosen at run time.
bool has_avx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}

// From `i`, the index of the first byte that ends a run of plain string
// bytes, or where fewer than thirty-two bytes are left; notes whether the
// bytes passed hold one outside ASCII.
__attribute__((target("avx2"))) std::size_t skip_plain_32(const char* data, std::size_t i, std::size_t size,
                                                          bool& high_bytes) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1F);
  __m256i seen = _mm256_setzero_si256();
  for (; i + 32 <= size; i += 32) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i special =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, quote), _mm256_cmpeq_epi8(chunk, backslash)),
                        _mm256_cmpeq_epi8(_mm256_min_epu8(chunk, control), chunk));
    if (const auto stops = static_cast<unsigned>(_mm256_movemask_epi8(special)); stops != 0) {
      const int plain = std::countr_zero(stops);
      high_bytes |= (static_cast<unsigned>(_mm256_movemask_epi8(seen)) |
                     (static_cast<unsigned>(_mm256_movemask_epi8(chunk)) & ((1U << plain) - 1))) != 0;
      return i + static_cast<std::size_t>(plain);
    }
    seen = _mm256_or_si256(seen, chunk);
  }
  high_bytes |= _mm256_movemask_epi8(seen) != 0;
  return i;
}
#endif

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// For a decimal number that does not fit a double: whether it is too large
// (rather than too small). Its magnitude is 10 to the power of the first
// significant digit's place plus the exponent.
bool decimal_overflows(std::string_view lexeme) {
  std::size_t i = lexeme[0] == '-' ? 1 : 0;
  long long place = 0;
  bool found = false;
  long long integer_digits = 0;
  for (; i < lexeme.size() && is_digit(lexeme[i]); ++i, ++integer_digits) {
    if (!found && lexeme[i] != '0') {
      found = true;
      place = -integer_digits;
    }
  }
  if (found) place += integer_digits - 1;
  if (i < lexeme.size() && lexeme[i] == '.') {
    for (long long k = 1; ++i < lexeme.size() && is_digit(lexeme[i]); ++k) {
      if (!found && lexeme[i] != '0') {
        found = true;
        place = -k;
      }
    }
  }
  long long exponent = 0;
  if (i < lexeme.size() && (lexeme[i] == 'e' || lexeme[i] == 'E')) {
    ++i;
    const bool negative = lexeme[i] == '-';
    if (lexeme[i] == '+' || lexeme[i] == '-') ++i;
    for (; i < lexeme.size(); ++i) exponent = std::min(exponent * 10 + (lexeme[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return place + exponent >= 0;
}

}  // namespace

Value ParsedNumber::to_value() const {
  switch (kind) {
    case Kind::unsigned_integer: return Value(static_cast<unsigned long long>(u));
    case Kind::negative_integer: return Value(static_cast<long long>(i));
    case Kind::floating: return Value(d);
  }
  return Value(d);
}

std::string ParsedNumber::describe() const {
  switch (kind) {
    case Kind::unsigned_integer: return fmt::format("integer `{}`", u);
    case Kind::negative_integer: return fmt::format("integer `{}`", i);
    case Kind::floating: return fmt::format("floating point `{}`", display_double(d));
  }
  return {};
}

std::string invalid_type_message(std::string_view got, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", got, expected);
}
std::string invalid_value_message(std::string_view got, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", got, expected);
}
std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// ---- failures ---------------------------------------------------------------

bool TextReader::fail_here(SyntaxError code) {
  if (failed_) return false;
  failed_ = positioned_ = true;
  message_ = syntax_message(code);
  error_index_ = index_;
  return false;
}

bool TextReader::fail_peek(SyntaxError code) {
  if (failed_) return false;
  failed_ = positioned_ = true;
  message_ = syntax_message(code);
  error_index_ = std::min(index_ + 1, text_.size());
  return false;
}

bool TextReader::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

bool TextReader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_index_ = index_;
  }
  return false;
}

Error TextReader::error() const {
  if (!positioned_) return make_error(message_);
  const std::string_view before = text_.substr(0, error_index_);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n';
  return make_error(fmt::format("{} at line {} column {}", message_, line, error_index_ - line_start));
}

bool TextReader::enter() {
  if (--remaining_depth_ == 0) return fail_peek(SyntaxError::recursion_limit_exceeded);
  return true;
}

// ---- scalars ----------------------------------------------------------------

bool TextReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const int c = next_byte();
    if (c < 0) return fail_here(SyntaxError::eof_while_parsing_value);
    if (c != static_cast<unsigned char>(expected)) return fail_here(SyntaxError::expected_ident);
  }
  return true;
}

bool TextReader::parse_number(bool positive, ParsedNumber& out) {
  const std::size_t start = positive ? index_ : index_ - 1;
  const int first = next_byte();
  if (first < 0) return fail_here(SyntaxError::eof_while_parsing_value);
  std::uint64_t significand = 0;
  bool too_long = false;  // more integer digits than 64 bits hold
  bool nonzero = first != '0';
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(SyntaxError::invalid_number);
  } else if (is_digit(first)) {
    significand = static_cast<std::uint64_t>(first - '0');
    // Nineteen digits always fit 64 bits: only those after them are checked.
    const char* const data = text_.data();
    const std::size_t unchecked_end = std::min(text_.size(), index_ + 18);
    std::size_t i = index_;
    for (; i < unchecked_end && is_digit(data[i]); ++i)
      significand = significand * 10 + static_cast<std::uint64_t>(data[i] - '0');
    for (; i < text_.size() && is_digit(data[i]); ++i) {
      const auto digit = static_cast<std::uint64_t>(data[i] - '0');
      if (!too_long && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_long = true;
      if (!too_long) significand = significand * 10 + digit;
    }
    index_ = i;
  } else {
    return fail_here(SyntaxError::invalid_number);
  }

  bool is_float = too_long;
  // Every digit as one integer, while it stays exact in a double, and the
  // number of them after the point: such a number with a small power of ten
  // is one exact division or product away (Clinger's fast path).
  constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
  std::uint64_t digits = significand;
  bool exact = !too_long && significand <= exact_limit;
  int fraction_digits = 0;
  if (peek() == '.') {
    is_float = true;
    eat();
    if (!is_digit(peek()))
      return fail_peek(peek() < 0 ? SyntaxError::eof_while_parsing_value : SyntaxError::invalid_number);
    while (is_digit(peek())) {
      const int digit = peek() - '0';
      nonzero |= digit != 0;
      exact = exact && digits <= (exact_limit - 9) / 10;
      digits = digits * 10 + static_cast<std::uint64_t>(digit);
      ++fraction_digits;
      eat();
    }
  }
  std::int32_t decimal_exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    bool positive_exponent = true;
    if (peek() == '+' || peek() == '-') {
      positive_exponent = peek() == '+';
      eat();
    }
    const int c = next_byte();
    if (c < 0) return fail_here(SyntaxError::eof_while_parsing_value);
    if (!is_digit(c)) return fail_here(SyntaxError::invalid_number);
    std::int32_t exponent = c - '0';
    while (is_digit(peek())) {
      const int digit = peek() - '0';
      eat();
      if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent past 32 bits: zero, or too large to represent.
        if (nonzero && positive_exponent) return fail_here(SyntaxError::number_out_of_range);
        while (is_digit(peek())) eat();
        out = {ParsedNumber::Kind::floating, 0, 0, positive ? 0.0 : -0.0};
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    decimal_exponent = positive_exponent ? exponent : -exponent;
  }

  if (!is_float) {
    if (positive) {
      out = {ParsedNumber::Kind::unsigned_integer, significand, 0, 0};
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      // "-0" and integers below the signed range are doubles.
      out = {ParsedNumber::Kind::floating, 0, 0, -static_cast<double>(significand)};
    } else {
      out = {ParsedNumber::Kind::negative_integer, 0, static_cast<std::int64_t>(0 - significand), 0};
    }
    return true;
  }
  if (const std::int64_t power = std::int64_t{decimal_exponent} - fraction_digits;
      exact && power >= -22 && power <= 22) {
    static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto d = static_cast<double>(digits);
    const double magnitude = power < 0 ? d / powers_of_ten[-power] : d * powers_of_ten[power];
    out = {ParsedNumber::Kind::floating, 0, 0, positive ? magnitude : -magnitude};
    return true;
  }
  const std::string_view lexeme = text_.substr(start, index_ - start);
  double value = 0;
  const auto result = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (decimal_overflows(lexeme)) return fail_here(SyntaxError::number_out_of_range);
    value = positive ? 0.0 : -0.0;
  }
  out = {ParsedNumber::Kind::floating, 0, 0, value};
  return true;
}

bool TextReader::decode_hex_escape(std::uint32_t& out) {
  if (text_.size() < index_ + 4) {
    index_ = text_.size();
    return fail_here(SyntaxError::eof_while_parsing_string);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int value = hex_value(text_[index_++]);
    if (value < 0) return fail_here(SyntaxError::invalid_escape);
    out = (out << 4) | static_cast<std::uint32_t>(value);
  }
  return true;
}

bool TextReader::parse_unicode_escape() {
  std::uint32_t first = 0;
  if (!decode_hex_escape(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(SyntaxError::lone_leading_surrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    const int c = peek();
    if (c < 0) return fail_here(SyntaxError::eof_while_parsing_string);
    eat();
    if (c != expected) return fail_here(SyntaxError::unexpected_end_of_hex_escape);
  }
  std::uint32_t second = 0;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(SyntaxError::lone_leading_surrogate);
  append_utf8(scratch_, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

bool TextReader::parse_escape() {
  const int c = next_byte();
  switch (c) {
    case -1: return fail_here(SyntaxError::eof_while_parsing_string);
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': return parse_unicode_escape();
    default: return fail_here(SyntaxError::invalid_escape);
  }
}

// Moves past bytes that a string holds as they are, sixteen (then eight) at
// a time where possible, noting whether any of them is outside ASCII.
void TextReader::skip_plain_bytes(bool& high_bytes) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = index_;
#if defined(__x86_64__)
  if (size - i >= 32 && has_avx2()) {
    i = skip_plain_32(data, i, size, high_bytes);
    if (i + 32 <= size) {
      index_ = i;
      return;
    }
  }
#endif
#if defined(__SSE2__)
  __m128i seen = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned stops = string_stops(chunk);
    if (stops != 0) {
      const int plain = std::countr_zero(stops);
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(seen)) |
                        (static_cast<unsigned>(_mm_movemask_epi8(chunk)) & ((1U << plain) - 1));
      high_bytes |= high != 0;
      index_ = i + static_cast<std::size_t>(plain);
      return;
    }
    seen = _mm_or_si128(seen, chunk);
  }
  high_bytes |= _mm_movemask_epi8(seen) != 0;
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  std::uint64_t seen_high = 0;
  while (i + 8 <= size) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    // A quote, a backslash or a control character somewhere in the chunk
    // (a false alarm only sends the byte loop below to look).
    const std::uint64_t special =
        has_zero_byte(chunk ^ (ones * '"')) | has_zero_byte(chunk ^ (ones * '\\')) | ((chunk - ones * 0x20) & ~chunk & highs);
    if (special) {
      if constexpr (std::endian::native == std::endian::little) {
        // The lowest flag is exact (a borrow only raises false flags above
        // a true one), so the bytes below it are plain and it is not.
        const int plain = std::countr_zero(special) / 8;
        high_bytes |= (seen_high | (chunk & highs & ((std::uint64_t{1} << (8 * plain)) - 1))) != 0;
        index_ = i + static_cast<std::size_t>(plain);
        return;
      }
      break;
    }
    seen_high |= chunk & highs;
    i += 8;
  }
  high_bytes |= seen_high != 0;
  while (i < size && plain_string_bytes[static_cast<unsigned char>(data[i])]) {
    high_bytes |= (data[i] & 0x80) != 0;
    ++i;
  }
  index_ = i;
}

// Runs of indentation in pretty text are passed sixteen bytes at a time.
int TextReader::skip_whitespace() {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = index_;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  // Pretty text's line break and indentation: one look at the spaces.
  if (i + 17 <= size && data[i] == '\n') {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space))) & 0xFFFFU;
    if (other != 0) {
      const std::size_t next = i + 1 + static_cast<std::size_t>(std::countr_zero(other));
      if (!is_whitespace(data[next])) {
        index_ = next;
        return static_cast<unsigned char>(data[next]);
      }
    }
  }
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, line_feed)),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, tab), _mm_cmpeq_epi8(chunk, carriage_return)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFU;
    if (other != 0) {
      index_ = i + static_cast<std::size_t>(std::countr_zero(other));
      return static_cast<unsigned char>(data[index_]);
    }
  }
#endif
  while (i < size && is_whitespace(data[i])) ++i;
  index_ = i;
  return peek();
}

bool TextReader::parse_string(std::string_view& out) {
#if defined(__SSE2__)
  // Most strings are short, ASCII and without escapes: one look at sixteen
  // bytes finds their closing quote.
  if (index_ + 16 <= text_.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + index_));
    if (const unsigned stops = string_stops(chunk); stops != 0) {
      const int plain = std::countr_zero(stops);
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk)) & ((1U << plain) - 1);
      if (text_[index_ + static_cast<std::size_t>(plain)] == '"' && high == 0) {
        out = text_.substr(index_, static_cast<std::size_t>(plain));
        index_ += static_cast<std::size_t>(plain) + 1;
        return true;
      }
    }
  }
#endif
  std::size_t start = index_;
  bool copied = false;
  bool high_bytes = false;
  scratch_.clear();
  for (;;) {
    skip_plain_bytes(high_bytes);
    if (index_ == text_.size()) return fail_here(SyntaxError::eof_while_parsing_string);
    const char c = text_[index_];
    if (c == '"') {
      if (copied) {
        scratch_.append(text_.substr(start, index_ - start));
        out = scratch_;
      } else {
        out = text_.substr(start, index_ - start);
      }
      ++index_;
      if (high_bytes && !is_valid_utf8(out)) return fail_here(SyntaxError::invalid_unicode_code_point);
      return true;
    }
    if (c == '\\') {
      scratch_.append(text_.substr(start, index_ - start));
      copied = true;
      ++index_;
      if (!parse_escape()) return false;
      start = index_;
    } else {
      ++index_;
      return fail_here(SyntaxError::control_character_in_string);
    }
  }
}

bool TextReader::parse_colon() {
  const int c = peek_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? SyntaxError::eof_while_parsing_object : SyntaxError::expected_colon);
}

// ---- containers -------------------------------------------------------------

int TextReader::next_element(bool& first) {
  int c = peek_whitespace();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_whitespace();
  } else if (c >= 0) {
    if (!first) return fail_peek(SyntaxError::expected_list_comma_or_end), -1;
    first = false;
  } else {
    return fail_peek(SyntaxError::eof_while_parsing_list), -1;
  }
  if (c == ']') return fail_peek(SyntaxError::trailing_comma), -1;
  if (c < 0) return fail_peek(SyntaxError::eof_while_parsing_value), -1;
  return 1;
}

int TextReader::next_key(bool& first, std::string_view& key, std::string_view likely) {
  int c = peek_whitespace();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_whitespace();
  } else if (c >= 0) {
    if (!first) return fail_peek(SyntaxError::expected_object_comma_or_end), -1;
    first = false;
  } else {
    return fail_peek(SyntaxError::eof_while_parsing_object), -1;
  }
  if (c == '"') {
    eat();
    if (!likely.empty() && text_.size() - index_ >= likely.size() && same_bytes(text_.data() + index_, likely)) {
      key = likely.substr(0, likely.size() - 1);
      index_ += likely.size();
      return 1;
    }
    return parse_string(key) ? 1 : -1;
  }
  if (c == '}') return fail_peek(SyntaxError::trailing_comma), -1;
  if (c < 0) return fail_peek(SyntaxError::eof_while_parsing_value), -1;
  return fail_peek(SyntaxError::key_must_be_a_string), -1;
}

bool TextReader::end_array() {
  const int c = peek_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek_whitespace() == ']' ? SyntaxError::trailing_comma : SyntaxError::trailing_characters);
  }
  return fail_peek(c < 0 ? SyntaxError::eof_while_parsing_list : SyntaxError::trailing_characters);
}

bool TextReader::end_object() {
  const int c = peek_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(SyntaxError::trailing_comma);
  return fail_peek(c < 0 ? SyntaxError::eof_while_parsing_object : SyntaxError::trailing_characters);
}

bool TextReader::end_of_text() {
  if (peek_whitespace() >= 0) return fail_peek(SyntaxError::trailing_characters);
  return true;
}

bool TextReader::parse_array(Value& out, bool keep_order) {
  if (!enter()) return false;
  eat();
  Array elements;
  ListBuilder<Value> builder(elements);
  bool first = true;
  bool ok = true;
  for (int step; ok && (step = next_element(first)) != 0;) {
    ok = step > 0 && parse_value(builder.next(), keep_order);
  }
  builder.finish();
  leave();
  const bool closed = end_array();  // consulted even after a failure, as it moves the position
  if (!ok || !closed) return false;
  out = Value(std::move(elements));
  return true;
}

bool TextReader::parse_object(Value& out, bool keep_order) {
  if (!enter()) return false;
  eat();
  Object members;
  ListBuilder<Member> builder(members);
  bool first = true;
  bool ok = true;
  std::string_view key;
  for (int step; ok && (step = next_key(first, key)) != 0;) {
    ok = step > 0;
    if (!ok) break;
    Member& member = builder.next();
    member.first.assign(key);
    ok = parse_colon() && parse_value(member.second, keep_order);
  }
  builder.finish();
  leave();
  const bool closed = end_object();
  if (!ok || !closed) return false;
  out = keep_order ? Value::ordered(std::move(members)) : Value(std::move(members));
  return true;
}

bool TextReader::parse_value(Value& out, bool keep_order) {
  const int c = peek_whitespace();
  bool ok = false;
  ParsedNumber number{};
  std::string_view text;
  switch (c) {
    case -1: return fail_peek(SyntaxError::eof_while_parsing_value);
    case 'n':
      eat();
      ok = parse_ident("ull");
      if (ok) out = Value();
      break;
    case 't':
    case 'f':
      eat();
      ok = parse_ident(c == 't' ? "rue" : "alse");
      if (ok) out = Value(c == 't');
      break;
    case '-':
      eat();
      ok = parse_number(false, number);
      if (ok) out = number.to_value();
      break;
    case '"':
      eat();
      ok = parse_string(text);
      if (ok) out = Value(text);
      break;
    case '[': ok = parse_array(out, keep_order); break;
    case '{': ok = parse_object(out, keep_order); break;
    default:
      if (!is_digit(c)) return fail_peek(SyntaxError::expected_value);
      ok = parse_number(true, number);
      if (ok) out = number.to_value();
  }
  return ok || fix_position();
}

bool TextReader::raw_value(std::string_view& out) {
  peek_whitespace();
  const std::size_t start = index_;
  Value checked;
  if (!parse_value(checked)) return false;
  out = text_.substr(start, index_ - start);
  return true;
}

bool TextReader::ignored_value(std::string_view& out) {
  peek_whitespace();
  const std::size_t start = index_;
  if (!ignore_value()) return false;
  out = text_.substr(start, index_ - start);
  return true;
}

// ---- skipping ---------------------------------------------------------------

bool TextReader::ignore_escape() {
  const int c = next_byte();
  switch (c) {
    case -1: return fail_here(SyntaxError::eof_while_parsing_string);
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      std::uint32_t ignored = 0;
      return decode_hex_escape(ignored);
    }
    default: return fail_here(SyntaxError::invalid_escape);
  }
}

bool TextReader::ignore_string() {
  bool high_bytes = false;
  for (;;) {
    skip_plain_bytes(high_bytes);
    if (index_ == text_.size()) return fail_here(SyntaxError::eof_while_parsing_string);
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c != '\\') return fail_here(SyntaxError::control_character_in_string);
    ++index_;
    if (!ignore_escape()) return false;
  }
}

// Skipped numbers are checked for their grammar only, not their range.
bool TextReader::ignore_number() {
  const int first = peek() < 0 ? 0 : next_byte();
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(SyntaxError::invalid_number);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail_here(SyntaxError::invalid_number);
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return fail_peek(SyntaxError::invalid_number);
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const int c = peek() < 0 ? 0 : next_byte();
    if (!is_digit(c)) return fail_here(SyntaxError::invalid_number);
    while (is_digit(peek())) eat();
  }
  return true;
}

#if defined(__x86_64__)
// The quick walk is for processors with AVX2 (chosen at run time): without
// it skipping takes the careful walk alone.
namespace {

constexpr std::size_t gave_up = std::string_view::npos;

// What a skipped value's bytes are, sixty-four at a time: one bit a byte.
struct ByteClasses {
  std::uint64_t quotes = 0, backslashes = 0, controls = 0, spaces = 0, punctuation = 0;
};

namespace byte_class {
constexpr std::uint8_t space = 1, tab_or_line_end = 2, comma = 4, colon = 8, bracket = 16, quote = 32, backslash = 64,
                       control = 128;
}  // namespace byte_class

// For each value of a byte's low half, and of its high half, the classes it
// allows: a byte is in the classes both its halves allow.
struct HalfTables {
  std::array<std::uint8_t, 16> low{}, high{};
};

constexpr HalfTables half_tables = [] {
  HalfTables tables;
  const auto allow = [&tables](std::uint8_t c, std::initializer_list<int> highs, std::initializer_list<int> lows) {
    for (const int h : highs) tables.high[h] |= c;
    for (const int l : lows) tables.low[l] |= c;
  };
  using namespace byte_class;
  allow(space, {0x2}, {0x0});
  allow(tab_or_line_end, {0x0}, {0x9, 0xA, 0xD});
  allow(comma, {0x2}, {0xC});
  allow(colon, {0x3}, {0xA});
  allow(bracket, {0x5, 0x7}, {0xB, 0xD});  // '[' ']' '{' '}'
  allow(quote, {0x2}, {0x2});
  allow(backslash, {0x5}, {0xC});
  // Below 0x20.
  allow(control, {0x0, 0x1}, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF});
  return tables;
}();

__attribute__((target("avx2"))) std::uint64_t in_classes(__m256i classes, std::uint8_t wanted) {
  const __m256i none =
      _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(wanted))), _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}

__attribute__((target("avx2"))) __m256i both_lanes(const std::array<std::uint8_t, 16>& table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The classes of sixty-four bytes, thirty-two at a time, each half of each
// byte looked up in its table.
__attribute__((target("avx2"))) ByteClasses classify_64(const char* bytes) {
  const __m256i by_low = both_lanes(half_tables.low);
  const __m256i by_high = both_lanes(half_tables.high);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  ByteClasses classes;
  for (int k = 0; k < 2; ++k) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * k));
    const __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(chunk, nibble));
    const __m256i high = _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(chunk, 4), nibble));
    const __m256i of = _mm256_and_si256(low, high);
    const int shift = 32 * k;
    using namespace byte_class;
    classes.spaces |= in_classes(of, space | tab_or_line_end) << shift;
    classes.punctuation |= in_classes(of, comma | colon | bracket) << shift;
    classes.quotes |= in_classes(of, quote) << shift;
    classes.backslashes |= in_classes(of, backslash) << shift;
    classes.controls |= in_classes(of, control) << shift;
  }
  return classes;
}

// Each bit the parity of the bits up to it: set from an opening quote up
// to, not including, its closing one.
std::uint64_t prefix_parity(std::uint64_t x) {
  for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

// From after a backslash, the index past its escape.
std::size_t pass_escape(std::string_view text, std::size_t i) {
  if (i >= text.size()) return gave_up;
  switch (text[i]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return i + 1;
    case 'u':
      if (text.size() - i < 5) return gave_up;
      for (std::size_t k = 1; k <= 4; ++k)
        if (hex_value(text[i + k]) < 0) return gave_up;
      return i + 5;
    default: return gave_up;
  }
}

bool digit_at(std::string_view text, std::size_t i) { return i < text.size() && is_digit(text[i]); }

std::size_t digits_end(std::string_view text, std::size_t i) {
  while (digit_at(text, i)) ++i;
  return i;
}

// By its grammar alone, as ignore_number checks it.
std::size_t pass_number(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '-') ++i;
  if (!digit_at(text, i)) return gave_up;
  if (text[i] == '0') {
    if (digit_at(text, ++i)) return gave_up;
  } else {
    i = digits_end(text, i);
  }
  if (i < text.size() && text[i] == '.') {
    if (!digit_at(text, ++i)) return gave_up;
    i = digits_end(text, i);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit_at(text, i)) return gave_up;
    i = digits_end(text, i);
  }
  return i;
}

std::size_t pass_word(std::string_view text, std::size_t i, std::string_view word) {
  return text.size() - i >= word.size() && same_bytes(text.data() + i, word) ? i + word.size() : gave_up;
}

// A number or a word at `i`, which must take every byte up to the next
// white space, punctuation or quote.
bool passes_scalar(std::string_view text, std::size_t i) {
  std::size_t end = gave_up;
  switch (text[i]) {
    case 'n': end = pass_word(text, i, "null"); break;
    case 't': end = pass_word(text, i, "true"); break;
    case 'f': end = pass_word(text, i, "false"); break;
    default: end = pass_number(text, i);
  }
  if (end == gave_up) return false;
  if (end == text.size()) return true;
  const char next = text[end];
  return TextReader::is_whitespace(next) || next == '"' || next == ',' || next == ':' || next == '[' ||
         next == ']' || next == '{' || next == '}';
}

// The tokens of a skipped value from its first byte, found sixty-four bytes
// at a time: punctuation outside strings, the quotes that open strings, the
// first byte of each other run (a number or a word). Every byte outside a
// string that is not white space is one of them or in such a run, so a walk
// over the tokens sees all but the strings' insides, which are checked here:
// no control character, every escape known. Gives up at the end of the
// text, or at a string byte that needs care.
class TokenBlocks {
 public:
  TokenBlocks(std::string_view text, std::size_t start) : text_(text), next_(start) {}

  struct Block {
    std::size_t start = 0;
    std::uint64_t tokens = 0;  // a bit for each byte that begins a token
  };
  // The next block; none (starting at gave_up) at the end of the text or at
  // a string byte that needs care.
  Block next() {
    if (next_ >= text_.size()) return none();
    const std::size_t start = next_;
    next_ += 64;
    ByteClasses classes;
    if (text_.size() - start >= 64) {
      classes = classify_64(text_.data() + start);
    } else {
      char tail[64];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, text_.data() + start, text_.size() - start);
      classes = classify_64(tail);
    }
    std::uint64_t escaped = 0;
    if ((classes.backslashes | escape_carried_) != 0 && !pass_escapes(start, classes.backslashes, escaped))
      return none();
    const std::uint64_t quotes = classes.quotes & ~escaped;
    const std::uint64_t in_string = prefix_parity(quotes) ^ (0 - in_string_carried_);
    in_string_carried_ = in_string >> 63;
    if ((classes.controls & in_string) != 0) return none();
    const std::uint64_t runs = ~(classes.punctuation | classes.spaces | quotes | in_string);
    const std::uint64_t run_starts = runs & ~(runs << 1 | run_carried_);
    run_carried_ = runs >> 63;
    return {start, (classes.punctuation & ~in_string) | (quotes & in_string) | run_starts};
  }

 private:
  Block none() {
    next_ = text_.size();
    return {gave_up, 0};
  }

  // The bytes escaped by a backslash, each escape checked. Every backslash
  // not escaped itself starts one; outside a string it is given up on later
  // as a run.
  bool pass_escapes(std::size_t start, std::uint64_t backslashes, std::uint64_t& escaped) {
    escaped = escape_carried_;
    escape_carried_ = 0;
    for (std::uint64_t starts = backslashes & ~escaped; starts != 0; starts &= ~escaped) {
      const int k = std::countr_zero(starts);
      if (pass_escape(text_, start + static_cast<std::size_t>(k) + 1) == gave_up) return false;
      if (k == 63) {
        escape_carried_ = 1;
      } else {
        escaped |= std::uint64_t{2} << k;
      }
      starts &= ~((std::uint64_t{2} << k) - 1);
    }
    return true;
  }

  std::string_view text_;
  std::size_t next_;
  // From the block before: whether its last byte escapes the next, is in a
  // string, or is in a run.
  std::uint64_t escape_carried_ = 0, in_string_carried_ = 0, run_carried_ = 0;
};

// The tokens one by one, apart from the blocks so that the walk's state
// stays in registers.
class TokenCursor {
 public:
  TokenCursor(std::string_view text, TokenBlocks& blocks) : text_(text), blocks_(blocks) {}

  // The next token's first byte; '\0' when giving up (a '\0' outside a
  // string would be given up on anyway).
  char next() {
    while (block_.tokens == 0)
      if ((block_ = blocks_.next()).start == gave_up) return '\0';
    at_ = block_.start + static_cast<std::size_t>(std::countr_zero(block_.tokens));
    block_.tokens &= block_.tokens - 1;
    return text_[at_];
  }
  // The index of the token last given.
  std::size_t at() const { return at_; }

 private:
  std::string_view text_;
  TokenBlocks& blocks_;
  TokenBlocks::Block block_;
  std::size_t at_ = 0;
};

// The quick walk over a skipped array or object: it only tells whether the
// value is well formed, as the careful one judges it, and where it ends. It
// gives up at the first byte that needs care (a failure of any kind, or
// nesting deeper than it tracks), and the careful walk then goes over the
// value again from its start, so that every failure keeps its text and
// position.
std::size_t pass_container(std::string_view text, std::size_t start) {
  constexpr int max_depth = 64;  // the bits of `objects`
  std::uint64_t objects = 0;     // a bit per open container, the lowest the innermost; set for an object
  int depth = 0;
  TokenBlocks blocks(text, start);
  TokenCursor tokens(text, blocks);
  // From a member's key: its colon, then its value's first byte.
  const auto value_after_key = [&tokens](char key) {
    return key == '"' && tokens.next() == ':' ? tokens.next() : '\0';
  };
  for (char c = tokens.next();;) {
    // `c` begins a value.
    if (c == '[' || c == '{') {
      if (depth == max_depth) return gave_up;
      ++depth;
      objects = objects << 1 | (c == '{');
      const char close = c == '{' ? '}' : ']';
      c = tokens.next();
      if (c != close) {
        if ((objects & 1) != 0) c = value_after_key(c);
        continue;
      }
    } else {
      if (c == '\0' || (c != '"' && !passes_scalar(text, tokens.at()))) return gave_up;
      c = tokens.next();
    }
    // Close every container that ends here; stop at the next element.
    for (;;) {
      const bool in_object = (objects & 1) != 0;
      if (c == (in_object ? '}' : ']')) {
        --depth;
        objects >>= 1;
        if (depth == 0) return tokens.at() + 1;
        c = tokens.next();
        continue;
      }
      if (c != ',') return gave_up;
      c = tokens.next();
      if (in_object) c = value_after_key(c);
      break;
    }
  }
}

}  // namespace
#endif

bool TextReader::ignore_value() {
#if defined(__x86_64__)
  if (const int c = peek_whitespace(); (c == '[' || c == '{') && has_avx2()) {
    if (const std::size_t end = pass_container(text_, index_); end != gave_up) {
      index_ = end;
      return true;
    }
  }
#endif
  return ignore_value_carefully();
}

// Iterative, so a skipped value may nest deeper than the recursion limit;
// its strings are not checked for UTF-8 and its numbers not for range.
bool TextReader::ignore_value_carefully() {
  std::string open;  // the brackets enclosing the current position
  for (;;) {
    const int c = peek_whitespace();
    bool opened = false;
    switch (c) {
      case -1: return fail_peek(SyntaxError::eof_while_parsing_value);
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '-': eat(); if (!ignore_number()) return false; break;
      case '"': eat(); if (!ignore_string()) return false; break;
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (!is_digit(c)) return fail_peek(SyntaxError::expected_value);
        if (!ignore_number()) return false;
    }
    // Close every container that ends here; stop at the next element.
    bool accept_comma = !opened;
    for (;;) {
      if (open.empty()) return true;
      const char frame = open.back();
      const int d = peek_whitespace();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0)
        return fail_peek(frame == '[' ? SyntaxError::eof_while_parsing_list : SyntaxError::eof_while_parsing_object);
      if (accept_comma)
        return fail_peek(frame == '[' ? SyntaxError::expected_list_comma_or_end
                                      : SyntaxError::expected_object_comma_or_end);
      break;
    }
    if (open.back() == '{') {
      const int k = peek_whitespace();
      if (k != '"')
        return fail_peek(k < 0 ? SyntaxError::eof_while_parsing_object : SyntaxError::key_must_be_a_string);
      eat();
      if (!ignore_string() || !parse_colon()) return false;
    }
  }
}

// ---- type mismatches --------------------------------------------------------

bool TextReader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string got;
  ParsedNumber number{};
  std::string_view text;
  switch (c) {
    case 'n': eat(); if (!parse_ident("ull")) return false; got = "null"; break;
    case 't': eat(); if (!parse_ident("rue")) return false; got = "boolean `true`"; break;
    case 'f': eat(); if (!parse_ident("alse")) return false; got = "boolean `false`"; break;
    case '-':
      eat();
      if (!parse_number(false, number)) return false;
      got = number.describe();
      break;
    case '"':
      eat();
      if (!parse_string(text)) return false;
      got = "string " + quote_for_message(text);
      break;
    case '[': got = "sequence"; break;
    case '{': got = "map"; break;
    default:
      if (!is_digit(c)) return fail_peek(SyntaxError::expected_value);
      if (!parse_number(true, number)) return false;
      got = number.describe();
  }
  fail(invalid_type_message(got, expected));
  return fix_position();
}

// ---- tree reader ------------------------------------------------------------

bool TreeReader::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  message_ = std::move(message);
  return false;
}

bool TreeReader::invalid_type(const Value& got, std::string_view expected) {
  return fail(invalid_type_message(describe(got), expected));
}

}  // namespace tarvik::json
