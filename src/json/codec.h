#pragma once
// Codec<T>: how one C++ type is read from JSON text, read from a parsed
// value and written. Provided here for texts, booleans, integers of every
// width, doubles, free values, optionals (std::optional and HeapOptional
// alike), lists and maps with text keys;
// records, enumerations and tagged unions get theirs from record.h,
// enumeration.h and tagged_union.h.
//
// Every reader reads into a default-constructed target and returns false
// on failure, the reader holding the failure.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/heap_optional.h"
#include "json/list_builder.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tarvik::json {

template <class T, class Enable = void>
struct Codec;

// The types that hold a value_type or none, read, written, transcoded and
// checked alike everywhere: every optional path keys on this alone.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<HeapOptional<T>> : std::true_type {};

// ---- text -------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static bool read(TextReader& r, std::string& out) {
    const int c = r.peek_whitespace();
    if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
    if (c != '"') return r.invalid_type("a string");
    r.eat();
    std::string_view text;
    if (!r.parse_string(text)) return false;
    out = std::string(text);  // made at its size at once, rather than grown from the empty one
    return true;
  }
  static bool read(TreeReader& t, const Value& v, std::string& out) {
    if (!v.is_string()) return t.invalid_type(v, "a string");
    out = v.as_string();
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// ---- booleans ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(TextReader& r, bool& out) {
    const int c = r.peek_whitespace();
    if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
    if (c != 't' && c != 'f') return r.invalid_type("a boolean");
    r.eat();
    out = c == 't';
    return r.parse_ident(out ? "rue" : "alse") || r.fix_position();
  }
  static bool read(TreeReader& t, const Value& v, bool& out) {
    if (!v.is_bool()) return t.invalid_type(v, "a boolean");
    out = v.as_bool();
    return true;
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

// ---- numbers ----------------------------------------------------------------

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Whether a number fits T; the failure text otherwise.
template <class T>
std::optional<std::string> integer_mismatch(const ParsedNumber& n, T& out) {
  constexpr std::string_view expected = integer_name<T>();
  switch (n.kind) {
    case ParsedNumber::Kind::unsigned_integer:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(n.u);
        return std::nullopt;
      }
      return invalid_value_message(n.describe(), expected);
    case ParsedNumber::Kind::negative_integer:
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(n.i);
          return std::nullopt;
        }
      }
      return invalid_value_message(n.describe(), expected);
    case ParsedNumber::Kind::floating: break;
  }
  return invalid_type_message(n.describe(), expected);
}

inline std::optional<ParsedNumber> number_of(const Value& v) {
  switch (v.kind()) {
    case Kind::unsigned_integer: return ParsedNumber{ParsedNumber::Kind::unsigned_integer, v.as_unsigned(), 0, 0};
    case Kind::negative_integer: return ParsedNumber{ParsedNumber::Kind::negative_integer, 0, v.as_negative(), 0};
    case Kind::floating: return ParsedNumber{ParsedNumber::Kind::floating, 0, 0, v.as_double()};
    default: return std::nullopt;
  }
}

// Reads the number that comes next, or fails with "invalid type".
inline bool read_number(TextReader& r, ParsedNumber& n, std::string_view expected) {
  const int c = r.peek_whitespace();
  if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
  if (c == '-') {
    r.eat();
    return r.parse_number(false, n) || r.fix_position();
  }
  if (c >= '0' && c <= '9') return r.parse_number(true, n) || r.fix_position();
  return r.invalid_type(expected);
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static bool read(TextReader& r, T& out) {
    ParsedNumber n{};
    if (!read_number(r, n, integer_name<T>())) return false;
    if (auto mismatch = integer_mismatch(n, out)) return r.fail(std::move(*mismatch)) || r.fix_position();
    return true;
  }
  static bool read(TreeReader& t, const Value& v, T& out) {
    const auto n = number_of(v);
    if (!n) return t.invalid_type(v, integer_name<T>());
    if (auto mismatch = integer_mismatch(*n, out)) return t.fail(std::move(*mismatch));
    return true;
  }
  static void write(Writer& w, T n) {
    if constexpr (std::is_signed_v<T>)
      w.integer(n);
    else
      w.unsigned_integer(n);
  }
};

inline double to_double(const ParsedNumber& n) {
  switch (n.kind) {
    case ParsedNumber::Kind::unsigned_integer: return static_cast<double>(n.u);
    case ParsedNumber::Kind::negative_integer: return static_cast<double>(n.i);
    case ParsedNumber::Kind::floating: break;
  }
  return n.d;
}

