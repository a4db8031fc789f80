#pragma once
// Whether a text is already its own compact form as one T: whether
// json::to_string(*json::from_text<T>(text)) would succeed and give the text
// itself (white space after it aside). The control plane sends its bodies
// so, and then transcoding has only to check them: this walks the text once
// without a reader or a writer, matching each key against the key written
// and each value against what the writer writes for it, and answers the
// length of the value.
//
// It answers "no" wherever it is not sure, and answering "no" is always
// safe: the caller then transcodes the text the full way (json/transcode.h),
// which gives the same bytes or the reader's own error. So only its "yes"
// must be exact. Types it does not know (floating point numbers, maps,
// unions, free values, records that flatten another or are read from
// another spelling of their keys) answer "no".

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/enumeration.h"
#include "json/string_bytes.h"
#include "json/transcode_ops.h"

namespace tarvik::json {

struct OwnFormScan;
class ListSpansAhead;

// The bytes of a text that its own compact form leaves out, in the text's
// order: white space between tokens, and the members given as null of
// optionals that a none leaves out, each with a comma beside it. A walk
// given drops takes a text that is its own form once they are left out.
// They come in segments of the text, one for each span of a list checked
// side by side, so that each may be left out side by side too.
struct OwnFormDrops {
  using Range = std::pair<const char*, const char*>;  // [from, to)
  struct Segment {
    const char* start;  // none for the text's start; up to the next segment's start
    std::vector<Range> ranges;  // apart and in order
  };
  std::vector<Segment> segments{Segment{nullptr, {}}};

  // Drops [from, to), which may take in (or join) the ranges dropped last
  // in the last segment.
  void drop(const char* from, const char* to) {
    std::vector<Range>& ranges = segments.back().ranges;
    while (!ranges.empty() && ranges.back().first >= from) {
      to = std::max(to, ranges.back().second);
      ranges.pop_back();
    }
    if (!ranges.empty() && ranges.back().second >= from)
      ranges.back().second = std::max(ranges.back().second, to);
    else
      ranges.emplace_back(from, to);
  }
};

inline bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Past the white space at `at`, dropped.
[[gnu::always_inline]] inline const char* drop_space(const char* at, const char* end, OwnFormDrops& drops) {
  if (at == end || !is_json_space(*at)) return at;
  const char* const from = at;
  while (++at != end && is_json_space(*at)) {
  }
  drops.drop(from, at);
  return at;
}

// The check of one element of a list, its type's own.
using ListElementCheck = bool (*)(OwnFormScan&);

// How a long list may be checked in spans side by side: `run` calls span(0)
// to span(count - 1), some beside the caller, and returns once every one has
// returned (the caller's threads: this layer has none).
struct OwnFormSpans {
  std::function<void(std::size_t count, const std::function<void(std::size_t)>& span)> run;
  // A span is worth its hand-over from this length of text on.
  std::ptrdiff_t min_span_bytes = 16 * 1024;
  // Spans of the text checked before the walk (ListSpansAhead), if any.
  const ListSpansAhead* ahead = nullptr;
};

// Where the walk stands in the text, and how many more arrays and objects
// may open before the reader's own recursion limit fails.
struct OwnFormScan {
  const char* at;
  const char* end;
  int remaining_depth = 128;
  // When set, the first list of records met is checked in spans side by
  // side, if long enough (own_form_list_in_spans).
  const OwnFormSpans* spans = nullptr;
  // When set, white space between tokens and null members of optionals a
  // none leaves out are taken, and noted here as left out.
  OwnFormDrops* drops = nullptr;

