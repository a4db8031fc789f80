#include "json/own_form.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "json/format.h"
#include "json/record.h"

namespace tarvik::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run a string holds as it is, for reader and writer alike:
// a quote, a backslash or a control character.
bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Moves past the run of plain bytes at s.at, sixteen at a time where the
// text leaves room; notes whether one is outside ASCII.
[[gnu::always_inline]] inline void skip_plain(OwnFormScan& s, bool& high_bytes) {
  const char* at = s.at;
#if defined(__SSE2__)
  while (s.end - at >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned stops = string_stops(chunk);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (stops != 0) {
      const int plain = std::countr_zero(stops);
      high_bytes |= (high & ((1U << plain) - 1)) != 0;
      s.at = at + plain;
      return;
    }
    high_bytes |= high != 0;
    at += 16;
  }
#endif
  for (; at != s.end && !is_string_stop(static_cast<unsigned char>(*at)); ++at) high_bytes |= (*at & 0x80) != 0;
  s.at = at;
}

// The escape at s.at (its backslash): the one the writer writes for the
// byte it stands for. Others (`\/`, `\u00e9`, a surrogate pair) read as
// bytes the writer writes as they are.
bool own_form_escape(OwnFormScan& s) {
  if (s.end - s.at < 2) return false;
  switch (s.at[1]) {
    // The writer's own two-byte escapes.
    case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': s.at += 2; return true;
    case 'u': break;
    default: return false;
  }
  if (s.end - s.at < 6 || s.at[2] != '0' || s.at[3] != '0') return false;
  const int high = hex_value(s.at[4]);
  const int low = hex_value(s.at[5]);
  if (high < 0 || low < 0 || high * 16 + low >= 0x20) return false;
  char written[6];
  const std::size_t length = write_escape(written, static_cast<unsigned char>(high * 16 + low));
  if (length != 6 || std::memcmp(s.at, written, length) != 0) return false;
  s.at += length;
  return true;
}

// Past the key at `at` when it is that of the field at `next` or of one
// after fields that may be absent: that field's index, else the count.
[[gnu::always_inline]] inline std::size_t take_key(const char*& at, const char* end, const OwnFormPlan& plan,
                                                   std::size_t next) {
  for (; next < plan.fields.size(); ++next) {
    const std::string_view key = plan.fields[next].written_key;
    if (static_cast<std::size_t>(end - at) >= key.size() && same_bytes(at, key)) {
      at += key.size();
      return next;
    }
    if (!plan.fields[next].may_be_absent) break;
  }
  return plan.fields.size();
}

// Past `c` when it stands at `at`.
[[gnu::always_inline]] inline bool take_char(const char*& at, const char* end, char c) {
  if (at == end || *at != c) return false;
  ++at;
  return true;
}

bool all_absent(const OwnFormPlan& plan, std::size_t from) {
  for (; from < plan.fields.size(); ++from)
    if (!plan.fields[from].may_be_absent) return false;
  return true;
}

// A raw value's plain case, surely one the reader reads: compact, its
// strings without a \u escape, its numbers integers of at most eighteen
// digits. "No" sends the value to the reader's own check.
bool plain_value(OwnFormScan& s);

bool is_short_escape(char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    default: return false;
  }
}

bool plain_string(OwnFormScan& s) {
  if (take_short_string(s)) return true;
  if (!s.take('"')) return false;
  const char* const start = s.at;
  bool high_bytes = false;
  for (;;) {
    skip_plain(s, high_bytes);
    if (s.at == s.end) return false;
    if (*s.at == '"') break;
    if (*s.at != '\\' || s.end - s.at < 2 || !is_short_escape(s.at[1])) return false;
    s.at += 2;
  }
  if (high_bytes && !is_valid_utf8(std::string_view(start, static_cast<std::size_t>(s.at - start)))) return false;
  ++s.at;
  return true;
}

bool plain_number(OwnFormScan& s) {
  const char* const digits = s.at + (s.at != s.end && *s.at == '-' ? 1 : 0);
  const char* digits_end = nullptr;
  constexpr std::ptrdiff_t max_digits = 18;  // within every integer the reader reads
  return own_form_integer_digits(s, digits_end) && digits_end - digits <= max_digits;
}

bool plain_array(OwnFormScan& s) {
  if (!s.take('[') || !s.enter()) return false;
  bool ok = s.take(']');
  while (!ok && plain_value(s)) {
    ok = s.take(']');
    if (!ok && !s.take(',')) break;
  }
  s.leave();
  return ok;
}

bool plain_object(OwnFormScan& s) {
  if (!s.take('{') || !s.enter()) return false;
  bool ok = s.take('}');
  while (!ok && plain_string(s) && s.take(':') && plain_value(s)) {
    ok = s.take('}');
    if (!ok && !s.take(',')) break;
  }
  s.leave();
  return ok;
}

