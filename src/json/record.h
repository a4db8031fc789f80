#pragma once
// Records: a struct declares its fields once, in order, and gets readers
// from text and from parsed values and the compact and pretty writers.
//
//   struct Sample {
//     std::string id;
//     std::uint32_t count = 0;
//     std::optional<std::string> note;
//     std::vector<std::string> tags;
//     std::optional<std::string> error;
//     static json::RecordSchema json_schema() {
//       return json::record<Sample>("Sample")
//           .field("id", &Sample::id)                          // required
//           .field("count", &Sample::count, json::defaulted)    // absent: keeps its default
//           .field("note", &Sample::note)                       // optional: absent or null is none
//           .alias("remark")                                    // "remark" is read as "note"
//           .field("tags", &Sample::tags, json::omit_default)   // absent: empty; left out when empty
//           .field("error", &Sample::error, json::null_when_none);  // optional, written as null
//     }
//   };
//
// Reading: keys match exactly; unknown keys are skipped with their value
// (or refused, with deny_unknown_keys()); a
// key given twice fails with "duplicate field"; after the object the first
// absent required key in declared order fails with "missing field". A record
// may also come as an array of its values in declared order, unless it
// flattens another (see flatten below). The array holds an element for every
// required and every optional field (null for an optional one not given); it
// may end before a defaulted field (which keeps its default), unless the
// record declares every_element_required(), and before an optional one too
// when the record declares optionals_may_end_the_array().
// Writing: keys in declared order; an absent optional is left out, or written as null for
// fields declared with null_when_none and records declared with
// none_as_null(). A field declared with json::omitted_when<&predicate> (a
// defaulted one, or a required one that is still read as required) is left
// out while the predicate holds for its value (a nested record that holds
// nothing, say). A field declared with omit_default reads as defaulted
// and is left out while it equals the value-initialized value of its type (an
// empty list, the first value of an enumeration, a record equal to a
// default-made one); the member's own default must be that value, so that
// what is left out reads back the same.
// A field's alias is a second key it is read from (one occurrence under
// each counts as given twice); failures name the field's read key and the
// writer its declared key.
//
// Key spelling: a field is written under its declared key and read from its
// read key, the same unless the record or the field says otherwise. A record
// whose argument arrives from the front end in camelCase and goes on in
// snake_case declares its snake_case keys once and reads them in camelCase:
//
//     return json::record<Claim>("Claim")
//         .read_keys(json::camel_case)               // before the fields
//         .field("tenant_id", &Claim::tenant_id)     // read "tenantId", written "tenant_id"
//         .field("company_email", &Claim::email)
//         .read_as("selectedMailbox");               // this field alone: read "selectedMailbox"
//
// Failures name the read key ("missing field `tenantId`"); an alias stays a
// second read key as given. Flattened fields keep the keys of their own
// record.

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec.h"
#include "json/own_form.h"
#include "json/transcode_ops.h"

