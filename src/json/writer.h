#pragma once
// Builds JSON text: compact (no spaces or line breaks) or pretty (two-space
// indent, ": " after keys, one element per line, [] and {} when empty).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::json {

class Value;

enum class Style { compact, pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : pretty_(style == Style::pretty) {}

  void null() { before_value(); out_.append("null"); }
  void boolean(bool b) { before_value(); out_.append(b ? "true" : "false"); }
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  // Non-finite values are written as null.
  void floating(double d);
  // A 32-bit float in its own shortest form; non-finite ones as null.
  void single_float(float f);
  void string(std::string_view s);
  void value(const Value& v);
  // One value given as JSON text, written as it is.
  void raw(std::string_view json) {
    before_value();
    out_.append(json);
  }

  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  std::string out_;
  bool pretty_;
  // One entry per open container: whether it has an element yet.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

}  // namespace tarvik::json
