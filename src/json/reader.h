#pragma once
// The two readers every codec reads from.
//
// TextReader reads JSON text as a stream. Its failures carry the position
// at which reading stopped (" at line L column C"): syntax failures at the
// byte where they were found, failures of typed reading ("invalid type",
// "missing field", ...) at the end of the innermost value being read when
// they arose. The first failure is kept; later ones are ignored.
//
// TreeReader reads an already parsed value: a command's arguments, or the
// members that a tagged union kept before its variant was known. Its
// failures carry no position.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/result.h"
#include "json/value.h"

namespace tarvik::json {

enum class SyntaxError : std::uint8_t {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_in_string,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};

struct ParsedNumber {
  enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;

  Value to_value() const;
  // "integer `5`", "floating point `1.5`"
  std::string describe() const;
};

// "invalid type: {got}, expected {expected}" and its siblings.
std::string invalid_type_message(std::string_view got, std::string_view expected);
std::string invalid_value_message(std::string_view got, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

// Whether the bytes at `at` are those of `expected`; short ones, as keys and
// names are, compared in two overlapping words (or vectors, up to 32 bytes)
// rather than by a call.
[[gnu::always_inline]] inline bool same_bytes(const char* at, std::string_view expected) {
  const std::size_t n = expected.size();
  const char* const e = expected.data();
  const auto equal_words = [&](auto word) {
    decltype(word) a, b, c, d;
    std::memcpy(&a, at, sizeof a);
    std::memcpy(&b, e, sizeof b);
    std::memcpy(&c, at + n - sizeof c, sizeof c);
    std::memcpy(&d, e + n - sizeof d, sizeof d);
    return ((a ^ b) | (c ^ d)) == 0;
  };
  if (n >= 8 && n <= 16) return equal_words(std::uint64_t{});
  if (n >= 4 && n < 8) return equal_words(std::uint32_t{});
#if defined(__SSE2__)
  if (n > 16 && n <= 32) {
    const auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i diff =
        _mm_or_si128(_mm_xor_si128(load(at), load(e)), _mm_xor_si128(load(at + n - 16), load(e + n - 16)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  if (n > 16) return std::memcmp(at, e, n) == 0;
  for (std::size_t i = 0; i < n; ++i)
    if (at[i] != e[i]) return false;
  return true;
}

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  // A value that stands within a text read elsewhere, as deep in it as
  // `remaining_depth` more levels allow (TextReader::enter).
  TextReader(std::string_view text, int remaining_depth) : text_(text), remaining_depth_(remaining_depth) {}

  static bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

  // Skips white space; the next byte, or -1 at the end.
  int peek_whitespace() {
    // Compact text has no white space between tokens: one look decides.
    if (index_ < text_.size() && !is_whitespace(text_[index_])) return static_cast<unsigned char>(text_[index_]);
    // Pretty text's lone space after a colon: the next look decides too.
    if (index_ + 1 < text_.size() && text_[index_] == ' ' && !is_whitespace(text_[index_ + 1]))
      return static_cast<unsigned char>(text_[++index_]);
    return skip_whitespace();
  }
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  // How many bytes of the text have been consumed.
  std::size_t position() const { return index_; }
  void eat() { ++index_; }

  // Failures; each returns false so that callers can `return fail...`.
  bool fail_here(SyntaxError code);   // at the last byte consumed
  bool fail_peek(SyntaxError code);   // at the byte being looked at
  bool fail(std::string message);     // position given by fix_position
  // Gives a failure without position the current one; returns false.
  bool fix_position();
  bool failed() const { return failed_; }
  Error error() const;

  // Nesting: every array and object entered counts one level.
  bool enter();
  void leave() { ++remaining_depth_; }

  bool parse_ident(std::string_view rest);
  // Reads a number; for a negative one the '-' was consumed already.
  bool parse_number(bool positive, ParsedNumber& out);
  // Reads a string after its opening quote. The view points into the input
  // or into a buffer that the next string read reuses.
  bool parse_string(std::string_view& out);
  bool parse_colon();
  // Reads any value. With keep_order, objects keep their members as read.
  bool parse_value(Value& out, bool keep_order = false);
  // Skips one value, checking only its syntax.
  bool ignore_value();
  // Reads one value, checked as parse_value checks it, and gives its text as
  // written: a view into the input from its first byte to its last.
  bool raw_value(std::string_view& out);
  // Skips one value as ignore_value does and gives its text as raw_value
  // does.
  bool ignored_value(std::string_view& out);

  // Element and member stepping: 1 for an element or key, 0 at the end,
  // -1 on failure. `first` is true before the first element.
  int next_element(bool& first);
  int next_key(bool& first, std::string_view& key) { return next_key(first, key, {}); }
  // The same, trying first whether the key is `likely`: given as the key's
  // bytes and its closing quote, such a key needing no escape is passed
  // without scanning, and `key` then views `likely`.
  int next_key(bool& first, std::string_view& key, std::string_view likely);
  bool end_array();
  bool end_object();
  // After the top value: only white space may follow.
  bool end_of_text();

  // Fails with "invalid type: {what comes next}, expected {expected}",
  // reading a scalar to describe it.
  bool invalid_type(std::string_view expected);

 private:
  // Skips white space; the next byte, or -1 at the end.
  int skip_whitespace();
  void skip_plain_bytes(bool& high_bytes);
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex_escape(std::uint32_t& out);
  bool ignore_value_carefully();
  bool ignore_string();
  bool ignore_escape();
  bool ignore_number();
  bool parse_array(Value& out, bool keep_order);
  bool parse_object(Value& out, bool keep_order);
  int next_byte() { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : -1; }

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  std::string scratch_;
  std::string message_;
  std::size_t error_index_ = 0;
  bool failed_ = false;
  bool positioned_ = false;
};

enum class TreeSetting : std::uint8_t {
  argument,  // a command's arguments: objects in key order
  content,   // members kept by a tagged union, in the order they were read
};

class TreeReader {
 public:
  explicit TreeReader(TreeSetting setting) : setting_(setting) {}

  TreeSetting setting() const { return setting_; }
  bool fail(std::string message);
  bool invalid_type(const Value& got, std::string_view expected);
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  TreeSetting setting_;
  std::string message_;
  bool failed_ = false;
};

}  // namespace tarvik::json
