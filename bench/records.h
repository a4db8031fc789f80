/*
 * Gives the benchmark's data its C++ shape and describes the same shape to the project's JSON
 * library. Scoped enumerations come first, then their wire names as `EnumNames` specializations,
 * then the structs, ordered so that nested records are complete before the records that hold them.
 * Each struct pairs a static `json_schema()`, which ties key strings to member pointers, with a
 * memberwise equality that lets two decoded values be compared whole. `enum_named` gives
 * hand-written decoders the same enumeration names, turning a failed lookup into an exception.
 */
#pragma once
// The records that the benchmark reads: a chat session snapshot, contacts
// and a long document, declared once for every library.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarvik::bench {

// The order of the enumerators matters: each `names` array below lists its strings in the same
// order, so `Role::tool` has value 3 and `names[3]` is "tool". Insert or move an enumerator in
// both places together.
enum class Role { user, assistant, system, tool };
enum class ItemKind { message, tool_call, tool_result, notice };
enum class Delivery { pending, sent, delivered, failed };
enum class Availability { online, away, busy, offline };
// Scoped enumerations let `BlockKind` and `SpanStyle` both have a `code` enumerator; it has value
// 3 here and 2 in `SpanStyle`, matching its place in each array of names.
enum class BlockKind { paragraph, heading, quote, code, list_item };
enum class SpanStyle { bold, italic, code, link };

}  // namespace tarvik::bench

namespace tarvik::json {

// A specialization has to be declared in a namespace enclosing its primary template, which is why
// `tarvik::bench` is closed and `tarvik::json` opened here. It must also come before anything that
// would instantiate `EnumNames` for the same type.
template <>
struct EnumNames<bench::Role> {
  static constexpr std::array<std::string_view, 4> names{"user", "assistant", "system", "tool"};
};
template <>
struct EnumNames<bench::ItemKind> {
  static constexpr std::array<std::string_view, 4> names{"message", "tool_call", "tool_result", "notice"};
};
template <>
struct EnumNames<bench::Delivery> {
  static constexpr std::array<std::string_view, 4> names{"pending", "sent", "delivered", "failed"};
};
template <>
struct EnumNames<bench::Availability> {
  static constexpr std::array<std::string_view, 4> names{"online", "away", "busy", "offline"};
};
template <>
struct EnumNames<bench::BlockKind> {
  // The array size is written by hand. A sixth string without raising the 5 does not compile, but
  // raising it without adding a string leaves an empty name at the end, and a new enumerator with
  // no string goes unnoticed by the compiler.
  static constexpr std::array<std::string_view, 5> names{"paragraph", "heading", "quote", "code", "list_item"};
};
template <>
struct EnumNames<bench::SpanStyle> {
  static constexpr std::array<std::string_view, 4> names{"bold", "italic", "code", "link"};
};

}  // namespace tarvik::json