bool plain_value(OwnFormScan& s) {
  if (s.at == s.end) return false;
  switch (*s.at) {
    case '"': return plain_string(s);
    case '{': return plain_object(s);
    case '[': return plain_array(s);
    case 't': return s.take("true");
    case 'f': return s.take("false");
    case 'n': return s.take("null");
    default: return plain_number(s);
  }
}

// A span of a list: its elements from `start` on, up to `stop` (the comma
// the next span starts after), or for the last span its closing bracket.
struct alignas(64) ListSpan {  // a cache line each: spans are written from several threads
  const char* start = nullptr;
  const char* stop = nullptr;  // none for the last span
  const char* after_list = nullptr;  // past the closing bracket, found by the last span
  bool held = false;
};

// Elements the walk alone would meet there: each followed by a comma, the
// last at `stop` or by the bracket.
bool check_list_span(OwnFormScan s, bool (*element)(OwnFormScan&), ListSpan& span) {
  s.at = span.start;
  for (;;) {
    s.space();
    if (!element(s)) return false;
    s.space();
    if (span.stop == nullptr && s.take(']')) {
      span.after_list = s.at;
      return true;
    }
    if (s.at == span.stop) return true;
    if (span.stop != nullptr && s.at > span.stop) return false;
    if (!s.take(',')) return false;
  }
}

// More spans than threads: whoever comes free takes the next, so a thread
// that starts late or runs slowly holds nobody up for long.
constexpr std::size_t max_list_spans = 64;

// The comma of the first "},{" at or after `from`, where a span may start.
const char* object_boundary(const char* from, const char* end) {
  const std::string_view rest(from, static_cast<std::size_t>(end - from));
  const std::size_t found = rest.find("},{");
  return found == std::string_view::npos ? nullptr : from + found + 1;
}

// The same where white space may stand around the comma.
const char* spaced_object_boundary(const char* from, const char* end) {
  for (const char* open = from; (open = static_cast<const char*>(std::memchr(open, '{', end - open))) != nullptr;
       ++open) {
    const char* at = open;
    while (at != from && is_json_space(at[-1])) --at;
    if (at == from || at[-1] != ',') continue;
    const char* const comma = at - 1;
    for (at = comma; at != from && is_json_space(at[-1]);) --at;
    if (at != from && at[-1] == '}') return comma;
  }
  return nullptr;
}

}  // namespace

bool own_form_list_in_spans(OwnFormScan& s, bool (*element)(OwnFormScan&)) {
  // The list's own length is unknown before the walk: what is left of the
  // text stands for it.
  const std::ptrdiff_t length = s.end - s.at;
  const std::ptrdiff_t min_span = std::max<std::ptrdiff_t>(s.spans->min_span_bytes, 1);
  const auto wanted = static_cast<std::ptrdiff_t>(std::min<std::size_t>(max_list_spans, length / min_span));
  if (wanted < 2) return false;
  std::array<ListSpan, max_list_spans> spans;
  spans[0].start = s.at;
  std::size_t count = 1;
  for (; static_cast<std::ptrdiff_t>(count) < wanted; ++count) {
    const char* const near = s.at + length * static_cast<std::ptrdiff_t>(count) / wanted;
    const char* const boundary =
        s.drops == nullptr ? object_boundary(near, s.end) : spaced_object_boundary(near, s.end);
    if (boundary == nullptr || boundary <= spans[count - 1].start) break;
    spans[count - 1].stop = boundary;
    spans[count].start = boundary + 1;
  }
  if (count < 2) return false;
  OwnFormScan alone = s;
  alone.spans = nullptr;
  // Each span's drops apart, joined in order once all hold.
  std::array<OwnFormDrops, max_list_spans> drops;
  std::atomic<bool> failed = false;  // the rest need not be checked
  s.spans->run(count, [&](std::size_t i) {
    OwnFormScan mine = alone;
    if (mine.drops != nullptr) mine.drops = &drops[i];
    spans[i].held = !failed.load(std::memory_order_relaxed) && check_list_span(mine, element, spans[i]);
    if (!spans[i].held) failed.store(true, std::memory_order_relaxed);
  });
  if (!std::all_of(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(count),
                   [](const ListSpan& span) { return span.held; }))
    return false;
  if (s.drops != nullptr) {
    for (std::size_t i = 0; i < count; ++i)
      s.drops->segments.push_back({spans[i].start, std::move(drops[i].segments.front().ranges)});
    s.drops->segments.push_back({spans[count - 1].after_list, {}});
  }
  s.at = spans[count - 1].after_list;
  return true;
}

