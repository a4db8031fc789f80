/*
 * Reads and writes any declared struct through its schema, a table of fields with offsets and
 * type-erased operations, so no code here knows a concrete record type. Reading takes an object or
 * an array, from text or from a parsed value; each key is looked up in the hash table, its value
 * is stored at the field's offset, and a bitset of given fields then serves the duplicate and
 * missing checks. Members of flattened records are set aside and read last, from a parsed value
 * even when the source is text. Writing follows a plan that index_fields derives from the fields,
 * so the schema must be indexed before it is used.
 */
#include "json/record.h"

#include "json/enumeration.h"
#include "json/format.h"
#include "json/record_keys.h"

#include <fmt/format.h>

namespace tarvik::json {

namespace {

using Present = std::bitset<max_record_fields>;

void* field_address(void* record, const Field& f) { return static_cast<char*>(record) + f.offset; }

bool is_own(const Field& f) { return f.flattened_in < 0; }

// The first required field of the record's own that was not given, in
// declared order; flattened records look at theirs when they are read.
const Field* first_missing(const RecordSchema& schema, const Present& present) {
  // A bit set in required_own but not in present is a missing field. The usual complete record is
  // settled by this one mask, and the walk below runs only to find which field to name.
  if ((schema.required_own & ~present).none()) return nullptr;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field& f = schema.fields[i];
    if (!present[i] && f.presence == Presence::required && is_own(f)) return &f;
  }
  return nullptr;
}

// Members set aside for the flattened records, one list for each, in the
// order they came.
using SetAside = std::vector<Object>;

// Reads every flattened record from its set-aside members, as kept members
// are read (no positions).
bool read_flattened(TreeReader& members, const RecordSchema& schema, SetAside& set_aside, void* record) {
  // Each list is moved out, so set_aside cannot be read again. The first nested failure stops the
  // loop; its message stays in `members`, and the caller must hand it to its own reader.
  for (std::size_t i = 0; i < schema.flattened.size(); ++i) {
    const FlattenedRecord& nested = schema.flattened[i];
    if (!read_record(members, *nested.schema, Value::ordered(std::move(set_aside[i])),
                     static_cast<char*>(record) + nested.offset))
      return false;
  }
  return true;
}

// The value of a key that is not the record's own. Without flattened records
// it is skipped; with them it is read whole, and kept if a flattened record
// has the key.
bool read_other_member(TextReader& r, const RecordSchema& schema, int index, std::string_view key, SetAside& set_aside) {
  // Callers come here only with a negative index or with a flattened field's index, so
  // flattened_in is a valid list number at the append below.
  if (schema.flattened.empty()) return r.ignore_value();
  if (index < 0) {
    Value dropped;
    return r.parse_value(dropped, true);
  }
  // The key is copied before the value is read: it may sit in the reader's
  // scratch buffer, which reading a string reuses.
  Member& member = set_aside[schema.fields[index].flattened_in].emplace_back(std::string(key), Value());
  // The reference stays good during this call because nothing is appended to the list until the
  // value is complete.
  return r.parse_value(member.second, true);
}

// Whether an array form must reach this field.
bool element_required(const RecordSchema& schema, const Field& f) {
  // With no options declared, an array may stop before a defaulted field but not before a required
  // or optional one. every_element_required wins over optionals_may_end_the_array when both are
  // set.
  switch (f.presence) {
    case Presence::required: return true;
    case Presence::optional: return !schema.optionals_may_end_the_array || schema.every_element_required;
    case Presence::defaulted: return schema.every_element_required;
  }
  return true;
}

// Lists read keys in declared order, since those are what the input should hold; aliases are not
// mentioned.
std::string unknown_field_message(std::string_view key, const RecordSchema& schema) {
  std::vector<std::string_view> keys;
  for (const Field& f : schema.fields) keys.push_back(f.read_key);
  return fmt::format("unknown field `{}`, expected {}", key, expected_one_of(keys));
}

std::string positional_expectation(const RecordSchema& schema) {
  const std::size_t n = schema.fields.size();
  return fmt::format("{} with {} element{}", schema.expecting, n, n == 1 ? "" : "s");
}

// The caller has consumed the opening brace and looks for the closing one. Failures raised here by
// message have no position yet; read_record adds it.
bool read_members(TextReader& r, const RecordSchema& schema, void* record) {
  Present present;
  SetAside set_aside(schema.flattened.size());
  RecordKeys keys(schema);
  for (int step, index = -1; (step = keys.next(r, index)) != 0;) {
    if (step < 0) return false;
    // Refused before the colon and value are read, so an error inside the value of an unknown key
    // is not what gets reported.
    if (index < 0 && schema.deny_unknown_keys) return r.fail(unknown_field_message(keys.key(), schema));
    if (index < 0 || !is_own(schema.fields[index])) {
      if (!r.parse_colon() || !read_other_member(r, schema, index, keys.key(), set_aside)) return false;
      continue;
    }
    const Field& f = schema.fields[index];
    // An alias resolves to the same index as the read key, so one occurrence under each is caught
    // here too. Repeated keys of a flattened record are not marked in `present`; they are found
    // when that record is read.
    if (present[index]) return r.fail(duplicate_field_message(f.read_key));
    present[index] = true;
    if (!r.parse_colon() || !f.ops->read_text(r, field_address(record, f))) return false;
  }
  // The record's own missing fields are reported before any failure of a flattened record, because
  // those are read only after this check.
  if (const Field* missing = first_missing(schema, present)) return r.fail(missing_field_message(missing->read_key));
  TreeReader members(TreeSetting::content);
  return read_flattened(members, schema, set_aside, record) || r.fail(members.message());
}

bool read_elements(TextReader& r, const RecordSchema& schema, void* record) {
  bool first = true;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field& f = schema.fields[i];
    const int step = r.next_element(first);
    if (step < 0) return false;
    // The loop goes on past the end so that each remaining field is judged by itself. With a
    // required, b defaulted and c required, the array [1] passes b and fails at c, naming length
    // 2, the index of c.
    if (step == 0) {
      if (element_required(schema, f)) return r.fail(invalid_length_message(i, positional_expectation(schema)));
      continue;
    }
    if (!f.ops->read_text(r, field_address(record, f))) return false;
  }
  return true;
}

}  // namespace

