#pragma once
// Transcoding: JSON text read as one T and written again as compact JSON,
// without the T being made.
//
//   auto answer = json::transcode<NotificationListResponse>(body);
//
// gives exactly the bytes of json::to_string(*json::from_text<T>(text)), or
// exactly its error. A text that is already its own compact form, as the
// control plane sends its bodies, is only checked (json/own_form.h) and
// given back; so is one that is its own form but for white space between
// tokens and null members of optionals that a none leaves out, given back
// without them (json::own_form_but_drops). Otherwise texts, numbers, flags, enumerations, raw values,
// optionals, lists and records whose keys come in declared order (unknown
// ones skipped) are read and written in one pass, texts without escapes
// copied as they came; a field absent from the text is written as a
// default-made record writes it. While what is written is the text itself
// (compact, in declared order, nothing absent), nothing is copied until the
// end. Other cases within the pass (a record in array form or one that
// flattens another, fields left out by their value, maps, unions, free
// values) are read into their value and written. Keys out of order or given
// twice, and any failure, end the pass: the whole text is then read and
// written the exact way, so that an error, with its line and column, is the
// reader's own.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "json/own_form.h"
#include "json/transcode_ops.h"

namespace tarvik::json {

namespace transcode_detail {

template <class T>
bool one_pass(Transcoding& t) {
  return Transcode<T>::run(t, &value_initialized<T>()) && t.reader.end_of_text();
}

template <class T>
std::size_t expected_size(std::string_view text) {
  return std::max(text.size() + text.size() / 16, size_hint<T, Style::compact>().expected());
}

template <class T>
Result<std::string> decoded_and_encoded(std::string_view text) {
  auto read = from_text<T>(text);
  if (!read) return std::move(read).error();
  return to_string(*read);
}

}  // namespace transcode_detail

// The one pass alone: none where it gave up.
template <class T>
std::optional<std::string> transcode_in_one_pass(std::string_view text) {
  Transcoding t(text, transcode_detail::expected_size<T>(text));
  if (!transcode_detail::one_pass<T>(t)) return std::nullopt;
  std::string written = t.output.take();
  size_hint<T, Style::compact>().note(written.size());
  return written;
}

template <class T>
Result<std::string> transcode(std::string_view text) {
  if (const auto own = own_compact_form<T>(text)) return std::string(text.substr(0, *own));
  if (OwnFormDrops drops; const auto own = own_form_but_drops<T>(text, drops)) return without_drops(text, *own, drops);
  if (auto written = transcode_in_one_pass<T>(text)) return std::move(*written);
  return transcode_detail::decoded_and_encoded<T>(text);
}

// The same for a text given up by the caller: when it is its own compact
// form (white space after it aside), it is answered in its own buffer. With
// `spans`, the check of its first list of records may be shared out
// (own_compact_form).
template <class T>
Result<std::string> transcode_reusing(std::string text, const OwnFormSpans* spans = nullptr) {
  if (const auto own = own_compact_form<T>(text, spans)) {
    text.resize(*own);
    return text;
  }
  if (OwnFormDrops drops; const auto own = own_form_but_drops<T>(text, drops, spans)) {
    leave_out_drops(text, *own, drops, spans);
    return text;
  }
  {
    Transcoding t(text, transcode_detail::expected_size<T>(text));
    if (transcode_detail::one_pass<T>(t)) {
      if (t.output.copying()) return t.output.take();
      text.resize(t.output.matched());
      return text;
    }
  }
  return transcode_detail::decoded_and_encoded<T>(text);
}

}  // namespace tarvik::json