ListSpansAhead::ListSpansAhead(ListElementCheck element, std::size_t text_bytes, std::ptrdiff_t span_bytes)
    : element_(element),
      span_bytes_(std::max<std::ptrdiff_t>(span_bytes, 1)),
      // Cuts stand at least span_bytes apart.
      capacity_(text_bytes / static_cast<std::size_t>(span_bytes_) + 1),
      spans_(std::make_unique<Span[]>(capacity_)) {}

std::size_t ListSpansAhead::cut(std::string_view so_far) {
  if (base_ == nullptr) base_ = so_far.data();
  if (base_ != so_far.data() || text_end_ != nullptr) return count_;
  const char* const end = so_far.data() + so_far.size();
  while (count_ < capacity_ && searched_ < so_far.size()) {
    const char* const cut = object_boundary(base_ + searched_, end);
    if (cut == nullptr) {
      // A "},{" may straddle this end and the next bytes.
      searched_ = std::max(searched_, so_far.size() - std::min<std::size_t>(so_far.size(), 2));
      break;
    }
    if (last_cut_ != nullptr) spans_[count_++] = {.start = last_cut_ + 1, .stop = cut, .end = end};
    last_cut_ = cut;
    searched_ = static_cast<std::size_t>(cut - base_) + static_cast<std::size_t>(span_bytes_);
  }
  return count_;
}

void ListSpansAhead::check(std::size_t i) {
  Span& span = spans_[i];
  ListSpan one{.start = span.start, .stop = span.stop};
  span.held = check_list_span(OwnFormScan{span.start, span.end, member_list_depth}, element_, one);
}

void ListSpansAhead::done(std::string_view whole) {
  if (base_ == whole.data()) text_end_ = whole.data() + whole.size();
}

void skip_checked_ahead(OwnFormScan& s, ListElementCheck element) {
  const ListSpansAhead* const ahead = s.spans->ahead;
  // The spans ahead are checked for the own form alone.
  if (ahead == nullptr || s.drops != nullptr || ahead->element() != element || ahead->text_end() != s.end ||
      s.remaining_depth < member_list_depth)
    return;
  const auto* next = std::upper_bound(ahead->begin(), ahead->end(), s.at, [](const char* at, const auto& span) {
    return at < span.start;
  });
  if (next == ahead->end()) return;
  // The walk's own stretch must end at the comma the span starts after.
  OwnFormScan alone = s;
  alone.spans = nullptr;
  ListSpan first{.start = s.at, .stop = next->start - 1};
  if (!check_list_span(alone, element, first)) return;
  const char* comma = first.stop;
  for (; next != ahead->end() && next->held && next->start == comma + 1; ++next) comma = next->stop;
  s.at = comma + 1;
}

bool own_form_string(OwnFormScan& s) {
  const char* const start = s.at;
  bool high_bytes = false;
  for (;;) {
    skip_plain(s, high_bytes);
    if (s.at == s.end) return false;
    if (*s.at == '"') {
      // The escapes the writer writes stand for ASCII bytes, which neither
      // end nor continue a sequence: the raw bytes are valid when the read
      // text is.
      if (high_bytes && !is_valid_utf8(std::string_view(start, static_cast<std::size_t>(s.at - start)))) return false;
      ++s.at;
      return true;
    }
    if (*s.at != '\\' || !own_form_escape(s)) return false;
  }
}

bool own_form_integer_digits(OwnFormScan& s, const char*& digits_end) {
  const char* at = s.at;
  if (at != s.end && *at == '-') ++at;
  if (at == s.end || !is_digit(*at)) return false;
  // "0" alone; "-0" reads as 0, written without its sign.
  if (*at == '0') {
    if (at != s.at) return false;
    ++at;
  } else {
    while (at != s.end && is_digit(*at)) ++at;
  }
  if (at != s.end && (is_digit(*at) || *at == '.' || *at == 'e' || *at == 'E')) return false;
  digits_end = at;
  s.at = at;
  return true;
}

bool own_form_raw_value(OwnFormScan& s) {
  // White space before the value is not written.
  if (s.at == s.end || *s.at == ' ' || *s.at == '\n' || *s.at == '\t' || *s.at == '\r') return false;
  OwnFormScan plain = s;
  if (plain_value(plain)) {
    s = plain;
    return true;
  }
  TextReader r(std::string_view(s.at, static_cast<std::size_t>(s.end - s.at)), s.remaining_depth);
  if (!check_value(r)) return false;
  s.at += r.position();
  return true;
}

OwnFormPlan make_own_form_plan(const RecordSchema& schema, const RecordPlan& plan) {
  OwnFormPlan own;
  own.checked = !plan.exact_only;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field& f = schema.fields[i];
    const MemberWrite& m = plan.members[i];
    // A written key that the reader gives another field (or none, as a
    // record read in another spelling does) is never its own form.
    const bool key_reads_field = schema.find(f.key) == static_cast<int>(i);
    const bool checked = m.omitted == nullptr && key_reads_field;
    const bool text = f.ops == &FieldOpsOf<std::string>::ops ||
                      (f.ops == &FieldOpsOf<std::optional<std::string>>::ops && m.none_left_out);
    own.fields.push_back({m.written_key, checked ? f.ops->own_form : nullptr, checked && text, m.none_left_out,
                          checked && m.none_left_out && f.ops->is_none != nullptr,
                          f.presence != Presence::required && !plan.absent[i], m.initial});
  }
  return own;
}