// Looks at the length and three bytes only, so the cost does not grow with the key. Keys that
// agree in these collide and are told apart by the full comparison in find. The final shift folds
// higher bits into the low ones that the slot mask keeps: "id" gives 6311287 before it and lands
// in slot 1 of 8.
std::size_t KeyTable::hash(std::string_view key) {
  std::size_t h = key.size();
  if (!key.empty()) {
    for (const char c : {key.front(), key[key.size() / 2], key.back()}) h = h * 131 + static_cast<unsigned char>(c);
  }
  return h ^ (h >> 9);
}

void KeyTable::rebuild(const std::vector<Field>& fields) {
  // The size stays a power of two because slots are picked by masking with size - 1. Five fields
  // need at least 20 slots and get 32.
  std::size_t size = 8;
  while (size < 4 * fields.size()) size *= 2;  // at most half full, aliases included
  slots_.assign(size, 0);
  const auto add = [this](std::string_view key, std::size_t field) {
    std::size_t slot = hash(key) & (slots_.size() - 1);
    while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
    // Stored one higher so that 0 can mean empty. With at most 128 fields the largest entry is
    // 128, which fits the byte.
    slots_[slot] = static_cast<std::uint8_t>(field + 1);
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    add(fields[i].read_key, i);
    if (!fields[i].alias.empty()) add(fields[i].alias, i);
  }
}

int KeyTable::find(std::string_view key, const std::vector<Field>& fields) const {
  // A schema without fields has no slots yet, and the builder searches it before adding the first
  // one; the mask below would be meaningless for size 0.
  if (slots_.empty()) return -1;
  for (std::size_t slot = hash(key) & (slots_.size() - 1); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    const Field& f = fields[slots_[slot] - 1];
    // The alias is compared only when there is one, or an empty key in the input could match a
    // field that has none.
    if (f.read_key == key || (!f.alias.empty() && f.alias == key)) return slots_[slot] - 1;
  }
  return -1;
}