  // Past white space, when drops are taken.
  void space() {
    if (drops != nullptr) at = drop_space(at, end, *drops);
  }
  bool take(char c) {
    if (at == end || *at != c) return false;
    ++at;
    return true;
  }
  bool take(std::string_view bytes) {
    if (static_cast<std::size_t>(end - at) < bytes.size() || !same_bytes(at, bytes)) return false;
    at += bytes.size();
    return true;
  }
  // As TextReader::enter and leave count nesting.
  bool enter() { return --remaining_depth != 0; }
  void leave() { ++remaining_depth; }
};

// A string from its opening quote on: its bytes as the writer writes the
// text the reader reads from them (no escape but those the writer writes,
// each as it writes it; valid UTF-8).
bool own_form_string(OwnFormScan& s);
// An integer as the writer writes it: no sign but a leading '-' (not
// before 0), no leading zero, no fraction or exponent; its digits in
// [at, digits_end).
bool own_form_integer_digits(OwnFormScan& s, const char*& digits_end);
// Any value, checked as the reader checks a raw value (syntax, depth, UTF-8,
// number range), from its first byte on.
bool own_form_raw_value(OwnFormScan& s);

// The length of the string at s.at, its quotes included, as far as its
// first quote after the opening one (so short of one that holds an escaped
// quote); 0 when none stands there.
inline std::size_t own_form_quoted_length(const OwnFormScan& s) {
  if (s.at == s.end || *s.at != '"') return 0;
#if defined(__SSE2__)
  if (s.end - s.at >= 17) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.at + 1));
    if (const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))));
        quotes != 0)
      return static_cast<std::size_t>(std::countr_zero(quotes)) + 2;
  }
#endif
  const void* const quote = std::memchr(s.at + 1, '"', static_cast<std::size_t>(s.end - s.at - 1));
  return quote == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(quote) - s.at) + 1;
}

template <class T, class Enable = void>
struct OwnForm {
  static bool check(OwnFormScan&, const void*) { return false; }
};

// Most strings are short, ASCII and without escapes: a look at the
// sixteen bytes after the opening quote at `at`, or at the sixteen after
// those, finds their closing one. False when it does not; nothing is taken
// then. On a position of its own, not an OwnFormScan's, so that a caller's
// loop can keep it in a register.
[[gnu::always_inline]] inline bool take_short_string(const char*& at, const char* end) {
#if defined(__SSE2__)
  if (at == end || *at != '"') return false;
  for (std::ptrdiff_t from = 1; from <= 17 && end - at >= from + 16; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from));
    // Where the string ends comes from the quotes alone, the walk's next
    // step waiting on it; the stops (quotes among them) and bytes outside
    // ASCII before it are checked beside.
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))));
    const unsigned others = string_stops(chunk) | static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if ((others & ((quotes & (0U - quotes)) - 1)) != 0) return false;
    if (quotes == 0) continue;
    at += from + 1 + std::countr_zero(quotes);
    return true;
  }
#endif
  return false;
}

inline bool take_short_string(OwnFormScan& s) { return take_short_string(s.at, s.end); }

inline bool own_form_text(OwnFormScan& s) { return take_short_string(s) || (s.take('"') && own_form_string(s)); }

template <>
struct OwnForm<std::string> {
  static bool check(OwnFormScan& s, const void*) { return own_form_text(s); }
};

template <>
struct OwnForm<RawValue> {
  static bool check(OwnFormScan& s, const void*) { return own_form_raw_value(s); }
};