namespace tarvik::bench {

struct Attachment {
  std::string id;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> name;
  // The key is a string separate from the member pointer, so renaming a member leaves the JSON key
  // alone. A member added to the struct needs its own `.field` line, or it takes part in equality
  // while being absent from the schema.
  static json::RecordSchema json_schema() {
    return json::record<Attachment>("Attachment")
        .field("id", &Attachment::id)
        .field("mime_type", &Attachment::mime_type)
        .field("size_bytes", &Attachment::size_bytes)
        .field("name", &Attachment::name);
  }
  // Compares members in declaration order and stops at the first difference. An absent `name` and
  // a present but empty one are unequal, so a decoder has to keep the two apart.
  bool operator==(const Attachment&) const = default;
};

struct Reaction {
  std::string emoji;
  std::uint32_t count = 0;
  bool mine = false;
  // `mine` carries `json::defaulted` while `count` does not, although both have initializers: the
  // initializer alone does not mark a field as defaulted in the schema.
  static json::RecordSchema json_schema() {
    return json::record<Reaction>("Reaction")
        .field("emoji", &Reaction::emoji)
        .field("count", &Reaction::count)
        .field("mine", &Reaction::mine, json::defaulted);
  }
  bool operator==(const Reaction&) const = default;
};

struct SessionHeader {
  std::string id;
  std::string title;
  std::string owner_id;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::vector<std::string> participant_ids;
  std::uint32_t unread_count = 0;
  bool muted = false;
  std::optional<std::string> draft;
  static json::RecordSchema json_schema() {
    return json::record<SessionHeader>("SessionHeader")
        .field("id", &SessionHeader::id)
        .field("title", &SessionHeader::title)
        .field("owner_id", &SessionHeader::owner_id)
        .field("created_at_ms", &SessionHeader::created_at_ms)
        .field("updated_at_ms", &SessionHeader::updated_at_ms)
        .field("participant_ids", &SessionHeader::participant_ids)
        .field("unread_count", &SessionHeader::unread_count, json::defaulted)
        .field("muted", &SessionHeader::muted, json::defaulted)
        .field("draft", &SessionHeader::draft);
  }
  bool operator==(const SessionHeader&) const = default;
};

struct TimelineItem {
  std::string id;
  std::uint64_t seq = 0;
  ItemKind kind = ItemKind::message;
  Role role = Role::user;
  std::string author_id;
  std::int64_t created_at_ms = 0;
  // Optional rather than zero for "none": an empty value and a stored 0 compare unequal.
  std::optional<std::int64_t> edited_at_ms;
  std::string text;
  bool pinned = false;
  Delivery delivery = Delivery::pending;
  std::optional<std::string> reply_to;
  std::vector<std::string> mentions;
  std::vector<Attachment> attachments;
  std::vector<Reaction> reactions;
  // Holds a generic JSON value instead of a declared record, so its shape is not fixed by this
  // schema.
  json::Value payload;
  static json::RecordSchema json_schema() {
    return json::record<TimelineItem>("TimelineItem")
        .field("id", &TimelineItem::id)
        .field("seq", &TimelineItem::seq)
        .field("kind", &TimelineItem::kind)
        .field("role", &TimelineItem::role)
        .field("author_id", &TimelineItem::author_id)
        .field("created_at_ms", &TimelineItem::created_at_ms)
        .field("edited_at_ms", &TimelineItem::edited_at_ms)
        .field("text", &TimelineItem::text)
        .field("pinned", &TimelineItem::pinned, json::defaulted)
        .field("delivery", &TimelineItem::delivery)
        .field("reply_to", &TimelineItem::reply_to)
        .field("mentions", &TimelineItem::mentions, json::defaulted)
        .field("attachments", &TimelineItem::attachments, json::defaulted)
        .field("reactions", &TimelineItem::reactions, json::defaulted)
        .field("payload", &TimelineItem::payload);
  }
  // Vectors compare by length and then element by element, so the same mentions or reactions in
  // another order make two items unequal. The defaulted operator also relies on `json::Value`
  // being equality comparable; otherwise it would be deleted.
  bool operator==(const TimelineItem&) const = default;
};

// Holds the header by value, so `SessionHeader` must be complete at this point. Equality descends
// from here through the header, items, attachments and reactions.
struct SessionSnapshot {
  SessionHeader session;
  std::vector<TimelineItem> items;
  std::optional<std::string> next_cursor;
  static json::RecordSchema json_schema() {
    return json::record<SessionSnapshot>("SessionSnapshot")
        .field("session", &SessionSnapshot::session)
        .field("items", &SessionSnapshot::items)
        .field("next_cursor", &SessionSnapshot::next_cursor);
  }
  bool operator==(const SessionSnapshot&) const = default;
};

struct Contact {
  std::string id;
  std::string display_name;
  std::string email;
  std::optional<std::string> phone;
  // `offline` is the last enumerator, not the zero one. Without this initializer, `Contact{}`
  // would start as `online`, whose value is 0.
  Availability availability = Availability::offline;
  std::int64_t last_seen_ms = 0;
  std::uint32_t unread_count = 0;
  std::optional<std::string> avatar_url;
  bool verified = false;
  bool admin = false;
  std::string locale;
  std::string time_zone;
  double rating = 0;
  std::string status_text;
  std::uint64_t storage_bytes = 0;
  static json::RecordSchema json_schema() {
    return json::record<Contact>("Contact")
        .field("id", &Contact::id)
        .field("display_name", &Contact::display_name)
        .field("email", &Contact::email)
        .field("phone", &Contact::phone)
        .field("availability", &Contact::availability)
        .field("last_seen_ms", &Contact::last_seen_ms)
        .field("unread_count", &Contact::unread_count, json::defaulted)
        .field("avatar_url", &Contact::avatar_url)
        .field("verified", &Contact::verified, json::defaulted)
        .field("admin", &Contact::admin, json::defaulted)
        .field("locale", &Contact::locale)
        .field("time_zone", &Contact::time_zone)
        .field("rating", &Contact::rating)
        .field("status_text", &Contact::status_text)
        .field("storage_bytes", &Contact::storage_bytes);
  }
  // `rating` is compared exactly, with no tolerance, so two decoders that round the same number
  // differently yield unequal contacts.
  bool operator==(const Contact&) const = default;
};

struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  SpanStyle style = SpanStyle::bold;
  std::optional<std::string> href;
  static json::RecordSchema json_schema() {
    return json::record<Span>("Span")
        .field("start", &Span::start)
        .field("end", &Span::end)
        .field("style", &Span::style)
        .field("href", &Span::href);
  }
  bool operator==(const Span&) const = default;
};

