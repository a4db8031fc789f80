/*
 * Appends JSON tokens to a buffer kept longer than the text, with used_ marking where the text
 * ends. Each value first passes through before_value, which writes the comma and line break that
 * place_ calls for. open saves place_ on enclosing_ and close restores it, so begin and end calls
 * must pair up, and inside an object each value must follow a key.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/format.h"
#include "json/value.h"

namespace tarvik::json {

// The room is made a step at a time: resizing fills it with zeros, and a
// step is still in the cache when it is written over. Past the capacity
// the string doubles as usual.
void Writer::grow(std::size_t n) {
  constexpr std::size_t step = 16 << 10;
  std::size_t size = out_.size() + step;
  // While the write fits the capacity, the new size is held to it so that resize does not
  // reallocate. The max below covers a write longer than one step.
  if (used_ + n <= out_.capacity()) size = std::min(size, out_.capacity());
  out_.resize(std::max(size, used_ + n));
}

void Writer::put_quoted(std::string_view text) {
  const std::size_t n = text.size();
  char* const at = room(n + 2);
  at[0] = '"';
  if (copy_if_unescaped(at + 1, text)) {
    at[n + 1] = '"';
    used_ += n + 2;
    return;
  }
  // Only the opening quote is counted, so the loop writes over whatever follows it. For a"b it
  // puts a, then the escape, and the b goes out after the loop.
  ++used_;
  std::size_t clean_from = 0;
  for (std::size_t i = find_escaped_byte(text); i < n; i = find_escaped_byte(text, clean_from)) {
    put(text.data() + clean_from, i - clean_from);
    used_ += write_escape(room(6), static_cast<unsigned char>(text[i]));
    clean_from = i + 1;
  }
  put(text.data() + clean_from, n - clean_from);
  put('"');
}

void Writer::newline_indent() {
  const std::size_t indent = enclosing_.size() * 2;
  char* const at = room(indent + 1);
  at[0] = '\n';
  std::memset(at + 1, ' ', indent);
  used_ += indent + 1;
}

void Writer::open(char bracket) {
  before_value();
  put(bracket);
  // before_value has already moved place_ on, so this saves the place after the container: later
  // when nested, top when outermost.
  enclosing_.push_back(place_);
  place_ = Place::first;
}

void Writer::close(char bracket) {
  const bool had_element = place_ != Place::first;
  place_ = enclosing_.back();
  enclosing_.pop_back();
  // enclosing_ is already popped, so the bracket sits one level left of the elements.
  if (pretty_ && had_element) newline_indent();
  put(bracket);
}

void Writer::key(std::string_view k) {
  before_key();
  put_quoted(k);
  if (pretty_)
    put(": ", 2);
  else
    put(':');
}

std::string Writer::take() {
  out_.resize(used_);
  used_ = 0;
  // A few KiB to spare are not worth the copy.
  constexpr std::size_t kept_spare = 4096;
  // A text of 10,000 bytes may keep a capacity of up to 24,096.
  if (out_.capacity() > 2 * out_.size() + kept_spare) out_.shrink_to_fit();
  return std::move(out_);
}

void Writer::integer(std::int64_t n) {
  before_value();
  constexpr std::size_t longest = 20;  // "-9223372036854775808"
  // Taken only after before_value, whose comma may make the buffer grow and move.
  char* const at = room(longest);
  used_ += static_cast<std::size_t>(std::to_chars(at, at + longest, n).ptr - at);
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  constexpr std::size_t longest = 20;  // "18446744073709551615"
  char* const at = room(longest);
  used_ += static_cast<std::size_t>(std::to_chars(at, at + longest, n).ptr - at);
}

void Writer::floating(double d) {
  before_value();
  if (!std::isfinite(d)) return put("null", 4);
  number_.clear();
  append_json_double(number_, d);
  put(number_.data(), number_.size());
}

void Writer::single_float(float f) {
  before_value();
  if (!std::isfinite(f)) return put("null", 4);
  number_.clear();
  // Widened to double, 0.1f would need the digits 0.10000000149011612.
  append_json_float(number_, f);
  put(number_.data(), number_.size());
}

void Writer::string(std::string_view s) {
  before_value();
  put_quoted(s);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.as_bool()); break;
    case Kind::negative_integer: integer(v.as_negative()); break;
    case Kind::unsigned_integer: unsigned_integer(v.as_unsigned()); break;
    case Kind::floating: floating(v.as_double()); break;
    case Kind::string: string(v.as_string()); break;
    case Kind::array:
      begin_array();
      for (const Value& element : v.as_array()) value(element);
      end_array();
      break;
    case Kind::object:
      begin_object();
      // Members go out in the order held, so a value from Value::ordered keeps its repeats.
      for (const auto& [k, member] : v.as_object()) {
        key(k);
        value(member);
      }
      end_object();
      break;
  }
}

}  // namespace tarvik::json
