#pragma once
// How one type is transcoded: read from JSON text and written again as
// compact JSON in one pass, without the value being made where that can be
// avoided (json/transcode.h has the entry point).
//
// A transcoder either writes exactly what Codec<T>::write would write for
// the value Codec<T>::read reads, or gives up (returns false) at any point,
// with a part of the text written; the caller then reads and writes the
// whole text exactly instead. Failures are never reported here: giving up
// is always safe, so only what the one pass accepts must match.
//
// Every transcoder starts from the value Codec<T>::read would read into (its
// `initial`): a value-initialized T for list elements, optionals and the
// top, the member of a default-made record for fields. It points at a value
// that stays unchanged while the program runs.

#include <atomic>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec.h"
#include "json/enumeration.h"
#include "json/format.h"

namespace tarvik::json {

struct RecordSchema;

// The compact text written. While it is the input itself so far (compact
// input whose keys, texts and numbers are as the writer writes them), only
// how much of the input it matches is counted; the first byte that differs
// copies that much out and the rest is written.
class TranscodeOutput {
 public:
  TranscodeOutput(std::string_view input, std::size_t expected_size)
      : input_(input), expected_size_(expected_size) {}

  void append(std::string_view bytes) {
    if (copying_) {
      text_.append(bytes);
    } else if (bytes.size() <= input_.size() - matched_ && same_bytes(input_.data() + matched_, bytes)) {
      matched_ += bytes.size();
    } else {
      start_copying();
      text_.append(bytes);
    }
  }
  void push(char c) {
    if (copying_) {
      text_.push_back(c);
    } else if (matched_ < input_.size() && input_[matched_] == c) {
      ++matched_;
    } else {
      start_copying();
      text_.push_back(c);
    }
  }
  // Bytes that stand in the input, written as they stand there.
  void append_input(std::string_view bytes) {
    if (!copying_ && bytes.data() == input_.data() + matched_)
      matched_ += bytes.size();
    else
      append(bytes);
  }
  void integer(std::int64_t n) { append_number(n); }
  void unsigned_integer(std::uint64_t n) { append_number(n); }
  // As Writer::floating and Writer::single_float write them.
  void floating(double d);
  void single_float(float f);
  void quoted(std::string_view text);

  // Whether the text written is a prefix of the input: its first matched() bytes.
  bool copying() const { return copying_; }
  std::size_t matched() const { return matched_; }
  std::string take() {
    if (!copying_) return std::string(input_.substr(0, matched_));
    return std::move(text_);
  }

 private:
  template <class N>
  void append_number(N n) {
    char buffer[24];
    append(std::string_view(buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, n).ptr - buffer)));
  }
  void start_copying();

  std::string_view input_;
  std::size_t expected_size_;
  std::size_t matched_ = 0;
  bool copying_ = false;
  std::string text_;
  std::string scratch_;
};

// The text being read and the text being written.
struct Transcoding {
  Transcoding(std::string_view text, std::size_t expected_size) : reader(text), output(text, expected_size), input(text) {}

  // Whether a string read views the input itself, so that it held no escape
  // (and so nothing the writer escapes: a quote, a backslash or a control
  // character would have ended it, started an escape or failed).
  bool views_input(std::string_view text) const {
    return std::less_equal<const char*>()(input.data(), text.data()) &&
           std::less_equal<const char*>()(text.data() + text.size(), input.data() + input.size());
  }

  TextReader reader;
  TranscodeOutput output;
  std::string_view input;
};

// A value-initialized T, made once: where reading a T starts from.
template <class T>
const T& value_initialized() {
  static const T instance{};
  return instance;
}

template <class T>
void write_value(TranscodeOutput& out, const T& value) {
  Writer w(Style::compact);
  Codec<T>::write(w, value);
  out.append(w.text());
}

// Read into a copy of `initial` as Codec<T> reads, and written: exact for
// every type.
template <class T>
bool transcode_exactly(Transcoding& t, const void* initial) {
  T value = *static_cast<const T*>(initial);
  if (!Codec<T>::read(t.reader, value)) return false;
  write_value(t.output, value);
  return true;
}

template <class T, class Enable = void>
struct Transcode {
  static bool run(Transcoding& t, const void* initial) { return transcode_exactly<T>(t, initial); }
};

// Texts: no string is made; one without escapes is copied as it came.
template <>
struct Transcode<std::string> {
  static bool run(Transcoding& t, const void*) {
    if (t.reader.peek_whitespace() != '"') return false;
    t.reader.eat();
    std::string_view text;
    if (!t.reader.parse_string(text)) return false;
    if (t.views_input(text))
      t.output.append_input(std::string_view(text.data() - 1, text.size() + 2));
    else
      t.output.quoted(text);
    return true;
  }
};

// Checks the value that comes next as parse_value does (syntax, depth,
// UTF-8, number range) without making it.
bool check_value(TextReader& r);

template <>
struct Transcode<RawValue> {
  static bool run(Transcoding& t, const void*) {
    t.reader.peek_whitespace();
    const std::size_t start = t.reader.position();
    if (!check_value(t.reader)) return false;
    t.output.append_input(t.input.substr(start, t.reader.position() - start));
    return true;
  }
};

