#pragma once
// Builds JSON text: compact (no spaces or line breaks) or pretty (two-space
// indent, ": " after keys, one element per line, [] and {} when empty).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // Writes into `buffer`, its text replaced and its capacity kept: a caller that
  // writes large texts again and again reuses one buffer, rather than having
  // the kernel map and clear fresh pages for each.
  Writer(Style style, std::string buffer, std::size_t expected_size)
      : out_(std::move(buffer)), pretty_(style == Style::pretty) {
    // The bytes the buffer holds are room to write over (see room()), so
    // a text as long as the last one needs no room made for it.
    if (out_.capacity() >= expected_size) return;
    out_.clear();
    out_.reserve(expected_size);
    advise_huge_pages(out_.data(), out_.capacity());
  }

  void null() { before_value(); put("null", 4); }
  void boolean(bool b) {
    before_value();
    if (b)
      put("true", 4);
    else
      put("false", 5);
  }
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
    put(json.data(), json.size());
  }

  void begin_object() { open('{'); }
  void key(std::string_view k);
  // A key given as the quoted key and its colon, `"name":`, quoted once
  // where a record is declared rather than on every write.
  void quoted_key(std::string_view quoted_and_colon) {
    before_key();
    put(quoted_and_colon.data(), quoted_and_colon.size());
    if (pretty_) put(' ');
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The text so far; moving it out keeps its whole buffer.
  std::string& text() {
    out_.resize(used_);
    return out_;
  }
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
      case Place::later: put(','); break;
      case Place::first: place_ = Place::later; break;
    }
    if (pretty_) newline_indent();
  }
  void before_key() {
    if (place_ == Place::later) put(',');
    place_ = Place::after_key;
    if (pretty_) newline_indent();
  }
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  // The text is written straight into out_'s bytes: out_ is kept longer
  // than the text, [0, used_) written and the rest room to write into, so
  // that a short write is a copy and a length, not a call into the string.
  // Slack past what a write asks for lets short copies move whole words.
  static constexpr std::size_t slack = 16;
  char* room(std::size_t n) {
    if (out_.size() - used_ < n + slack) grow(n + slack);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(const char* bytes, std::size_t n) {
    copy_bytes(room(n), bytes, n);
    used_ += n;
  }
  // Up to sixteen bytes in two overlapping loads and stores, as keys,
  // names and numbers mostly are; longer ones by memcpy.
  static void copy_bytes(char* to, const char* from, std::size_t n) {
    const auto overlapping = [&](auto word) {
      decltype(word) head, tail;
      std::memcpy(&head, from, sizeof head);
      std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
      std::memcpy(to, &head, sizeof head);
      std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    };
    if (n >= 8 && n <= 16) {
      overlapping(std::uint64_t{});
    } else if (n >= 4 && n < 8) {
      overlapping(std::uint32_t{});
    } else if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  void put_quoted(std::string_view text);

  std::string out_;
  std::size_t used_ = 0;
  // A double's digits, formatted before they are copied in.
  std::string number_;
  bool pretty_;
  Place place_ = Place::top;
  // The places to return to, one for each open container.
  std::vector<Place> enclosing_;
};

}  // namespace tarvik::json
