#pragma once
// A memory command's answer: the control plane's JSON value of any kind,
// held as a free value (object members in byte order of their keys, a
// repeated key keeping its last value) and written so for the front end.
//
// A success without a body is null: the control plane has done the work, and
// a failure would have the front end retry a promotion, correction or
// reflection that carries no request id, doing it twice. Any other text
// that is not one JSON value still fails, white space alone included.

#include "json/codec.h"

namespace tarvik::desktop::console::memory {

struct MemoryReply {
  json::Value value;

  bool operator==(const MemoryReply&) const = default;
};

}  // namespace tarvik::desktop::console::memory

template <>
struct tarvik::json::Codec<tarvik::desktop::console::memory::MemoryReply> {
  using MemoryReply = tarvik::desktop::console::memory::MemoryReply;
  static bool read(TextReader& r, MemoryReply& out) {
    if (r.peek() < 0) return true;  // an empty text, before any white space
    return r.parse_value(out.value);
  }
  static bool read(TreeReader& t, const Value& v, MemoryReply& out) { return Codec<Value>::read(t, v, out.value); }
  static void write(Writer& w, const MemoryReply& reply) { w.value(reply.value); }
};