namespace tarvik::json {

enum class Presence : std::uint8_t { required, optional, defaulted };

struct FieldOps {
  bool (*read_text)(TextReader&, void*);
  bool (*read_tree)(TreeReader&, const Value&, void*);
  void (*write)(Writer&, const void*);
  // Null for a type that is never none, so writing asks only optionals.
  bool (*is_none)(const void*);
  // For text fields: asks for the bytes the text keeps apart from the record
  // to be loaded, so that a record's texts come from memory all at once
  // rather than one after the other as they are written. Null otherwise.
  void (*prefetch)(const void*);
  // Reads the field's value and writes the field again (json/transcode_ops.h).
  bool (*transcode)(Transcoding&, MemberKeys&, const MemberWrite&);
  // Whether the field's value stands in its own compact form (json/own_form.h).
  bool (*own_form)(OwnFormScan&, const OwnFormField&);
  // For a list of records, optional or not: the own-form check of one element.
  ListElementCheck list_element;
};

template <class T>
struct IsText : std::false_type {};
template <>
struct IsText<std::string> : std::true_type {};
template <>
struct IsText<std::optional<std::string>> : std::true_type {};

template <class T>
struct FieldOpsOf {
  static bool read_text(TextReader& r, void* p) { return Codec<T>::read(r, *static_cast<T*>(p)); }
  static bool read_tree(TreeReader& t, const Value& v, void* p) { return Codec<T>::read(t, v, *static_cast<T*>(p)); }
  static void write(Writer& w, const void* p) { Codec<T>::write(w, *static_cast<const T*>(p)); }
  static bool is_none(const void* p) { return !static_cast<const T*>(p)->has_value(); }
  static constexpr auto none_check() -> bool (*)(const void*) {
    if constexpr (IsOptional<T>::value)
      return &is_none;
    else
      return nullptr;
  }
  static void prefetch(const void* p) {
    const T& text = *static_cast<const T*>(p);
    if constexpr (IsOptional<T>::value) {
      if (text) __builtin_prefetch(text->data());
    } else {
      __builtin_prefetch(text.data());
    }
  }
  static constexpr auto prefetch_op() -> void (*)(const void*) {
    if constexpr (IsText<T>::value)
      return &prefetch;
    else
      return nullptr;
  }
  static bool transcode(Transcoding& t, MemberKeys& keys, const MemberWrite& m) {
    return transcode_member<T>(t, keys, m);
  }
  static constexpr FieldOps ops{&read_text, &read_tree,          &write,                        none_check(),
                                prefetch_op(), &transcode,       &own_form_member<T>,
                                RecordListElement<T>::check};
};

struct Field {
  std::string_view key;  // the key written
  std::size_t offset;
  const FieldOps* ops;
  Presence presence;
  bool null_when_none = false;
  // When set and true for the value, the field is not written.
  bool (*omitted)(const void*) = nullptr;
  std::string_view alias = {};  // a second key that reads this field, or empty
  // The key read and named by failures; the builder fills it from `key`
  // and the record's spelling unless the field gives its own.
  std::string read_key = {};
  // The declared key as the writer puts it, `"key":`, quoted once here.
  std::string written_key = {};
  // The read key as it stands in the text after its opening quote, `key"`,
  // for the reader to match without scanning; empty for a key that a text
  // would have to escape.
  std::string read_key_text = {};
  // For a field of a flattened record: its index in RecordSchema::flattened;
  // -1 for the record's own fields.
  int flattened_in = -1;
};

// How a record reads the keys it declares: as declared, or in camelCase
// (each '_' dropped and the character after it upper-cased).
enum class KeySpelling : std::uint8_t { as_declared, camel_case };
inline constexpr KeySpelling camel_case = KeySpelling::camel_case;

std::string spelled(std::string_view declared_key, KeySpelling spelling);
// `"key":`, the key quoted and escaped as a string literal.
std::string written_key(std::string_view declared_key);
// `key"`, or empty when the key holds a byte that a string escapes.
std::string key_text(std::string_view read_key);

template <class T>
bool equals_value_initialized(const void* p) {
  return *static_cast<const T*>(p) == T{};
}

constexpr std::size_t max_record_fields = 128;

struct RecordSchema;

// Which field reads a key: an open-addressed table over the read keys and
// aliases, rebuilt as the record is declared, so that a key out of declared
// order costs a probe or two instead of a pass over every field.
class KeyTable {
 public:
  void rebuild(const std::vector<Field>& fields);
  // Index of the field that reads the key, or -1.
  int find(std::string_view key, const std::vector<Field>& fields) const;

 private:
  static std::size_t hash(std::string_view key);
  std::vector<std::uint8_t> slots_;  // a field's index + 1; 0 when empty
};

// A nested record whose fields stand in the enclosing object.
struct FlattenedRecord {
  const RecordSchema* schema;
  std::size_t offset;
};

struct RecordSchema {
  std::string name;
  std::string expecting;  // "struct Name"
  // Every field written, those of flattened records included.
  std::vector<Field> fields;
  std::vector<FlattenedRecord> flattened;
  bool none_as_null = false;
  // The array form holds an element for every field, defaulted ones too; a
  // shorter array is refused.
  bool every_element_required = false;
  // The array form may end before an optional field, which reads as none.
  bool optionals_may_end_the_array = false;
  // A key no field reads fails with "unknown field `{}`,
  // expected {}" instead of being skipped.
  bool deny_unknown_keys = false;

  // Derived from the fields each time they change.
  KeyTable keys;
  std::bitset<max_record_fields> required_own;  // the record's own required fields
  // How each field is written, in declared order: texts, integers and
  // booleans straight, without the calls through their FieldOps.
  struct WriteStep {
    enum class Kind : std::uint8_t { text, optional_text, i64, i32, u64, u32, boolean, other };
    Kind kind;  // from the field's FieldOps alone
    std::uint32_t offset;
    std::uint32_t field;  // its index in `fields`
  };
  std::vector<WriteStep> write_plan;
  void index_fields();

