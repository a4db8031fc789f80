// Decoders for simdjson On Demand. On Demand's SIMD kernel is chosen when
// its header is compiled, so this file is built for the host CPU on its
// own, while the codec and the other libraries keep the project's flags.

#include "on_demand.h"

#include <string>
#include <string_view>

#include <simdjson.h>

// The # operator does not expand its argument, so the second macro passes it through once more:
// for a kernel named haswell the text is "haswell", where a single step would give the name of the
// macro passed in.
#define TARVIK_BENCH_STRINGIFY(x) #x
#define TARVIK_BENCH_NAME(x) TARVIK_BENCH_STRINGIFY(x)

namespace tarvik::bench {

namespace {

namespace od = simdjson::ondemand;

// These conversions from On Demand results throw simdjson_error when the value has another type,
// and nothing here catches it, so a mismatch ends the whole read. The text is copied because the
// view points into the parser's buffer, which the next document reuses.
void simd_read(od::value v, std::string& out) { out.assign(std::string_view(v.get_string())); }
void simd_read(od::value v, bool& out) { out = v.get_bool(); }
void simd_read(od::value v, double& out) { out = v.get_double(); }
void simd_read(od::value v, std::int64_t& out) { out = v.get_int64(); }
void simd_read(od::value v, std::uint64_t& out) { out = v.get_uint64(); }
void simd_read(od::value v, std::uint32_t& out) { out = static_cast<std::uint32_t>(std::uint64_t(v.get_uint64())); }
void simd_read(od::value v, std::uint8_t& out) { out = static_cast<std::uint8_t>(std::uint64_t(v.get_uint64())); }
template <json::Enumeration E>
void simd_read(od::value v, E& out) {
  out = enum_named<E>(std::string_view(v.get_string()));
}

// Copies a value of any shape into a tree, one call deep per level of nesting. On Demand moves
// forward through the text, so each element is read in full before the loop asks for the next.
json::Value simd_value(od::value v) {
  switch (od::json_type(v.type())) {
    case od::json_type::array: {
      json::Array elements;
      for (od::value element : v.get_array()) elements.push_back(simd_value(element));
      return json::Value(std::move(elements));
    }
    case od::json_type::object: {
      json::Object members;
      for (od::field f : v.get_object()) {
        // A statement of its own, so that the key is read before the value: C++ does not fix the
        // order in which a call's arguments are evaluated.
        std::string key(std::string_view(f.unescaped_key()));
        members.emplace_back(std::move(key), simd_value(f.value()));
      }
      return json::Value(std::move(members));
    }
    case od::json_type::number:
      // Decided by the number's text: -3 is signed, 9223372036854775808 exceeds the signed range
      // and is unsigned, and 1.0 or 1e3 is floating point.
      switch (od::number_type(v.get_number_type())) {
        case od::number_type::signed_integer: return json::Value(static_cast<long long>(std::int64_t(v.get_int64())));
        case od::number_type::unsigned_integer:
          return json::Value(static_cast<unsigned long long>(std::uint64_t(v.get_uint64())));
        case od::number_type::floating_point_number: return json::Value(double(v.get_double()));
      }
      break;
    case od::json_type::string: return json::Value(std::string_view(v.get_string()));
    case od::json_type::boolean: return json::Value(bool(v.get_bool()));
    case od::json_type::null: break;
  }
  return json::Value();
}

void simd_read(od::value v, json::Value& out) { out = simd_value(v); }

template <class T>
void simd_read(od::value v, std::optional<T>& out) {
  // is_null leaves a value that is not null unread, so the second branch can still take it.
  // emplace starts from a fresh T, dropping what the optional held.
  if (v.is_null())
    out.reset();
  else
    simd_read(v, out.emplace());
}

// Declared early because the record functions below are not templates and can only call overloads
// already declared. The body has to follow the overload for records, or a list of records would
// not find it.
template <class T>
void simd_read(od::value v, std::vector<T>& out);

// Records: every key compared in turn, as hand-written On Demand code does.
void simd_fields(od::object o, Attachment& a) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "id") simd_read(f.value(), a.id);
    else if (key == "mime_type") simd_read(f.value(), a.mime_type);
    else if (key == "size_bytes") simd_read(f.value(), a.size_bytes);
    else if (key == "name") simd_read(f.value(), a.name);
  }
}