template <>
struct OwnForm<bool> {
  static bool check(OwnFormScan& s, const void*) { return s.take("true") || s.take("false"); }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct OwnForm<T> {
  static bool check(OwnFormScan& s, const void*) {
    const char* const start = s.at;
    const char* digits_end = nullptr;
    if (!own_form_integer_digits(s, digits_end)) return false;
    T value{};
    // In range for T: the reader reads it and the writer gives these digits.
    const auto [end, error] = std::from_chars(start, digits_end, value);
    return error == std::errc() && end == digits_end;
  }
};

template <class E>
  requires(Enumeration<E> && Codec<E>::reads_by_names)
struct OwnForm<E> {
  static bool check(OwnFormScan& s, const void*) {
    static const std::vector<std::string> literals = quoted_names(EnumNames<E>::names);
    const std::size_t length = own_form_quoted_length(s);
    for (const std::string& literal : literals)
      if (literal.size() == length && same_bytes(s.at, literal)) {
        s.at += length;
        return true;
      }
    return false;
  }
};

template <class O>
  requires IsOptional<O>::value
struct OwnForm<O> {
  static bool check(OwnFormScan& s, const void*) {
    using T = typename O::value_type;
    return s.take("null") || OwnForm<T>::check(s, &value_initialized<T>());
  }
};

// The elements of a list from s.at, its first, to past its closing bracket,
// checked in up to 64 spans side by side: each span but the first starts
// after a comma between two objects, and holds when its elements end just
// there where the next span starts. False when the text is too short to
// share or a span did not hold (a boundary inside a string, or a text that
// is not its own form); s is unchanged then and the list is walked alone.
bool own_form_list_in_spans(OwnFormScan& s, bool (*element)(OwnFormScan&));

template <class T>
bool own_form_element(OwnFormScan& s) {
  return OwnForm<T>::check(s, &value_initialized<T>());
}

// The own-form check of one element of T when T is a list of records,
// optional or not; none otherwise.
template <class T>
struct RecordListElement {
  static constexpr bool is_list = false;
  static constexpr ListElementCheck check = nullptr;
};
template <SchemaRecord E>
struct RecordListElement<std::vector<E>> {
  static constexpr bool is_list = true;
  static constexpr ListElementCheck check = &own_form_element<E>;
};
template <SchemaRecord E>
struct RecordListElement<std::optional<std::vector<E>>> : RecordListElement<std::vector<E>> {};

// The remaining depth the elements of a list have when it is a member of
// the text's outermost object, as a page's list is.
inline constexpr int member_list_depth = 126;

// Spans of a list of records checked while its text arrives, before the
// walk: cut after a "},{" about every `span_bytes`, each span the elements
// from one cut to the next, checked as `element` does, with the remaining
// depth of a member list. Where the cuts fall is a guess: the walk uses a
// span only once it has itself come to the span's start as an element's
// (skip_checked_ahead), so a cut inside a string, or spans of another list,
// lose only the time their check took.
class ListSpansAhead {
 public:
  ListSpansAhead(ListElementCheck element, std::size_t text_bytes, std::ptrdiff_t span_bytes);

  // From the thread the text arrives on: the spans the text so far allows
  // are cut, and how many there are is returned. The text stays where it
  // is; a text that moved is cut no more.
  std::size_t cut(std::string_view so_far);
  // Checks span i, on any thread: once each, none after done().
  void check(std::size_t i);
  // The text has arrived whole, every span cut has been checked, and the
  // walk may use them on this text.
  void done(std::string_view whole);

  // For the walk (skip_checked_ahead).
  struct alignas(64) Span {  // a cache line each: spans are checked on several threads
    const char* start = nullptr;  // an element's first byte, if the cut is right
    const char* stop = nullptr;   // the comma the next span starts after
    const char* end = nullptr;    // the end of the text when it was cut
    bool held = false;
  };
  ListElementCheck element() const { return element_; }
  const Span* begin() const { return spans_.get(); }
  const Span* end() const { return spans_.get() + count_; }
  const char* text_end() const { return text_end_; }