  // Index of the field with this key, or -1. Keys mostly arrive in declared
  // order, so the field at `from` is tried first.
  int find(std::string_view key, std::size_t from = 0) const {
    if (from < fields.size() && fields[from].read_key == key) return static_cast<int>(from);
    return keys.find(key, fields);
  }
  bool writes(std::string_view key) const {
    for (const Field& f : fields)
      if (f.key == key) return true;
    return false;
  }
};

bool read_record(TextReader& r, const RecordSchema& schema, void* record);
bool read_record(TreeReader& t, const RecordSchema& schema, const Value& v, void* record);
// The members alone, for records whose object also holds other keys.
void write_record_members(Writer& w, const RecordSchema& schema, const void* record);
void write_record(Writer& w, const RecordSchema& schema, const void* record);
// Asks for the bytes of the record's texts to be loaded (FieldOps::prefetch).
void prefetch_texts(const RecordSchema& schema, const void* record);

inline constexpr struct DefaultedTag {
} defaulted;
inline constexpr struct OmitDefaultTag {
} omit_default;
inline constexpr struct NullWhenNoneTag {
} null_when_none;

template <auto Predicate>
struct OmittedWhen {};
// A defaulted field is left out on writing while Predicate(value) holds.
template <auto Predicate>
inline constexpr OmittedWhen<Predicate> omitted_when{};

template <class R>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string_view name) {
    schema_.name = name;
    schema_.expecting = "struct " + schema_.name;
  }

  // A record that is one variant of a tagged union: its failures name it
  // "struct variant Union::Name".
  RecordBuilder& struct_variant_of(std::string_view union_name) {
    schema_.expecting = "struct variant " + std::string(union_name) + "::" + schema_.name;
    return *this;
  }

  template <class T>
  RecordBuilder& field(std::string_view key, T R::*member) {
    return add(key, member, IsOptional<T>::value ? Presence::optional : Presence::required);
  }
  template <class T>
  RecordBuilder& field(std::string_view key, T R::*member, DefaultedTag) {
    return add(key, member, Presence::defaulted);
  }
  template <class T, auto Predicate>
  RecordBuilder& field(std::string_view key, T R::*member, DefaultedTag, OmittedWhen<Predicate>) {
    static_assert(std::is_invocable_r_v<bool, decltype(Predicate), const T&>);
    push({key, offset_of(member), &FieldOpsOf<T>::ops, Presence::defaulted, false,
          [](const void* p) -> bool { return Predicate(*static_cast<const T*>(p)); }});
    return *this;
  }
  // A field read by the presence of its type (required unless optional) and
  // left out on writing while Predicate(value) holds.
  template <class T, auto Predicate>
  RecordBuilder& field(std::string_view key, T R::*member, OmittedWhen<Predicate>) {
    static_assert(std::is_invocable_r_v<bool, decltype(Predicate), const T&>);
    add(key, member, IsOptional<T>::value ? Presence::optional : Presence::required);
    schema_.fields.back().omitted = [](const void* p) -> bool { return Predicate(*static_cast<const T*>(p)); };
    return *this;
  }
  template <class T>
  RecordBuilder& field(std::string_view key, T R::*member, OmitDefaultTag) {
    // A member whose default is another value would not read back as written.
    if (!(probe_.*member == T{})) std::abort();
    add(key, member, Presence::defaulted);
    schema_.fields.back().omitted = &equals_value_initialized<T>;
    return *this;
  }
  template <class T>
  RecordBuilder& field(std::string_view key, T R::*member, NullWhenNoneTag) {
    static_assert(IsOptional<T>::value, "null_when_none is for optional members");
    add(key, member, Presence::optional);
    schema_.fields.back().null_when_none = true;
    return *this;
  }
  // The fields of a nested record, read from and written into this object.
  // A record that flattens another is read from an object only. Its own keys
  // are read as they come; the members under every other key are read whole
  // as values (depth, escapes, UTF-8 and number range all checked) and set
  // aside, and at the end of the object the nested record is read from the
  // ones under its keys, in their order: its failures, a repeated key among
  // them included, are placed after the object's closing brace.
  template <class T>
  RecordBuilder& flatten(T R::*member) {
    const RecordSchema& nested = Codec<T>::schema();
    const std::size_t base = offset_of(member);
    const auto index = static_cast<int>(schema_.flattened.size());
    schema_.flattened.push_back({&nested, base});
    for (Field f : nested.fields) {
      f.offset += base;
      f.flattened_in = index;
      push(std::move(f));
    }
    return *this;
  }
  // A second key for the field declared last.
  RecordBuilder& alias(std::string_view other_key) {
    if (schema_.fields.empty() || other_key.empty() || schema_.find(other_key) >= 0) std::abort();
    schema_.fields.back().alias = other_key;
    schema_.index_fields();
    return *this;
  }
  // How the keys of the fields declared after it are read; declared first.
  RecordBuilder& read_keys(KeySpelling spelling) {
    if (!schema_.fields.empty()) std::abort();
    spelling_ = spelling;
    return *this;
  }
  // The key that the field declared last is read from, in place of its
  // spelled key; it is still written under its declared key.
  RecordBuilder& read_as(std::string_view read_key) {
    if (schema_.fields.empty() || read_key.empty()) std::abort();
    Field f = std::move(schema_.fields.back());
    schema_.fields.pop_back();
    f.read_key = read_key;
    push(std::move(f));
    return *this;
  }
  RecordBuilder& none_as_null() {
    schema_.none_as_null = true;
    return *this;
  }
  // An array form must give every field an element, defaulted ones too:
  // "invalid length {n}, expected struct Name with {fields} elements"
  // otherwise.
  RecordBuilder& every_element_required() {
    schema_.every_element_required = true;
    return *this;
  }
  // An array form may end before an optional field as before a defaulted
  // one: the field reads as none and the next one is looked at.
  RecordBuilder& optionals_may_end_the_array() {
    schema_.optionals_may_end_the_array = true;
    return *this;
  }
  // For files a person writes by hand, where a misspelt key must not pass
  // unnoticed; not with flatten.
  RecordBuilder& deny_unknown_keys() {
    if (!schema_.flattened.empty()) std::abort();
    schema_.deny_unknown_keys = true;
    return *this;
  }

  operator RecordSchema() const { return schema_; }

 private:
  template <class T>
  RecordBuilder& add(std::string_view key, T R::*member, Presence presence) {
    push({key, offset_of(member), &FieldOpsOf<T>::ops, presence, false, nullptr});
    return *this;
  }
  template <class T>
  std::size_t offset_of(T R::*member) const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe_.*member)) -
                                    reinterpret_cast<const char*>(&probe_));
  }
  void push(Field f);

  R probe_{};
  RecordSchema schema_;
  KeySpelling spelling_ = KeySpelling::as_declared;
};