template <>
struct Codec<double> {
  static bool read(TextReader& r, double& out) {
    ParsedNumber n{};
    if (!read_number(r, n, "f64")) return false;
    out = to_double(n);
    return true;
  }
  static bool read(TreeReader& t, const Value& v, double& out) {
    const auto n = number_of(v);
    if (!n) return t.invalid_type(v, "f64");
    out = to_double(*n);
    return true;
  }
  static void write(Writer& w, double d) { w.floating(d); }
};

// 32-bit floats are read as a double and narrowed, and written with the
// shortest digits that read back as the same float (0.2f as 0.2, not
// 0.20000000298023224).
template <>
struct Codec<float> {
  static bool read(TextReader& r, float& out) {
    ParsedNumber n{};
    if (!read_number(r, n, "f32")) return false;
    out = static_cast<float>(to_double(n));
    return true;
  }
  static bool read(TreeReader& t, const Value& v, float& out) {
    const auto n = number_of(v);
    if (!n) return t.invalid_type(v, "f32");
    out = static_cast<float>(to_double(*n));
    return true;
  }
  static void write(Writer& w, float f) { w.single_float(f); }
};

// ---- free values ------------------------------------------------------------

template <>
struct Codec<Value> {
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read(TreeReader& t, const Value& v, Value& out) {
    out = v;
    if (t.setting() == TreeSetting::content) out.normalize();
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// A value kept as the text it was read from, white space inside it included,
// and written back byte for byte: a number keeps its digits (1.10 stays
// 1.10, 12345678901234567890 is no double) and a string its escapes. One read
// from a parsed value holds that value's compact text.
struct RawValue {
  std::string text;

  bool operator==(const RawValue&) const = default;
};

template <>
struct Codec<RawValue> {
  static bool read(TextReader& r, RawValue& out) {
    std::string_view text;
    if (!r.raw_value(text)) return false;
    out.text.assign(text);
    return true;
  }
  static bool read(TreeReader&, const Value& v, RawValue& out) {
    Writer w(Style::compact);
    w.value(v);
    out.text = w.take();
    return true;
  }
  static void write(Writer& w, const RawValue& raw) { w.raw(raw.text); }
};

// ---- optionals: absent or null is none ----------------------------------------

template <class O>
  requires IsOptional<O>::value
struct Codec<O> {
  using T = typename O::value_type;
  static bool read(TextReader& r, O& out) {
    if (r.peek_whitespace() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    return Codec<T>::read(r, out.emplace());
  }
  static bool read(TreeReader& t, const Value& v, O& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(t, v, out.emplace());
  }
  static void write(Writer& w, const O& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.null();
  }
};

// ---- lists ------------------------------------------------------------------

template <class T>
struct Codec<std::vector<T>> {
  static bool read(TextReader& r, std::vector<T>& out) {
    const int c = r.peek_whitespace();
    if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
    if (c != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    ListBuilder<T> elements(out);
    for (int step; ok && (step = r.next_element(first)) != 0;) ok = step > 0 && Codec<T>::read(r, elements.next());
    elements.finish();
    r.leave();
    const bool closed = r.end_array();
    return (ok && closed) || r.fix_position();
  }
  static bool read(TreeReader& t, const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return t.invalid_type(v, "a sequence");
    out.reserve(v.as_array().size());
    for (const Value& element : v.as_array())
      if (!Codec<T>::read(t, element, out.emplace_back())) return false;
    return true;
  }
  static void write(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The next element's texts are loaded while this one is written.
      if constexpr (requires(const T& element) { Codec<T>::prefetch(element); })
        if (i + 1 < list.size()) Codec<T>::prefetch(list[i + 1]);
      Codec<T>::write(w, list[i]);
    }
    w.end_array();
  }
};

// ---- maps with text keys, in key order; a repeated key keeps its last value --

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(TextReader& r, std::map<std::string, T>& out) {
    const int c = r.peek_whitespace();
    if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
    if (c != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    std::string_view key;
    for (int step; ok && (step = r.next_key(first, key)) != 0;) {
      ok = step > 0;
      if (!ok) break;
      std::string owned_key(key);
      T value{};
      ok = r.parse_colon() && Codec<T>::read(r, value);
      if (ok) out.insert_or_assign(std::move(owned_key), std::move(value));
    }
    r.leave();
    const bool closed = r.end_object();
    return (ok && closed) || r.fix_position();
  }
  static bool read(TreeReader& t, const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return t.invalid_type(v, "a map");
    for (const auto& [key, member] : v.as_object()) {
      T value{};
      if (!Codec<T>::read(t, member, value)) return false;
      out.insert_or_assign(key, std::move(value));
    }
    return true;
  }
  static void write(Writer& w, const std::map<std::string, T>& map) {
    w.begin_object();
    for (const auto& [key, value] : map) {
      w.key(key);
      Codec<T>::write(w, value);
    }
    w.end_object();
  }
};

}  // namespace tarvik::json
