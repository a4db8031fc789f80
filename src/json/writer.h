#pragma once
// Builds JSON text: compact (no spaces or line breaks) or pretty (two-space
// indent, ": " after keys, one element per line, [] and {} when empty).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/huge_pages.h"

namespace tarvik::json {

class Value;

enum class Style { compact, pretty };

// The size of the text that one kind of write produced last: the next such
// write reserves its buffer from it and so does not copy as it grows.
class SizeHint {
 public:
  // A little more than the last size, for a text that grew a little.
  std::size_t expected() const {
    const std::size_t last = last_.load(std::memory_order_relaxed);
    return last + last / 8;
  }
  void note(std::size_t size) { last_.store(size, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> last_{0};
};

class Writer {
 public:
  explicit Writer(Style style = Style::compact, std::size_t expected_size = 0) : Writer(style, {}, expected_size) {}
  // Writes into `buffer`, emptied first and its capacity kept: a caller that
  // writes large texts again and again reuses one buffer, rather than having
  // the kernel map and clear fresh pages for each.
  Writer(Style style, std::string buffer, std::size_t expected_size)
      : out_(std::move(buffer)), pretty_(style == Style::pretty) {
    out_.clear();
    if (out_.capacity() >= expected_size) return;
    out_.reserve(expected_size);
    advise_huge_pages(out_.data(), out_.capacity());
  }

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
  // A key given as the quoted key and its colon, `"name":`, quoted once
  // where a record is declared rather than on every write.
  void quoted_key(std::string_view quoted_and_colon) {
    before_key();
    out_.append(quoted_and_colon);
    if (pretty_) out_.push_back(' ');
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The text so far; moving it out keeps its whole buffer.
  std::string& text() { return out_; }
  // The text; one that filled less than half of a buffer reserved from a
  // larger write is copied into one of its size.
  std::string take();

 private:
  // Where the next value goes: at the top, first or after another element
  // in a container, or after a key.
  enum class Place : std::uint8_t { top, first, later, after_key };

  // Places the separator before an array element; object members get theirs
  // from the key.
  void before_value() {
    switch (place_) {
      case Place::top: return;
      case Place::after_key: place_ = Place::later; return;
      case Place::later: out_.push_back(','); break;
      case Place::first: place_ = Place::later; break;
    }
    if (pretty_) newline_indent();
  }
  void before_key() {
    if (place_ == Place::later) out_.push_back(',');
    place_ = Place::after_key;
    if (pretty_) newline_indent();
  }
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  std::string out_;
  bool pretty_;
  Place place_ = Place::top;
  // The places to return to, one for each open container.
  std::vector<Place> enclosing_;
};

}  // namespace tarvik::json
