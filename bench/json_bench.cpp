// Reading throughput of the JSON codec against two other libraries, all
// three reading the same bytes into the same structs. The corpora are made
// here from a fixed seed: a chat session snapshot, a list of flat records
// and a ~5 MiB document. A summary after the runs gives MB/s side by side
// and the ratio ours / nlohmann. A last case reads a large chat contract
// snapshot (`ChatSessionView`) and writes it again, as the snapshot command
// does, and transcodes it, against nlohmann parsing and dumping the same
// text. Then a Calendar page is read for its next-page token alone, every
// event a skipped member, compact and indented. Last, reading into the
// records against simdjson On Demand in alternating rounds, each corpus
// judged against its target.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "calendar_pages.h"
#include "desktop/core/chat_contract/session.h"
#include "json/json.h"
#include "json/transcode.h"
#include "on_demand.h"
#include "paired_rounds.h"
#include "records.h"
#include "seeded_draw.h"

namespace tarvik::bench {

// ---- corpus -------------------------------------------------------------------

// Words, with non-ASCII ones and now and then one that needs escaping.
class Generator : public SeededDraw {
 public:
  using SeededDraw::SeededDraw;
  using SeededDraw::words;

  // Hands both word lists to the base class's longer overload. That overload stays visible through
  // the using declaration above; without it this method would hide it.
  std::string words(std::size_t min, std::size_t max) {
    // None of these need a JSON escape, but they cover UTF-8 sequences of two, three and four
    // bytes, as in é, 日 and 😀.
    static constexpr std::string_view plain[] = {
        "the",    "message", "draft",  "review",  "build",   "release", "meeting", "tomorrow", "agreed",
        "café",   "naïve",   "Größe",  "日本語",  "привет",  "données", "😀",      "🚀",       "ok",
        "thanks", "see",     "attached", "file",  "version", "2.4.1",   "latency", "p99",      "déjà",
        "vu",     "ship",    "it",     "after",   "lunch",   "status",  "update",  "in",       "progress"};
    static constexpr std::string_view escaped[] = {"\"quoted\"", "C:\\Users\\dev", "line\nbreak", "tab\tstop",
                                                   "bell\x07"};
    return words(min, max, plain, escaped, 3);
  }
  // Thirteen-digit values, too large for 32 bits, so the readers must take the 64-bit path.
  std::int64_t time_ms() { return 1'700'000'000'000 + static_cast<std::int64_t>(below(100'000'000'000)); }
};

// Gives each kind its own shape, so the free-form values mix strings, integers, fractions,
// booleans, nulls and nesting.
json::Value make_payload(Generator& g, ItemKind kind) {
  using json::Value;
  switch (kind) {
    case ItemKind::message:
      return Value::object({{"client", g.chance(70) ? "desktop" : "mobile"},
                            {"format", g.chance(50) ? "markdown" : "plain"},
                            {"links", Value::array({g.words(1, 2), g.words(1, 2)})}});
    case ItemKind::tool_call:
      return Value::object({{"tool", g.chance(50) ? "search" : "calendar"},
                            {"call_id", g.id("call_")},
                            {"arguments", Value::object({{"query", g.words(2, 6)},
                                                         {"limit", static_cast<int>(g.below(50))},
                                                         {"exact", g.chance(20)}})}});
    case ItemKind::tool_result: {
      json::Array rows;
      // The count is drawn once, in the loop's initialiser. Drawing it in the condition would take
      // a new number on each pass and change the data that follows. A score draw of 1234 becomes
      // 12.34.
      for (std::uint64_t i = 0, n = g.below(5); i < n; ++i)
        rows.push_back(Value::object({{"key", g.words(1, 1)}, {"score", static_cast<double>(g.below(10000)) / 100}}));
      return Value::object({{"call_id", g.id("call_")},
                            {"ok", g.chance(90)},
                            {"elapsed_ms", static_cast<double>(g.below(500000)) / 1000},
                            {"rows", Value(std::move(rows))},
                            {"error", nullptr}});
    }
    case ItemKind::notice:
      // A draw of 404 gives -404, so negative integers appear in the corpus too.
      return Value::object({{"code", -static_cast<int>(g.below(1000))}, {"severity", "info"}});
  }
  return {};
}

// Every draw advances the one seeded stream, so adding, dropping or reordering a draw changes all
// the data generated after it. people must not be empty.
TimelineItem make_item(Generator& g, std::uint64_t seq, const std::vector<std::string>& people) {
  TimelineItem t;
  t.id = g.id("item_");
  t.seq = seq;
  t.kind = g.pick<ItemKind>();
  t.role = g.pick<Role>();
  t.author_id = people[g.below(people.size())];
  t.created_at_ms = g.time_ms();
  // The edit falls 0 to 599,999 ms after the creation, so it is never earlier.
  if (g.chance(15)) t.edited_at_ms = t.created_at_ms + static_cast<std::int64_t>(g.below(600'000));
  t.text = g.words(3, 60);
  t.pinned = g.chance(5);
  t.delivery = g.pick<Delivery>();
  if (g.chance(30)) t.reply_to = g.id("item_");
  // The same person can be drawn twice; duplicates are kept.
  for (std::uint64_t i = 0, n = g.below(3); i < n; ++i) t.mentions.push_back(people[g.below(people.size())]);
  // One item in five gets 1 to 3 attachments and the rest get none. The second draw happens only
  // if the first succeeds.
  for (std::uint64_t i = 0, n = g.chance(20) ? 1 + g.below(3) : 0; i < n; ++i) {
    // Members of a braced list are evaluated left to right, which keeps the draws in a fixed
    // order.
    Attachment a{g.id("file_"), g.chance(50) ? "image/png" : "application/pdf", g.below(20'000'000), std::nullopt};
    if (g.chance(70)) a.name = g.words(1, 3) + ".png";
    t.attachments.push_back(std::move(a));
  }
  for (std::uint64_t i = 0, n = g.below(4); i < n; ++i)
    t.reactions.push_back({g.chance(50) ? "👍" : "🎉", static_cast<std::uint32_t>(1 + g.below(12)), g.chance(30)});
  // Needs the kind set above, since the payload's shape follows it.
  t.payload = make_payload(g, t.kind);
  return t;
}

SessionSnapshot make_session(Generator& g, std::size_t items) {
  SessionSnapshot s;
  // Filled by position, so it must follow the field order of the struct. The participants and the
  // draft start empty and are set below.
  s.session = {g.id("session_"), g.words(2, 6), g.id("user_"), g.time_ms(), g.time_ms(), {}, 17, false, std::nullopt};
  // Must come before the items, which pick their authors and mentions from this list.
  for (int i = 0; i < 6; ++i) s.session.participant_ids.push_back(g.id("user_"));
  s.session.draft = g.words(4, 10);
  // Sequence numbers run on from 1000: 300 items end at 1299.
  for (std::size_t i = 0; i < items; ++i) s.items.push_back(make_item(g, 1000 + i, s.session.participant_ids));
  s.next_cursor = g.id("cursor_");
  return s;
}

Contact make_contact(Generator& g) {
  Contact c;
  c.id = g.id("user_");
  c.display_name = g.words(2, 3);
  c.email = g.id("") + "@example.org";
  // The sum lies between 1,000,000 and 9,999,999, so the number has seven digits without padding.
  if (g.chance(60)) c.phone = "+49 30 " + std::to_string(1'000'000 + g.below(9'000'000));
  c.availability = g.pick<Availability>();
  c.last_seen_ms = g.time_ms();
  c.unread_count = static_cast<std::uint32_t>(g.below(300));
  if (g.chance(50)) c.avatar_url = "https://cdn.example.org/avatars/" + g.id("") + ".webp";
  c.verified = g.chance(70);
  c.admin = g.chance(5);
  c.locale = g.chance(50) ? "de-DE" : "en-GB";
  c.time_zone = g.chance(50) ? "Europe/Berlin" : "America/New_York";
  // A draw of 43210 becomes 4.321. The largest possible rating is 4.9999.
  c.rating = static_cast<double>(g.below(50000)) / 10000;
  // May be drawn with no words at all, so empty strings are covered as well.
  c.status_text = g.words(0, 8);
  // Goes past 32 bits. The ULL suffix is needed, as an int cannot be shifted by 40.
  c.storage_bytes = g.below(1ULL << 40);
  return c;
}

Block make_block(Generator& g) {
  Block b;
  b.id = g.id("block_");
  b.kind = g.pick<BlockKind>();
  // Other kinds keep the struct's default level and take no draw for it.
  if (b.kind == BlockKind::heading) b.level = static_cast<std::uint8_t>(1 + g.below(4));
  b.text = g.words(8, 120);
  for (std::uint64_t i = 0, n = g.below(4); i < n; ++i) {
    // Needs a text that is not empty, which the minimum of eight words ensures. The offset counts
    // bytes, not characters.
    const auto start = static_cast<std::uint32_t>(g.below(b.text.size()));
    Span s{start, start + static_cast<std::uint32_t>(1 + g.below(20)), g.pick<SpanStyle>(), std::nullopt};
    if (s.style == SpanStyle::link) s.href = "https://docs.example.org/" + g.id("page_");
    b.spans.push_back(std::move(s));
  }
  // Counts the gaps and adds one: three words have two spaces between them.
  b.word_count = static_cast<std::uint32_t>(std::count(b.text.begin(), b.text.end(), ' ') + 1);
  // 37 words give 10 seconds, but most counts give a long fraction, so the number reader gets
  // doubles with many digits.
  b.reading_seconds = b.word_count / 3.7;
  b.collapsed = g.chance(10);
  if (b.kind == BlockKind::code) b.language = g.chance(50) ? "cpp" : "python";
  return b;
}

// Blocks are added until the pretty text reaches the size.
Document make_document(Generator& g, std::size_t min_bytes) {
  Document d{g.id("doc_"), g.words(3, 8), 42, g.id("user_"), g.time_ms(), {"handbook", "onboarding", "ünïcödé"},
             {}};
  // Writes the whole document again to measure it, so blocks are added 512 at a time to keep those
  // passes few. The result can exceed the wanted size by up to one batch.
  while (json::to_string_pretty(d).size() < min_bytes)
    for (int i = 0; i < 512; ++i) d.blocks.push_back(make_block(g));
  return d;
}

// ---- the chat contract snapshot -------------------------------------------------

namespace chat = desktop::chat_contract;

chat::ChatItemActionView make_chat_action(Generator& g) {
  chat::ChatItemActionView a;
  a.action_id = g.id("action_");
  a.kind = g.pick<chat::ChatActionKind>();
  a.label = g.words(1, 3);
  a.style = g.pick<chat::ChatActionStyle>();
  a.disabled = g.chance(10);
  return a;
}

chat::ChatSessionItem make_chat_item(Generator& g, const std::string& session_id, const std::string& turn_id) {
  chat::ChatSessionItem t;
  t.id = g.id("item_");
  t.session_id = session_id;
  // About one item in five belongs to no turn, so the optional field is read both present and
  // absent.
  if (g.chance(80)) t.turn_id = turn_id;
  t.category = g.pick<chat::ChatItemCategory>();
  t.subtype = g.chance(50) ? "text" : "tool_call";
  t.schema_version = 1 + static_cast<std::int32_t>(g.below(3));
  t.revision = static_cast<std::int64_t>(g.below(20));
  t.status = g.pick<chat::ChatItemStatus>();
  t.provenance.source = g.pick<chat::ChatItemProvenanceSource>();
  if (g.chance(40)) t.provenance.actor = g.words(1, 2);
  t.title = g.words(2, 6);
  if (g.chance(30)) t.summary = g.words(5, 20);
  t.fallback_text = g.words(3, 60);
  // The kind is drawn afresh, so the payload's shape does not depend on the item's category or
  // subtype.
  t.payload = make_payload(g, g.pick<ItemKind>());
  for (std::uint64_t i = 0, n = g.chance(25) ? 1 + g.below(3) : 0; i < n; ++i) t.actions.push_back(make_chat_action(g));
  // The two stamps differ in form, one with milliseconds and one without.
  t.created_at = "2024-05-01T10:00:00.123Z";
  t.updated_at = "2024-05-01T10:05:00Z";
  return t;
}

// items must be a multiple of ten and at least ten: each turn serves ten items, and the recovery
// part below takes the last turn. 4000 items give 400 turns and 200 action executions.
chat::ChatSessionView make_chat_view(Generator& g, std::size_t items) {
  chat::ChatSessionView v;
  v.session = {g.id("session_"), g.words(2, 6), "2024-05-01T09:00:00Z", "2024-05-01T12:00:00Z", g.id("channel_"),
               chat::ChatChannelKind::slack, "#team", chat::ChatSessionScope::group, chat::ChatSessionMode::standard,
               g.id("account_"), "ana@example.org", std::nullopt, g.id("thread_"), std::nullopt};
  for (std::size_t i = 0; i < items / 10; ++i) {
    chat::ChatTurnView t{g.id("turn_"), v.session.id, g.pick<chat::ChatActorRole>(), g.id("item_"),
                         g.pick<chat::ChatTurnStatus>(), std::nullopt, "2024-05-01T10:00:00Z", "2024-05-01T10:01:00Z"};
    v.turns.push_back(std::move(t));
  }
  // Item 3999 looks up turn 399, the last one. The turns must therefore be made before the items.
  for (std::size_t i = 0; i < items; ++i) v.items.push_back(make_chat_item(g, v.session.id, v.turns[i / 10].id));
  for (std::size_t i = 0; i < items / 20; ++i) {
    chat::ChatActionExecutionView e;
    e.id = g.id("exec_");
    e.session_id = v.session.id;
    // Refers to every twentieth item: execution 199 points at item 3980.
    e.item_id = v.items[i * 20].id;
    e.action_id = g.id("action_");
    e.requested_revision = 3;
    e.status = g.pick<chat::ChatActionExecutionStatus>();
    // Only a failed execution carries an error; for the other states it stays empty.
    if (e.status == chat::ChatActionExecutionStatus::failed) e.error = chat::ChatActionError{
        chat::ChatActionErrorKind::recoverable, g.words(3, 8), true};
    e.created_at = e.updated_at = "2024-05-01T10:02:00Z";
    v.action_executions.push_back(std::move(e));
  }
  // The optional must hold a value before the next line writes through it.
  v.recovery.active_turn = chat::ChatActiveTurnRecoveryView{};
  v.recovery.active_turn->turn_id = v.turns.back().id;
  v.last_seq = static_cast<std::int64_t>(items * 3);
  return v;
}

// ---- nlohmann: parse, then get<> per field ------------------------------------

void from_json(const nlohmann::json& j, Role& e) { e = enum_named<Role>(j.get_ref<const std::string&>()); }
// nlohmann finds these overloads by argument type when get or get_to meets the enum. get_ref
// avoids copying the string and throws if the value is not one.
void from_json(const nlohmann::json& j, ItemKind& e) { e = enum_named<ItemKind>(j.get_ref<const std::string&>()); }
void from_json(const nlohmann::json& j, Delivery& e) { e = enum_named<Delivery>(j.get_ref<const std::string&>()); }
void from_json(const nlohmann::json& j, Availability& e) {
  e = enum_named<Availability>(j.get_ref<const std::string&>());
}
void from_json(const nlohmann::json& j, BlockKind& e) { e = enum_named<BlockKind>(j.get_ref<const std::string&>()); }
void from_json(const nlohmann::json& j, SpanStyle& e) { e = enum_named<SpanStyle>(j.get_ref<const std::string&>()); }

// A missing key and an explicit null both leave the target as it was, which for a fresh record
// means empty.
template <class T>
void optional_field(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  const auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->template get<T>();
}

// A missing key keeps the struct's default. Unlike optional_field, a null is not skipped but
// passed to get_to, which throws for the plain types read here.
template <class T>
void defaulted_field(const nlohmann::json& j, const char* key, T& out) {
  const auto it = j.find(key);
  if (it != j.end()) it->get_to(out);
}

// Copies nlohmann's tree into the codec's own free value, calling itself for each element and
// member, so both libraries' results can be compared as one type.
json::Value to_value(const nlohmann::json& j) {
  using Type = nlohmann::json::value_t;
  switch (j.type()) {
    case Type::boolean: return json::Value(j.get<bool>());
    case Type::number_integer: return json::Value(static_cast<long long>(j.get<std::int64_t>()));
    // Kept apart from the signed case so that values above 9,223,372,036,854,775,807 survive.
    case Type::number_unsigned: return json::Value(static_cast<unsigned long long>(j.get<std::uint64_t>()));
    case Type::number_float: return json::Value(j.get<double>());
    case Type::string: return json::Value(j.get<std::string>());
    case Type::array: {
      json::Array elements;
      elements.reserve(j.size());
      for (const auto& element : j) elements.push_back(to_value(element));
      return json::Value(std::move(elements));
    }
    case Type::object: {
      json::Object members;
      members.reserve(j.size());
      // nlohmann keeps object members sorted by key, so tool, call_id, arguments arrive here as
      // arguments, call_id, tool.
      for (const auto& [key, member] : j.items()) members.emplace_back(key, to_value(member));
      return json::Value(std::move(members));
    }
    // Null ends up here and becomes an empty value.
    default: return json::Value();
  }
}

// In this and the readers below, at() throws when a key is missing. Required fields use it, while
// optional and defaulted ones go through the two helpers.
void from_json(const nlohmann::json& j, Attachment& a) {
  j.at("id").get_to(a.id);
  j.at("mime_type").get_to(a.mime_type);
  j.at("size_bytes").get_to(a.size_bytes);
  optional_field(j, "name", a.name);
}

void from_json(const nlohmann::json& j, Reaction& r) {
  j.at("emoji").get_to(r.emoji);
  j.at("count").get_to(r.count);
  defaulted_field(j, "mine", r.mine);
}

void from_json(const nlohmann::json& j, SessionHeader& s) {
  j.at("id").get_to(s.id);
  j.at("title").get_to(s.title);
  j.at("owner_id").get_to(s.owner_id);
  j.at("created_at_ms").get_to(s.created_at_ms);
  j.at("updated_at_ms").get_to(s.updated_at_ms);
  j.at("participant_ids").get_to(s.participant_ids);
  defaulted_field(j, "unread_count", s.unread_count);
  defaulted_field(j, "muted", s.muted);
  optional_field(j, "draft", s.draft);
}

void from_json(const nlohmann::json& j, TimelineItem& t) {
  j.at("id").get_to(t.id);
  j.at("seq").get_to(t.seq);
  j.at("kind").get_to(t.kind);
  j.at("role").get_to(t.role);
  j.at("author_id").get_to(t.author_id);
  j.at("created_at_ms").get_to(t.created_at_ms);
  optional_field(j, "edited_at_ms", t.edited_at_ms);
  j.at("text").get_to(t.text);
  defaulted_field(j, "pinned", t.pinned);
  j.at("delivery").get_to(t.delivery);
  optional_field(j, "reply_to", t.reply_to);
  defaulted_field(j, "mentions", t.mentions);
  defaulted_field(j, "attachments", t.attachments);
  defaulted_field(j, "reactions", t.reactions);
  // The payload has no fixed type, so it is converted by hand. That copy counts in nlohmann's
  // typed time.
  t.payload = to_value(j.at("payload"));
}

void from_json(const nlohmann::json& j, SessionSnapshot& s) {
  j.at("session").get_to(s.session);
  // Calls the reader for each item in turn, and through it those for attachments and reactions.
  j.at("items").get_to(s.items);
  optional_field(j, "next_cursor", s.next_cursor);
}

void from_json(const nlohmann::json& j, Contact& c) {
  j.at("id").get_to(c.id);
  j.at("display_name").get_to(c.display_name);
  j.at("email").get_to(c.email);
  optional_field(j, "phone", c.phone);
  j.at("availability").get_to(c.availability);
  j.at("last_seen_ms").get_to(c.last_seen_ms);
  defaulted_field(j, "unread_count", c.unread_count);
  optional_field(j, "avatar_url", c.avatar_url);
  defaulted_field(j, "verified", c.verified);
  defaulted_field(j, "admin", c.admin);
  j.at("locale").get_to(c.locale);
  j.at("time_zone").get_to(c.time_zone);
  j.at("rating").get_to(c.rating);
  j.at("status_text").get_to(c.status_text);
  j.at("storage_bytes").get_to(c.storage_bytes);
}

void from_json(const nlohmann::json& j, Span& s) {
  j.at("start").get_to(s.start);
  j.at("end").get_to(s.end);
  j.at("style").get_to(s.style);
  optional_field(j, "href", s.href);
}

void from_json(const nlohmann::json& j, Block& b) {
  j.at("id").get_to(b.id);
  j.at("kind").get_to(b.kind);
  // Written for every kind of block but set only for headings, so a missing level is accepted.
  defaulted_field(j, "level", b.level);
  j.at("text").get_to(b.text);
  defaulted_field(j, "spans", b.spans);
  j.at("word_count").get_to(b.word_count);
  j.at("reading_seconds").get_to(b.reading_seconds);
  defaulted_field(j, "collapsed", b.collapsed);
  optional_field(j, "language", b.language);
}

void from_json(const nlohmann::json& j, Document& d) {
  j.at("id").get_to(d.id);
  j.at("title").get_to(d.title);
  j.at("revision").get_to(d.revision);
  j.at("author_id").get_to(d.author_id);
  j.at("updated_at_ms").get_to(d.updated_at_ms);
  defaulted_field(j, "tags", d.tags);
  j.at("blocks").get_to(d.blocks);
}
// ---- benchmarks ---------------------------------------------------------------

struct Corpus {
  std::string name;
  std::string text;
  // A second copy of the text with spare bytes after its end, which simdjson requires because it
  // reads in wide steps that can pass the last character.
  simdjson::padded_string padded;
};

// Reading into the records: ours at least this share of On Demand's speed.
constexpr double on_demand_target = 0.7;

// One corpus read into its records by ours and by On Demand, for the
// alternating rounds after the table.
struct TypedPair {
  // Points into the deque of corpora, which must outlive the pair.
  const Corpus* corpus;
  std::function<void()> ours;
  std::function<void()> on_demand;
};

// MB/s of reading the corpus again and again for about a fifth of a second.
double typed_mb_per_second(const Corpus& c, const std::function<void()>& read_once) {
  // An untimed first read, so that allocation and cold caches do not count.
  read_once();
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  int reads = 0;
  // The clock is read after each pass, so at least one read is counted and the division below
  // never sees zero. 40 reads of 5,000,000 bytes in 0.2 seconds give 1000 MB/s.
  for (; seconds < 0.2; ++reads) {
    read_once();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return static_cast<double>(c.text.size()) * reads / 1e6 / seconds;
}

void report_on_demand_ratios(const std::vector<TypedPair>& pairs) {
  std::printf("\nreading into the records, ours against simdjson On Demand (%s kernel), alternating rounds:\n",
              on_demand_kernel());
  for (const TypedPair& p : pairs) {
    // Takes nine rounds of the two speeds, measured by turns so that a change in machine load
    // touches both sides.
    const auto ratios = alternate_rounds(
        9, [&p] { return typed_mb_per_second(*p.corpus, p.ours); },
        [&p] { return typed_mb_per_second(*p.corpus, p.on_demand); });
    report_ratio({"codec typed read against On Demand, " + p.corpus->name, on_demand_target, Better::higher}, ratios);
  }
}

template <class T>
T decode_ours(const std::string& text) {
  auto result = json::from_text<T>(text);
  // Turns a failed read into an exception, so a bad corpus cannot pass as a default record.
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(result).value();
}

template <class T>
T decode_nlohmann(const std::string& text) {
  // Builds the full tree first and then copies the fields out. Both steps, and freeing the tree,
  // are part of the measured time.
  return nlohmann::json::parse(text).get<T>();
}

// All three must give back the records the corpus was written from, and
// the free values must agree, or the comparison means nothing.
template <class T>
void check_decoders(const Corpus& c, const T& original) {
  const bool ours = decode_ours<T>(c.text) == original;
  const bool nl = decode_nlohmann<T>(c.text) == original;
  const bool simd = read_on_demand<T>(c.padded) == original;
  // Compares the codec's free values with nlohmann's tree converted by to_value, so this also
  // exercises the conversion used for payloads.
  const bool values = to_value(nlohmann::json::parse(c.text)) == *json::parse(c.text);
  if (ours && nl && simd && values) return;
  std::fprintf(stderr, "%s: decoded records differ (ours %d, nlohmann %d, simdjson %d, free values %d)\n",
               c.name.c_str(), ours, nl, simd, values);
  std::exit(1);
}

void measure(benchmark::State& state, const Corpus& c, const std::function<void()>& read_once) {
  read_once();  // warms allocators and parser buffers
  for (auto _ : state) read_once();
  // Gives the library the total it needs for its bytes_per_second counter, which SummaryReporter
  // looks up. Without this line a run would be missing from the summary.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

// The closures keep a reference to the corpus and run long after this function returns, so the
// corpus must stay at the same address until the benchmarks are done.
template <class T>
void register_corpus(const Corpus& c, std::vector<TypedPair>& pairs) {
  auto add = [&c](const std::string& what, std::function<void()> read_once) {
    // The full name, such as typed/ours/flat, is also the key by which the summary finds the
    // result. read_once is captured by copy, since the parameter is gone by the time the benchmark
    // runs.
    benchmark::RegisterBenchmark((what + "/" + c.name).c_str(),
                                 [&c, read_once](benchmark::State& s) { measure(s, c, read_once); })
        ->Unit(benchmark::kMillisecond);
  };
  add("typed/ours", [&c] { benchmark::DoNotOptimize(json::from_text<T>(c.text)); });
  add("typed/nlohmann", [&c] { benchmark::DoNotOptimize(decode_nlohmann<T>(c.text)); });
  add("typed/simdjson", [&c] { benchmark::DoNotOptimize(read_on_demand<T>(c.padded)); });
  // The same two reads again, kept for the alternating rounds after the table.
  pairs.push_back({&c, [&c] { benchmark::DoNotOptimize(json::from_text<T>(c.text)); },
                   [&c] { benchmark::DoNotOptimize(read_on_demand<T>(c.padded)); }});
  add("free/ours", [&c] { benchmark::DoNotOptimize(json::parse(c.text)); });
  add("free/nlohmann", [&c] { benchmark::DoNotOptimize(nlohmann::json::parse(c.text)); });
  // Shared because std::function needs a copyable closure and the parser can only be moved.
  // Keeping one parser lets it reuse its buffers between reads.
  auto dom = std::make_shared<simdjson::dom::parser>();
  add("free/simdjson", [&c, dom] { benchmark::DoNotOptimize(dom->parse(c.padded).value()); });
}

template <class T>
void add_corpus(std::deque<Corpus>& corpora, std::vector<TypedPair>& pairs, std::string name, const T& original,
                bool pretty) {
  std::string text = pretty ? json::to_string_pretty(original) : json::to_string(original);
  // Must be made before the text is moved into the corpus on the next line.
  simdjson::padded_string padded(text);
  // Adding to the end of a deque leaves references to its elements valid. In a vector, a later
  // corpus could move this one and leave the registered closures dangling.
  const Corpus& c = corpora.emplace_back(Corpus{std::move(name), std::move(text), std::move(padded)});
  check_decoders(c, original);
  register_corpus<T>(c, pairs);
}

// Read into the records and written again; nlohmann parses and dumps the
// same text as free values, for reference.
void add_chat_round_trip(std::deque<Corpus>& corpora, std::string name, const chat::ChatSessionView& original) {
  std::string text = json::to_string(original);
  simdjson::padded_string padded(text);
  const Corpus& c = corpora.emplace_back(Corpus{std::move(name), std::move(text), std::move(padded)});
  auto read = json::from_text<chat::ChatSessionView>(c.text);
  // Compares the record and the rewritten bytes, so a field lost on reading or a change in writing
  // both stop the run.
  if (!read || *read != original || json::to_string(*read) != c.text) {
    std::fprintf(stderr, "%s: the snapshot does not read back as written\n", c.name.c_str());
    std::exit(1);
  }
  const auto add = [&c](const std::string& what, std::function<void()> round_trip_once) {
    benchmark::RegisterBenchmark((what + "/" + c.name).c_str(),
                                 [&c, round_trip_once](benchmark::State& s) { measure(s, c, round_trip_once); })
        ->Unit(benchmark::kMillisecond);
  };
  // The rate counts the text once per round, although it is both read and written. The result is
  // used without a test because the check above has already read this same text.
  add("round_trip/ours", [&c] {
    auto view = json::from_text<chat::ChatSessionView>(c.text);
    benchmark::DoNotOptimize(json::to_string(*view));
  });
  add("round_trip/nlohmann", [&c] { benchmark::DoNotOptimize(nlohmann::json::parse(c.text).dump()); });
  // The same bytes written straight from the text, no record made.
  if (const auto written = json::transcode<chat::ChatSessionView>(c.text); !written || *written != c.text) {
    std::fprintf(stderr, "%s: the snapshot does not transcode as written\n", c.name.c_str());
    std::exit(1);
  }
  // Appears in the library's own display only; the summary table has no column for it.
  add("round_trip/transcode", [&c] { benchmark::DoNotOptimize(json::transcode<chat::ChatSessionView>(c.text)); });
}

// The Meetings listing's second reading of each Calendar page, for its
// next-page token alone: the 100 events are one skipped member.
struct PageToken {
  std::optional<std::string> next_page_token;
  static json::RecordSchema json_schema() {
    // Declares the token alone, so everything else on the page is an unknown member that the
    // reader must step over.
    return json::record<PageToken>("PageToken").field("nextPageToken", &PageToken::next_page_token);
  }
};

void add_skipped_members(std::deque<Corpus>& corpora, std::string name, std::string text) {
  simdjson::padded_string padded(text);
  const Corpus& c = corpora.emplace_back(Corpus{std::move(name), std::move(text), std::move(padded)});
  // An absent token also differs from p1, so a page without one fails here. The check shows that
  // the token is really reached past the skipped events.
  if (const auto token = json::from_text<PageToken>(c.text); !token || token->next_page_token != "p1") {
    std::fprintf(stderr, "%s: the page's token does not read\n", c.name.c_str());
    std::exit(1);
  }
  benchmark::RegisterBenchmark(("skipped/ours/" + c.name).c_str(), [&c](benchmark::State& s) {
    measure(s, c, [&c] { benchmark::DoNotOptimize(json::from_text<PageToken>(c.text)); });
  })->Unit(benchmark::kMicrosecond);
}

// The page as the bench of the Meetings listing serves it, and indented.
void add_calendar_pages(std::deque<Corpus>& corpora) {
  // These arguments give the page whose token the check above expects to be p1.
  const std::string page = calendar_page_body(0, 2);
  add_skipped_members(corpora, "page", page);
  // Parsed and written again with indentation: the same content with more white space to skip.
  add_skipped_members(corpora, "page_pretty", json::to_string_pretty(*json::parse(page)));
}

// Passes everything to the usual display and keeps each run's throughput
// for the side-by-side table.
class SummaryReporter : public benchmark::BenchmarkReporter {
 public:
  explicit SummaryReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      // Present only for runs that reported how many bytes they processed.
      const auto it = run.counters.find("bytes_per_second");
      if (run.error_occurred || it == run.counters.end()) continue;
      // With repetitions the library also reports mean, median and deviation. Of these only the
      // median is taken, and as it arrives after the single runs, it replaces their value in the
      // map.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // function_name leaves out suffixes such as the repetition count, so the key stays equal to
      // the registered name.
      mb_per_second_[run.run_name.function_name] = it->second.value / 1e6;
    }
  }
  void Finalize() override { display_->Finalize(); }

  // The target applies to reading into records; the free values and round
  // trips are for reference.
  void print(const std::deque<Corpus>& corpora) const {
    std::printf("\nMB/s (10^6 bytes per second); ratio = ours / nlohmann, target for typed >= 2.0\n");
    std::printf("simdjson: On Demand (%s kernel) for typed, DOM (%s kernel) for free\n", on_demand_kernel(),
                simdjson::get_active_implementation()->name().c_str());
    for (const char* what : {"typed", "free", "round_trip"}) {
      std::printf("%-10s %-9s %10s %10s %10s %8s\n", what, "corpus", "ours", "nlohmann", "simdjson", "ratio");
      for (const Corpus& c : corpora) {
        const double ours = get(what, "ours", c), nl = get(what, "nlohmann", c), simd = get(what, "simdjson", c);
        // Zeros also arise when a corpus was never registered for this group: chat_view has no
        // typed runs, for example.
        if (ours == 0 && nl == 0 && simd == 0) continue;  // filtered out
        // At 900 MB/s against 500 the row shows 1.80x and the note, since 900 is less than 1000.
        // If nlohmann was filtered out its speed is 0 and no note appears.
        const bool below = std::string_view(what) == "typed" && ours < 2 * nl;
        std::printf("%-10s %-9s %10.1f %10.1f %10.1f %7.2fx%s\n", "", c.name.c_str(), ours, nl, simd,
                    nl > 0 ? ours / nl : 0.0, below ? "  below target" : "");
      }
    }
    std::printf("%-10s %-12s %10s %10s\n", "skipped", "corpus", "ours", "us/page");
    for (const Corpus& c : corpora) {
      const double ours = get("skipped", "ours", c);
      // Bytes divided by MB/s come out in microseconds: 60,000 bytes at 1500 MB/s take 40.
      if (ours > 0) std::printf("%-10s %-12s %10.1f %10.2f\n", "", c.name.c_str(), ours, c.text.size() / ours);
    }
    for (const Corpus& c : corpora) std::printf("corpus %s: %zu bytes\n", c.name.c_str(), c.text.size());
  }

 private:
  double get(std::string_view what, std::string_view library, const Corpus& c) const {
    const auto it = mb_per_second_.find(std::string(what) + "/" + std::string(library) + "/" + c.name);
    // Zero stands for a run that was filtered out, failed or does not exist; print relies on this.
    return it == mb_per_second_.end() ? 0.0 : it->second;
  }

  benchmark::BenchmarkReporter* display_;
  std::map<std::string, double> mb_per_second_;
};

}  // namespace tarvik::bench

int main(int argc, char** argv) {
  using namespace tarvik::bench;
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows, so whatever is left is a mistyped or unknown argument.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // One generator feeds all the generated corpora in turn, so changing the size or order of one
  // changes those made after it.
  Generator g(20240917);
  // Declared here because the registered benchmarks and the pairs refer to its elements until the
  // end of main.
  std::deque<Corpus> corpora;
  std::vector<TypedPair> pairs;
  add_corpus(corpora, pairs, "session", make_session(g, 300), false);
  ContactList contacts;
  for (int i = 0; i < 400; ++i) contacts.push_back(make_contact(g));
  add_corpus(corpora, pairs, "flat", contacts, false);
  // Stored indented, unlike the session and the contacts, so this corpus also measures how fast
  // white space is passed over.
  add_corpus(corpora, pairs, "document", make_document(g, 5 << 20), true);
  add_chat_round_trip(corpora, "chat_view", make_chat_view(g, 4000));
  add_calendar_pages(corpora);

  SummaryReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which fills the reporter's map.
  reporter.print(corpora);
  // Does its own timing on all three typed corpora, so a benchmark filter does not shorten it.
  report_on_demand_ratios(pairs);
  benchmark::Shutdown();
  return 0;
}