struct Block {
  std::string id;
  BlockKind kind = BlockKind::paragraph;
  // Eight bits wide, holding 0 to 255; a decoder that reads a wider integer has to narrow it to
  // store it here.
  std::uint8_t level = 0;
  std::string text;
  std::vector<Span> spans;
  std::uint32_t word_count = 0;
  double reading_seconds = 0;
  bool collapsed = false;
  std::optional<std::string> language;
  static json::RecordSchema json_schema() {
    return json::record<Block>("Block")
        .field("id", &Block::id)
        .field("kind", &Block::kind)
        .field("level", &Block::level, json::defaulted)
        .field("text", &Block::text)
        .field("spans", &Block::spans, json::defaulted)
        .field("word_count", &Block::word_count)
        .field("reading_seconds", &Block::reading_seconds)
        .field("collapsed", &Block::collapsed, json::defaulted)
        .field("language", &Block::language);
  }
  bool operator==(const Block&) const = default;
};

struct Document {
  std::string id;
  std::string title;
  std::uint64_t revision = 0;
  std::string author_id;
  std::int64_t updated_at_ms = 0;
  std::vector<std::string> tags;
  std::vector<Block> blocks;
  static json::RecordSchema json_schema() {
    return json::record<Document>("Document")
        .field("id", &Document::id)
        .field("title", &Document::title)
        .field("revision", &Document::revision)
        .field("author_id", &Document::author_id)
        .field("updated_at_ms", &Document::updated_at_ms)
        .field("tags", &Document::tags, json::defaulted)
        .field("blocks", &Document::blocks);
  }
  bool operator==(const Document&) const = default;
};

using ContactList = std::vector<Contact>;

// An enumeration from its name, for the other libraries' decoders.
template <json::Enumeration E>
E enum_named(std::string_view name) {
  // `E` appears only in the return type, so callers must name it, as in
  // `enum_named<Role>("tool")`, which yields `Role::tool`.
  auto e = json::enum_from_name<E>(name);
  // The library reports failure in its result; throwing here lets a caller use the returned
  // enumerator directly, and the library's message is kept in the exception.
  if (!e) throw std::runtime_error(e.error().message);
  return *e;
}

}  // namespace tarvik::bench
