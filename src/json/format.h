#pragma once
// Text forms of numbers and strings used by the writers and by error texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::json {

class Value;

// The shortest digits that read back to the same double, JSON style:
// "1.0", "0.1", "1e20", "1.5e-7", "-0.0". Not for NaN or infinities.
void append_json_double(std::string& out, double value);

// The same for a 32-bit float, with the digits of the float itself ("0.2"
// for 0.2f) and the float's layout: plain digits up to 13 before the point
// ("9999999000000.0", then "1e13"), "0.000001" down to 1e-6, then the
// exponent form ("9.999999e-7"). Not for NaN or infinities.
void append_json_float(std::string& out, float value);

// The same digits written out in full, without exponent and without a
// fraction for whole numbers ("1", "100000000000000000000", "0.00000015"),
// as error texts show a floating point value.
std::string display_double(double value);

// The index of the first byte of `text` from `from` on that a JSON string
// literal escapes ('"', '\\' or U+0000 to U+001F), or text.size() if none
// does; sixteen or eight bytes at a time.
std::size_t find_escaped_byte(std::string_view text, std::size_t from = 0);

// Copies the n bytes of `text` to `to` and tells whether none of them is
// one that a string literal escapes; sixteen at a time, a short text in
// words, never reading past its end. When one is, what was copied is
// garbage to be written over.
bool copy_if_unescaped(char* to, std::string_view text);

// Writes the escape of a byte that a string literal escapes ('"', '\\' or
// U+0000 to U+001F) at `to`; gives its length, at most six.
std::size_t write_escape(char* to, unsigned char c);

// A JSON string literal: only '"', '\\' and U+0000 to U+001F are escaped.
void append_quoted(std::string& out, std::string_view text);

// The received text as error texts quote it: in double quotes, with quotes,
// backslashes and unprintable characters escaped.
std::string quote_for_message(std::string_view text);

// What error texts call a received value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

}  // namespace tarvik::json