void simd_fields(od::object o, Reaction& r) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "emoji") simd_read(f.value(), r.emoji);
    else if (key == "count") simd_read(f.value(), r.count);
    else if (key == "mine") simd_read(f.value(), r.mine);
  }
}

// Comparing string views checks lengths before bytes, so updated_at_ms is told from id, title and
// owner_id by length alone and needs its bytes compared only with created_at_ms.
void simd_fields(od::object o, SessionHeader& s) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "id") simd_read(f.value(), s.id);
    else if (key == "title") simd_read(f.value(), s.title);
    else if (key == "owner_id") simd_read(f.value(), s.owner_id);
    else if (key == "created_at_ms") simd_read(f.value(), s.created_at_ms);
    else if (key == "updated_at_ms") simd_read(f.value(), s.updated_at_ms);
    else if (key == "participant_ids") simd_read(f.value(), s.participant_ids);
    else if (key == "unread_count") simd_read(f.value(), s.unread_count);
    else if (key == "muted") simd_read(f.value(), s.muted);
    else if (key == "draft") simd_read(f.value(), s.draft);
  }
}

// The declared type of each field picks the simd_read overload. The target is a non-const
// reference, so nothing converts on the way and a type without an overload fails to compile. A
// field without a branch does compile, and its value is then skipped.
void simd_fields(od::object o, TimelineItem& t) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "id") simd_read(f.value(), t.id);
    else if (key == "seq") simd_read(f.value(), t.seq);
    else if (key == "kind") simd_read(f.value(), t.kind);
    else if (key == "role") simd_read(f.value(), t.role);
    else if (key == "author_id") simd_read(f.value(), t.author_id);
    else if (key == "created_at_ms") simd_read(f.value(), t.created_at_ms);
    else if (key == "edited_at_ms") simd_read(f.value(), t.edited_at_ms);
    else if (key == "text") simd_read(f.value(), t.text);
    else if (key == "pinned") simd_read(f.value(), t.pinned);
    else if (key == "delivery") simd_read(f.value(), t.delivery);
    else if (key == "reply_to") simd_read(f.value(), t.reply_to);
    else if (key == "mentions") simd_read(f.value(), t.mentions);
    else if (key == "attachments") simd_read(f.value(), t.attachments);
    else if (key == "reactions") simd_read(f.value(), t.reactions);
    else if (key == "payload") simd_read(f.value(), t.payload);
  }
}

// The header goes straight to simd_fields, since the simd_read for records is defined further down
// and cannot be found from here; the items reach it through the list overload declared above.
void simd_fields(od::object o, SessionSnapshot& s) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "session") simd_fields(f.value().get_object(), s.session);
    else if (key == "items") simd_read(f.value(), s.items);
    else if (key == "next_cursor") simd_read(f.value(), s.next_cursor);
  }
}

void simd_fields(od::object o, Contact& c) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "id") simd_read(f.value(), c.id);
    else if (key == "display_name") simd_read(f.value(), c.display_name);
    else if (key == "email") simd_read(f.value(), c.email);
    else if (key == "phone") simd_read(f.value(), c.phone);
    else if (key == "availability") simd_read(f.value(), c.availability);
    else if (key == "last_seen_ms") simd_read(f.value(), c.last_seen_ms);
    else if (key == "unread_count") simd_read(f.value(), c.unread_count);
    else if (key == "avatar_url") simd_read(f.value(), c.avatar_url);
    else if (key == "verified") simd_read(f.value(), c.verified);
    else if (key == "admin") simd_read(f.value(), c.admin);
    else if (key == "locale") simd_read(f.value(), c.locale);
    else if (key == "time_zone") simd_read(f.value(), c.time_zone);
    else if (key == "rating") simd_read(f.value(), c.rating);
    else if (key == "status_text") simd_read(f.value(), c.status_text);
    else if (key == "storage_bytes") simd_read(f.value(), c.storage_bytes);
  }
}