// A key read or written by two fields is a mistake in the declaration.
template <class R>
void RecordBuilder<R>::push(Field f) {
  if (f.read_key.empty()) f.read_key = spelled(f.key, spelling_);
  if (f.written_key.empty()) f.written_key = written_key(f.key);
  f.read_key_text = key_text(f.read_key);
  if (schema_.fields.size() == max_record_fields || schema_.find(f.read_key) >= 0 || schema_.writes(f.key) ||
      (!f.alias.empty() && schema_.find(f.alias) >= 0))
    std::abort();
  schema_.fields.push_back(std::move(f));
  schema_.index_fields();
}

template <class R>
RecordBuilder<R> record(std::string_view name) {
  return RecordBuilder<R>(name);
}

template <class R>
concept Record = requires {
  { R::json_schema() } -> std::convertible_to<RecordSchema>;
};

template <Record R>
struct Codec<R> {
  // Read and written by its schema alone, which the transcoder walks.
  static constexpr bool reads_by_schema = true;
  static const RecordSchema& schema() {
    static const RecordSchema instance = R::json_schema();
    return instance;
  }
  static bool read(TextReader& r, R& out) { return read_record(r, schema(), &out); }
  static bool read(TreeReader& t, const Value& v, R& out) { return read_record(t, schema(), v, &out); }
  static void write(Writer& w, const R& record) { write_record(w, schema(), &record); }
  static void prefetch(const R& record) { prefetch_texts(schema(), &record); }
};

// The element check of R's first field in declared order that is a list of
// records: the list its own form holds first, unless a field before it
// holds one within. None when R has none.
template <Record R>
ListElementCheck first_record_list_element() {
  for (const Field& field : Codec<R>::schema().fields)
    if (field.ops->list_element != nullptr) return field.ops->list_element;
  return nullptr;
}

}  // namespace tarvik::json
