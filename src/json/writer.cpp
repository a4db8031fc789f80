#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/format.h"
#include "json/value.h"

namespace tarvik::json {

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(enclosing_.size() * 2, ' ');
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  enclosing_.push_back(place_);
  place_ = Place::first;
}

void Writer::close(char bracket) {
  const bool had_element = place_ != Place::first;
  place_ = enclosing_.back();
  enclosing_.pop_back();
  if (pretty_ && had_element) newline_indent();
  out_.push_back(bracket);
}

void Writer::key(std::string_view k) {
  before_key();
  append_quoted(out_, k);
  out_.append(pretty_ ? ": " : ":");
}

std::string Writer::take() {
  // A few KiB to spare are not worth the copy.
  constexpr std::size_t kept_spare = 4096;
  if (out_.capacity() > 2 * out_.size() + kept_spare) out_.shrink_to_fit();
  return std::move(out_);
}

void Writer::integer(std::int64_t n) {
  before_value();
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::floating(double d) {
  before_value();
  if (std::isfinite(d))
    append_json_double(out_, d);
  else
    out_.append("null");
}

void Writer::single_float(float f) {
  before_value();
  if (std::isfinite(f))
    append_json_float(out_, f);
  else
    out_.append("null");
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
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
      for (const auto& [k, member] : v.as_object()) {
        key(k);
        value(member);
      }
      end_object();
      break;
  }
}

}  // namespace tarvik::json