namespace {

using WriteKind = RecordSchema::WriteStep::Kind;

// The types written straight, told by their FieldOps.
WriteKind write_kind(const Field& f) {
  // Each FieldOpsOf<T>::ops is a single object, so an equal address proves the member's exact
  // type. The unchecked casts in the writer rest on this.
  if (f.ops == &FieldOpsOf<std::string>::ops) return WriteKind::text;
  if (f.ops == &FieldOpsOf<std::optional<std::string>>::ops) return WriteKind::optional_text;
  if (f.ops == &FieldOpsOf<std::int64_t>::ops) return WriteKind::i64;
  if (f.ops == &FieldOpsOf<std::int32_t>::ops) return WriteKind::i32;
  if (f.ops == &FieldOpsOf<std::uint64_t>::ops) return WriteKind::u64;
  if (f.ops == &FieldOpsOf<std::uint32_t>::ops) return WriteKind::u32;
  if (f.ops == &FieldOpsOf<bool>::ops) return WriteKind::boolean;
  return WriteKind::other;
}

}  // namespace

void RecordSchema::index_fields() {
  keys.rebuild(fields);
  required_own.reset();
  write_plan.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    // Bit i stands for fields[i], the same numbering the readers use for `present`, so the two
    // sets can be combined directly.
    required_own[i] = f.presence == Presence::required && f.flattened_in < 0;
    write_plan.push_back({write_kind(f), static_cast<std::uint32_t>(f.offset), static_cast<std::uint32_t>(i)});
  }
}