template <>
struct Transcode<bool> {
  static bool run(Transcoding& t, const void*) {
    bool value = false;
    if (!Codec<bool>::read(t.reader, value)) return false;
    t.output.append(value ? "true" : "false");
    return true;
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Transcode<T> {
  static bool run(Transcoding& t, const void*) {
    T value{};
    if (!Codec<T>::read(t.reader, value)) return false;
    if constexpr (std::is_signed_v<T>)
      t.output.integer(value);
    else
      t.output.unsigned_integer(value);
    return true;
  }
};

template <class T>
  requires(std::is_same_v<T, double> || std::is_same_v<T, float>)
struct Transcode<T> {
  static bool run(Transcoding& t, const void*) {
    T value{};
    if (!Codec<T>::read(t.reader, value)) return false;
    if constexpr (std::is_same_v<T, double>)
      t.output.floating(value);
    else
      t.output.single_float(value);
    return true;
  }
};

template <class E>
  requires(Enumeration<E> && Codec<E>::reads_by_names)
struct Transcode<E> {
  static bool run(Transcoding& t, const void*) {
    static const std::vector<std::string> literals = quoted_names(EnumNames<E>::names);
    int index = 0;
    if (!read_enum_index(t.reader, EnumNames<E>::names, index)) return false;
    t.output.append(literals[static_cast<std::size_t>(index)]);
    return true;
  }
};

template <class O>
  requires IsOptional<O>::value
struct Transcode<O> {
  static bool run(Transcoding& t, const void*) {
    using T = typename O::value_type;
    if (t.reader.peek_whitespace() == 'n') {
      t.reader.eat();
      if (!t.reader.parse_ident("ull")) return false;
      t.output.append("null");
      return true;
    }
    return Transcode<T>::run(t, &value_initialized<T>());
  }
};

// Lists: element by element. A list read into one that holds elements
// already (a member's own default) appends to them: read exactly.
template <class T>
struct Transcode<std::vector<T>> {
  static bool run(Transcoding& t, const void* initial) {
    if (!static_cast<const std::vector<T>*>(initial)->empty()) return transcode_exactly<std::vector<T>>(t, initial);
    TextReader& r = t.reader;
    if (r.peek_whitespace() != '[' || !r.enter()) return false;
    r.eat();
    t.output.push('[');
    bool first = true;
    bool later = false;  // an element was written
    for (int step; (step = r.next_element(first)) != 0;) {
      if (step < 0) return false;
      if (later) t.output.push(',');
      later = true;
      if (!Transcode<T>::run(t, &value_initialized<T>())) return false;
    }
    r.leave();
    t.output.push(']');
    return r.end_array();
  }
};

// ---- records ----------------------------------------------------------------

// How a record writes one of its fields.
struct MemberWrite {
  std::string_view written_key;  // `"key":`
  bool (*omitted)(const void*);  // Field::omitted
  bool none_left_out;            // an absent optional is not written
  const void* initial;           // the member of a default-made record
};

// A record's fields as the transcoder walks them.
struct RecordPlan {
  const RecordSchema* schema = nullptr;
  // A record that flattens another is read exactly, as a whole.
  bool exact_only = false;
  std::vector<MemberWrite> members;
  // What a default-made record writes for each field that is not required:
  // its value's text, or none when the field is left out.
  std::vector<std::optional<std::string>> absent;
};

RecordPlan make_record_plan(const RecordSchema& schema, const void* default_made);
// The object that comes next (its '{' not yet consumed), key by key; gives up
// on a key out of declared order or repeated, on an unknown key the record
// refuses and on a required field missing.
bool transcode_record(Transcoding& t, const RecordPlan& plan);

// Writes the separator before a member other than the first, and its key.
class MemberKeys {
 public:
  void write(TranscodeOutput& out, std::string_view written_key) {
    if (!first_) out.push(',');
    first_ = false;
    out.append(written_key);
  }

 private:
  bool first_ = true;
};

// One field: its key and value, or nothing when the record leaves it out.
template <class T>
bool transcode_member(Transcoding& t, MemberKeys& keys, const MemberWrite& m) {
  if (m.omitted != nullptr) {
    // Whether it is written depends on the value: the value is made.
    T value = *static_cast<const T*>(m.initial);
    if (!Codec<T>::read(t.reader, value)) return false;
    if (m.omitted(&value)) return true;
    if constexpr (IsOptional<T>::value)
      if (m.none_left_out && !value) return true;
    keys.write(t.output, m.written_key);
    write_value(t.output, value);
    return true;
  }
  if constexpr (IsOptional<T>::value) {
    if (m.none_left_out) {
      if (t.reader.peek_whitespace() == 'n') {
        t.reader.eat();
        return t.reader.parse_ident("ull");
      }
      using Inner = typename T::value_type;
      keys.write(t.output, m.written_key);
      return Transcode<Inner>::run(t, &value_initialized<Inner>());
    }
  }
  keys.write(t.output, m.written_key);
  return Transcode<T>::run(t, m.initial);
}

template <class R>
concept SchemaRecord = requires {
  { Codec<R>::reads_by_schema } -> std::convertible_to<bool>;
};

template <SchemaRecord R>
struct Transcode<R> {
  static bool run(Transcoding& t, const void* initial) {
    const RecordPlan& walk = plan();
    if (walk.exact_only || !starts_default_made(initial) || t.reader.peek_whitespace() != '{')
      return transcode_exactly<R>(t, initial);
    return transcode_record(t, walk);
  }

  static const RecordPlan& plan() {
    static const RecordPlan instance = make_record_plan(Codec<R>::schema(), &value_initialized<R>());
    return instance;
  }
  // Whether reading into `initial` is reading into a default-made record,
  // whose absent fields the plan knows; the last such member seen is kept.
  static bool starts_default_made(const void* initial) {
    if (initial == &value_initialized<R>()) return true;
    if constexpr (std::equality_comparable<R>) {
      static std::atomic<const void*> known{nullptr};
      if (known.load(std::memory_order_relaxed) == initial) return true;
      if (!(*static_cast<const R*>(initial) == value_initialized<R>())) return false;
      known.store(initial, std::memory_order_relaxed);
      return true;
    }
    return false;
  }
};

}  // namespace tarvik::json