bool own_form_record(OwnFormScan& s, const OwnFormPlan& plan) {
  if (!s.take('{') || !s.enter()) return false;
  const std::size_t count = plan.fields.size();
  // The walk's position, kept in a register: every step waits on the last
  // one's, and one through memory would add a store and a load to each. It
  // goes back to s only around the calls that take s.
  const char* at = s.at;
  const char* const end = s.end;
  OwnFormDrops* const drops = s.drops;
  const auto call = [&](auto check) {
    s.at = at;
    const bool held = check();
    at = s.at;
    return held;
  };
  const auto space = [&] {
    if (drops != nullptr) at = drop_space(at, end, *drops);
  };
  std::size_t next = 0;  // the fields before it are given or left out
  // With drops: whether a member before is kept, and the last comma.
  bool kept_one = false;
  const char* comma = nullptr;
  space();
  bool ok = take_char(at, end, '}');
  while (!ok) {
    const char* const member = at;
    const std::size_t given = take_key(at, end, plan, next);
    if (given == count) break;
    const OwnFormField& f = plan.fields[given];
    next = given + 1;
    space();
    // A none given as null, which the writer leaves out.
    const bool dropped = drops != nullptr && f.null_dropped && at != end && *at == 'n';
    if (dropped) {
      if (static_cast<std::size_t>(end - at) < 4 || !same_bytes(at, "null")) break;
      at += 4;
    } else if (f.text) {
      if (!take_short_string(at, end) && !call([&] { return s.take('"') && own_form_string(s); })) break;
    } else if (f.check == nullptr || !call([&] { return f.check(s, f); })) {
      break;
    }
    space();
    // A member after a kept one goes with the comma before it, a first
    // one with the comma after it.
    if (dropped && kept_one) drops->drop(comma, at);
    ok = take_char(at, end, '}');
    if (!ok && !take_char(at, end, ',')) break;
    if (dropped && !kept_one) drops->drop(member, ok ? at - 1 : at);
    kept_one |= !dropped;
    comma = at - 1;
    if (!ok) space();
  }
  s.at = at;
  s.leave();
  return ok && all_absent(plan, next);
}

namespace {

// The bytes of [start, end) but the ranges, moved down to start; answers
// how many are kept.
std::size_t leave_out_in_place(char* start, char* end, const std::vector<OwnFormDrops::Range>& ranges) {
  char* written = start;
  const char* kept_from = start;
  for (const auto& [from, to] : ranges) {
    const auto kept = static_cast<std::size_t>(from - kept_from);
    std::memmove(written, kept_from, kept);
    written += kept;
    kept_from = to;
  }
  const auto kept = static_cast<std::size_t>(end - kept_from);
  std::memmove(written, kept_from, kept);
  return static_cast<std::size_t>(written + kept - start);
}

}  // namespace

void leave_out_drops(std::string& text, std::size_t length, const OwnFormDrops& drops, const OwnFormSpans* spans) {
  char* const data = text.data();
  const std::vector<OwnFormDrops::Segment>& segments = drops.segments;
  const auto start_of = [&](std::size_t i) {
    if (i == segments.size()) return data + length;
    return i == 0 ? data : data + (segments[i].start - text.data());
  };
  std::vector<std::size_t> kept(segments.size());
  const auto leave_out = [&](std::size_t i) {
    kept[i] = leave_out_in_place(start_of(i), start_of(i + 1), segments[i].ranges);
  };
  if (spans != nullptr && segments.size() > 2)
    spans->run(segments.size(), leave_out);
  else
    for (std::size_t i = 0; i < segments.size(); ++i) leave_out(i);
  // Each segment's kept bytes now stand at its start: one after the other.
  std::size_t written = kept[0];
  for (std::size_t i = 1; i < segments.size(); ++i) {
    std::memmove(data + written, start_of(i), kept[i]);
    written += kept[i];
  }
  text.resize(written);
}

std::string without_drops(std::string_view text, std::size_t length, const OwnFormDrops& drops) {
  std::string kept;
  kept.reserve(length);
  const char* kept_from = text.data();
  for (const OwnFormDrops::Segment& segment : drops.segments)
    for (const auto& [from, to] : segment.ranges) {
      kept.append(kept_from, from);
      kept_from = to;
    }
  kept.append(kept_from, text.data() + length);
  return kept;
}

}  // namespace tarvik::json
