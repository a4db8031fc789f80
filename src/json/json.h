#pragma once
// The JSON codec: reading JSON text and parsed values into the system's
// types, and writing them back. Our own, because callers and stored files rely
// on its exact failure texts and positions. `parse` gives a Value (object keys
// sorted); `to_string` writes compact JSON, `to_string_pretty` two-space
// indented; nesting is limited to 127 levels ("recursion limit exceeded").
// Error texts quote received strings with controls, separators, private use
// and format characters (ICU's general category Cf) escaped as `\u{...}`.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "json/tagged_union.h"
#include "json/value.h"

namespace tarvik::json {

// One JSON value; only white space may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end_of_text()) return r.error();
  return out;
}

inline Result<Value> parse(std::string_view text) { return from_text<Value>(text); }

// Reads a list into `out`, which is emptied first but keeps its buffer, so
// that a caller reading long lists again and again (a large listing,
// refreshed) fills the same memory instead of fresh pages each time. On
// failure `out` is left empty.
template <class T>
Status from_text_into(std::string_view text, std::vector<T>& out) {
  out.clear();
  TextReader r(text);
  if (Codec<std::vector<T>>::read(r, out) && r.end_of_text()) return ok();
  out.clear();
  return r.error();
}

// Reads an already parsed value, such as a command argument; failures carry
// no position.
template <class T>
Result<T> from_value(const Value& v) {
  TreeReader t(TreeSetting::argument);
  T out{};
  if (!Codec<T>::read(t, v, out)) return make_error(t.message());
  return out;
}

// The text's buffer is reserved from the size that the last text of the
// same type and style came to.
template <class T, Style style>
SizeHint& size_hint() {
  static SizeHint hint;
  return hint;
}

template <class T, Style style>
std::string write_sized(const T& value) {
  SizeHint& hint = size_hint<T, style>();
  Writer w(style, hint.expected());
  Codec<T>::write(w, value);
  hint.note(w.text().size());
  return w.take();
}

template <class T>
std::string to_string(const T& value) {
  return write_sized<T, Style::compact>(value);
}

template <class T>
std::string to_string_pretty(const T& value) {
  return write_sized<T, Style::pretty>(value);
}

// Writes compact text into `out`, replacing what it held and keeping its
// buffer (see Writer): for a caller that writes large texts again and again.
template <class T>
void to_string_into(std::string& out, const T& value) {
  SizeHint& hint = size_hint<T, Style::compact>();
  Writer w(Style::compact, std::move(out), hint.expected());
  Codec<T>::write(w, value);
  hint.note(w.text().size());
  out = std::move(w.text());
}

// Reads one argument of a command from its argument object (camelCase
// keys). An optional argument that is absent or null is none.
template <class T>
Result<T> read_command_argument(const Value& arguments, std::string_view command, std::string_view key) {
  const Value* given = arguments.find(key);
  if (given == nullptr) {
    if constexpr (IsOptional<T>::value) return T{};
    return make_error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                  command, command, key));
  }
  TreeReader t(TreeSetting::argument);
  T out{};
  if (!Codec<T>::read(t, *given, out))
    return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, t.message()));
  return out;
}

}  // namespace tarvik::json