std::string spelled(std::string_view declared_key, KeySpelling spelling) {
  if (spelling == KeySpelling::as_declared) return std::string(declared_key);
  std::string out;
  out.reserve(declared_key.size());
  bool upper_next = false;
  for (const char c : declared_key) {
    if (c == '_') {
      upper_next = true;
      continue;
    }
    // Only ASCII lower-case letters change. "tenant_id" becomes "tenantId", and "item_2d" becomes
    // "item2d", since the digit uses up the pending upper-casing.
    out.push_back(upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper_next = false;
  }
  return out;
}

std::string written_key(std::string_view declared_key) {
  std::string out;
  append_quoted(out, declared_key);
  out.push_back(':');
  return out;
}

std::string key_text(std::string_view read_key) {
  if (find_escaped_byte(read_key) != read_key.size()) return {};
  return std::string(read_key) + '"';
}

bool read_record(TextReader& r, const RecordSchema& schema, void* record) {
  const int c = r.peek_whitespace();
  if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
  // A record with flattened fields has no array form, so '[' is refused like any other wrong type.
  if (c != '{' && (c != '[' || !schema.flattened.empty())) return r.invalid_type(schema.expecting);
  if (!r.enter()) return false;
  r.eat();
  const bool ok = c == '{' ? read_members(r, schema, record) : read_elements(r, schema, record);
  r.leave();
  // The closing bracket is looked for even after a failure: it moves the
  // position that the failure is reported at.
  const bool closed = c == '{' ? r.end_object() : r.end_array();
  // Failures such as a missing field get their position here, after the closing bracket was tried.
  // fix_position returns false, so the whole expression is true only when both steps succeeded.
  return (ok && closed) || r.fix_position();
}

bool read_record(TreeReader& t, const RecordSchema& schema, const Value& v, void* record) {
  if (v.is_object()) {
    Present present;
    SetAside set_aside(schema.flattened.size());
    for (const auto& [key, member] : v.as_object()) {
      const int index = schema.find(key);
      if (index < 0 && schema.deny_unknown_keys) return t.fail(unknown_field_message(key, schema));
      if (index < 0) continue;
      const Field& f = schema.fields[index];
      if (!is_own(f)) {
        // Copied rather than moved, because the source value is const and stays with the caller.
        set_aside[f.flattened_in].emplace_back(key, member);
        continue;
      }
      if (present[index]) return t.fail(duplicate_field_message(f.read_key));
      present[index] = true;
      if (!f.ops->read_tree(t, member, field_address(record, f))) return false;
    }
    if (const Field* missing = first_missing(schema, present)) return t.fail(missing_field_message(missing->read_key));
    TreeReader members(TreeSetting::content);
    return read_flattened(members, schema, set_aside, record) || t.fail(members.message());
  }
  if (!v.is_array() || !schema.flattened.empty()) return t.invalid_type(v, schema.expecting);
  const Array& elements = v.as_array();
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field& f = schema.fields[i];
    if (i >= elements.size()) {
      if (element_required(schema, f)) return t.fail(invalid_length_message(i, positional_expectation(schema)));
      continue;
    }
    if (!f.ops->read_tree(t, elements[i], field_address(record, f))) return false;
  }
  // Surplus elements are checked after the fields, so a bad element is reported first. For kept
  // content, three elements for two fields give "invalid length 3, expected 2 elements in
  // sequence".
  if (elements.size() > schema.fields.size()) {
    if (t.setting() == TreeSetting::argument)
      return t.fail(invalid_length_message(elements.size(), "fewer elements in array"));
    const std::size_t n = schema.fields.size();
    return t.fail(invalid_length_message(elements.size(), fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s")));
  }
  return true;
}

void prefetch_texts(const RecordSchema& schema, const void* record) {
  for (const RecordSchema::WriteStep& step : schema.write_plan) {
    const void* address = static_cast<const char*>(record) + step.offset;
    if (step.kind == WriteKind::text) {
      __builtin_prefetch(static_cast<const std::string*>(address)->data());
    } else if (step.kind == WriteKind::optional_text) {
      // An absent text has no bytes to ask for. The prefetch is only a hint and changes nothing in
      // what is written.
      if (const auto& text = *static_cast<const std::optional<std::string>*>(address)) __builtin_prefetch(text->data());
    } else if (const FieldOps* ops = schema.fields[step.field].ops; ops->prefetch != nullptr) {
      ops->prefetch(address);
    }
  }
}

namespace {

template <class T>
const T& at(const void* address) {
  return *static_cast<const T*>(address);
}

// One field as FieldOps writes it, for the types the plan does not write
// straight.
void write_other(Writer& w, const RecordSchema& schema, const Field& f, const void* address) {
  // The predicate is asked first, so it can leave out even a none that would otherwise be written
  // as null.
  if (f.omitted != nullptr && f.omitted(address)) return;
  if (f.ops->is_none != nullptr && f.ops->is_none(address) && !schema.none_as_null && !f.null_when_none) return;
  w.quoted_key(f.written_key);
  f.ops->write(w, address);
}

}  // namespace

// Writes no braces, so a caller can add other keys to the same object. Flattened fields already
// carry offsets from the outer record and are written in line; for them it is the outer schema's
// none_as_null that counts.
void write_record_members(Writer& w, const RecordSchema& schema, const void* record) {
  prefetch_texts(schema, record);
  for (const RecordSchema::WriteStep& step : schema.write_plan) {
    const void* address = static_cast<const char*>(record) + step.offset;
    const Field& f = schema.fields[step.field];
    // A field that a predicate may leave out goes the general way.
    if (f.omitted != nullptr) {
      write_other(w, schema, f, address);
      continue;
    }
    switch (step.kind) {
      case WriteKind::text:
        w.quoted_key(f.written_key);
        w.string(at<std::string>(address));
        break;
      case WriteKind::optional_text:
        if (const auto& text = at<std::optional<std::string>>(address)) {
          w.quoted_key(f.written_key);
          w.string(*text);
        } else if (schema.none_as_null || f.null_when_none) {
          w.quoted_key(f.written_key);
          w.null();
        }
        break;
      case WriteKind::i64: w.quoted_key(f.written_key); w.integer(at<std::int64_t>(address)); break;
      case WriteKind::i32: w.quoted_key(f.written_key); w.integer(at<std::int32_t>(address)); break;
      // Unsigned values have their own call because a 64-bit one above 9223372036854775807 does
      // not fit a signed integer.
      case WriteKind::u64: w.quoted_key(f.written_key); w.unsigned_integer(at<std::uint64_t>(address)); break;
      case WriteKind::u32: w.quoted_key(f.written_key); w.unsigned_integer(at<std::uint32_t>(address)); break;
      case WriteKind::boolean: w.quoted_key(f.written_key); w.boolean(at<bool>(address)); break;
      case WriteKind::other: write_other(w, schema, f, address); break;
    }
  }
}

void write_record(Writer& w, const RecordSchema& schema, const void* record) {
  w.begin_object();
  write_record_members(w, schema, record);
  w.end_object();
}

}  // namespace tarvik::json