 private:
  // Read by every check.
  ListElementCheck element_;
  std::ptrdiff_t span_bytes_;
  std::size_t capacity_;
  std::unique_ptr<Span[]> spans_;
  // Written by each cut, on a cache line apart from what the checks read.
  alignas(64) std::size_t count_ = 0;
  const char* base_ = nullptr;
  std::size_t searched_ = 0;        // offset from which the next cut is looked for
  const char* last_cut_ = nullptr;  // the comma of the last cut
  const char* text_end_ = nullptr;  // set by done()
};

// Moves s.at past the elements of the list at s.at (its first element's
// start) that the spans checked ahead hold, to the start of the first
// element left: none when they are not for this text, this element or this
// depth, or when the walk's own first stretch does not end where they begin.
void skip_checked_ahead(OwnFormScan& s, ListElementCheck element);

// A list read into one that holds elements already appends to them: "no".
template <class T>
struct OwnForm<std::vector<T>> {
  static bool check(OwnFormScan& s, const void* initial) {
    if (!static_cast<const std::vector<T>*>(initial)->empty() || !s.take('[') || !s.enter()) return false;
    s.space();
    bool ok = s.take(']');
    if constexpr (SchemaRecord<T>) {
      if (!ok && s.spans != nullptr) {
        skip_checked_ahead(s, &own_form_element<T>);
        ok = own_form_list_in_spans(s, &own_form_element<T>);
        s.spans = nullptr;  // only the first list of records is shared: a page's long one
      }
    }
    if (!ok) {
      do {
        s.space();
        if (!OwnForm<T>::check(s, &value_initialized<T>())) break;
        s.space();
        ok = s.take(']');
      } while (!ok && s.take(','));
    }
    s.leave();
    return ok;
  }
};

// ---- records ----------------------------------------------------------------

// One field of a record as the walk meets it.
struct OwnFormField {
  std::string_view written_key;  // `"key":`
  // The field's value as it stands: null for a field whose writing depends
  // on its value or whose written key reads another field.
  bool (*check)(OwnFormScan&, const OwnFormField&);
  // A text, or an optional one left out when none, as most fields are:
  // checked in the record's own loop, without the call.
  bool text;
  bool none_left_out;  // an absent optional is not written: null is not its form
  bool null_dropped;   // an optional whose null may be dropped (OwnFormDrops)
  // Whether a text without the field is its own form: the field may be
  // absent and a default-made record leaves it out.
  bool may_be_absent;
  const void* initial;  // the member of a default-made record
};

struct OwnFormPlan {
  bool checked = false;  // false for a record that flattens another
  std::vector<OwnFormField> fields;
};

OwnFormPlan make_own_form_plan(const RecordSchema& schema, const RecordPlan& plan);
// The object that comes next: its keys those written, in declared order,
// every field left out one that may be absent.
bool own_form_record(OwnFormScan& s, const OwnFormPlan& plan);

template <SchemaRecord R>
struct OwnForm<R> {
  static bool check(OwnFormScan& s, const void* initial) {
    static const OwnFormPlan plan = make_own_form_plan(Codec<R>::schema(), Transcode<R>::plan());
    return plan.checked && Transcode<R>::starts_default_made(initial) && own_form_record(s, plan);
  }
};

template <class T>
bool own_form_member(OwnFormScan& s, const OwnFormField& f) {
  if constexpr (IsOptional<T>::value) {
    if (f.none_left_out) {
      // What starts as null reads as none, which is left out.
      if (s.at != s.end && *s.at == 'n') return false;
      using Inner = typename T::value_type;
      return OwnForm<Inner>::check(s, &value_initialized<Inner>());
    }
  }
  return OwnForm<T>::check(s, f.initial);
}

// The answer for a whole text: the length of its value when it is its own
// compact form, white space after it aside. With `spans`, its first list of
// records may be checked in spans side by side.
template <class T>
std::optional<std::size_t> own_compact_form(std::string_view text, const OwnFormSpans* spans = nullptr) {
  OwnFormScan s{text.data(), text.data() + text.size()};
  s.spans = spans;
  if (!OwnForm<T>::check(s, &value_initialized<T>())) return std::nullopt;
  const auto length = static_cast<std::size_t>(s.at - text.data());
  for (const char c : text.substr(length))
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return std::nullopt;
  return length;
}

// The same for a text that is its own compact form once `drops` are left
// out (OwnFormDrops): the length of its value, drops within it included.
// `drops` is filled as the walk goes, and meaningful only on an answer.
template <class T>
std::optional<std::size_t> own_form_but_drops(std::string_view text, OwnFormDrops& drops,
                                              const OwnFormSpans* spans = nullptr) {
  OwnFormScan s{text.data(), text.data() + text.size()};
  s.spans = spans;
  s.drops = &drops;
  s.space();
  if (!OwnForm<T>::check(s, &value_initialized<T>())) return std::nullopt;
  const auto length = static_cast<std::size_t>(s.at - text.data());
  for (const char c : text.substr(length))
    if (!is_json_space(c)) return std::nullopt;
  return length;
}

// text[0, length) without the drops in it, in place; with `spans`, the
// segments side by side.
void leave_out_drops(std::string& text, std::size_t length, const OwnFormDrops& drops,
                     const OwnFormSpans* spans = nullptr);
// The same, copied out of `text`.
std::string without_drops(std::string_view text, std::size_t length, const OwnFormDrops& drops);

}  // namespace tarvik::json