void simd_fields(od::object o, Span& s) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "start") simd_read(f.value(), s.start);
    else if (key == "end") simd_read(f.value(), s.end);
    else if (key == "style") simd_read(f.value(), s.style);
    else if (key == "href") simd_read(f.value(), s.href);
  }
}

void simd_fields(od::object o, Block& b) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "id") simd_read(f.value(), b.id);
    else if (key == "kind") simd_read(f.value(), b.kind);
    else if (key == "level") simd_read(f.value(), b.level);
    else if (key == "text") simd_read(f.value(), b.text);
    else if (key == "spans") simd_read(f.value(), b.spans);
    else if (key == "word_count") simd_read(f.value(), b.word_count);
    else if (key == "reading_seconds") simd_read(f.value(), b.reading_seconds);
    else if (key == "collapsed") simd_read(f.value(), b.collapsed);
    else if (key == "language") simd_read(f.value(), b.language);
  }
}

// Nesting is walked by mutual calls: blocks goes to the list overload, which hands each new
// element to the record overload, which comes back to simd_fields for the block and, in the same
// way, for its spans.
void simd_fields(od::object o, Document& d) {
  for (od::field f : o) {
    const std::string_view key = f.unescaped_key();
    if (key == "id") simd_read(f.value(), d.id);
    else if (key == "title") simd_read(f.value(), d.title);
    else if (key == "revision") simd_read(f.value(), d.revision);
    else if (key == "author_id") simd_read(f.value(), d.author_id);
    else if (key == "updated_at_ms") simd_read(f.value(), d.updated_at_ms);
    else if (key == "tags") simd_read(f.value(), d.tags);
    else if (key == "blocks") simd_read(f.value(), d.blocks);
  }
}

// A new record type needs its simd_fields above this template, where the call inside looks it up.
// A value that is not an object, null included, throws.
template <json::Record R>
void simd_read(od::value v, R& out) {
  simd_fields(v.get_object(), out);
}

template <class T>
void simd_read(od::value v, std::vector<T>& out) {
  // Each element is filled in place through the reference emplace_back returns. The list is not
  // emptied first, so it must come in empty to hold just this array's elements.
  for (od::value element : v.get_array()) simd_read(element, out.emplace_back());
}

}  // namespace

// A record, or a list of records, as the whole document.
template <class T>
T read_on_demand(const simdjson::padded_string& text) {
  // Each instantiation has its own static, so there is one parser per T. Starting a document ends
  // the use of the last one, and nothing locks the parser, so two reads of the same T must not
  // overlap.
  static od::parser parser;  // keeps its buffers between documents
  // This step finds the structure of the text; values are parsed as they are asked for. The
  // padding is needed because the kernel loads whole blocks, which may run past the end of the
  // text.
  od::document doc = parser.iterate(text);
  T out;
  if constexpr (json::Record<T>) {
    simd_fields(doc.get_object(), out);
  } else {
    for (od::value element : doc.get_array()) simd_read(element, out.emplace_back());
  }
  return out;
}

// The template's body is in this file only, so other files link against these three, and reading
// another type takes another line here. That also keeps the On Demand code under this file's own
// CPU flags.
template SessionSnapshot read_on_demand<SessionSnapshot>(const simdjson::padded_string&);
template ContactList read_on_demand<ContactList>(const simdjson::padded_string&);
template Document read_on_demand<Document>(const simdjson::padded_string&);

const char* on_demand_kernel() { return TARVIK_BENCH_NAME(SIMDJSON_BUILTIN_IMPLEMENTATION); }

}  // namespace tarvik::bench
