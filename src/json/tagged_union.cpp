/*
 * Splits a tagged value into the index of its variant and a Value with everything else, once from
 * text and once from a parsed tree. An object may carry the tag at any position but exactly once,
 * while an array must carry it as its first element. A missing tag fails here, because the caller
 * picks the variant's reader by that index.
 */
#include "json/tagged_union.h"

namespace tarvik::json {

namespace {

bool read_object_members(TextReader& r, const UnionShape& shape, int& tag, Object& rest) {
  bool first = true;
  bool tagged = false;
  std::string_view key;
  for (int step; (step = r.next_key(first, key)) != 0;) {
    if (step < 0) return false;
    if (key == shape.tag_key) {
      if (tagged) return r.fail(duplicate_field_message(shape.tag_key));
      tagged = true;
      if (!r.parse_colon() || !read_variant_name(r, shape.tags, tag)) return false;
      continue;
    }
    // The key is copied because `key` is a view that the next next_key call sets again. Repeated
    // keys other than the tag are not refused here: {"a":1,"a":2} puts both in `rest`.
    Member& member = rest.emplace_back(std::string(key), Value());
    if (!r.parse_colon() || !r.parse_value(member.second, true)) return false;
  }
  return tagged || r.fail(missing_field_message(shape.tag_key));
}

bool read_array_members(TextReader& r, const UnionShape& shape, int& tag, Array& rest) {
  bool first = true;
  int step = r.next_element(first);
  if (step < 0) return false;
  if (step == 0) return r.fail(missing_field_message(shape.tag_key));
  if (!read_variant_name(r, shape.tags, tag)) return false;
  // `first` carries on from the tag's own step, so a comma is due before each further element.
  while ((step = r.next_element(first)) != 0)
    if (step < 0 || !r.parse_value(rest.emplace_back(), true)) return false;
  return true;
}

}  // namespace

bool read_tagged_members(TextReader& r, const UnionShape& shape, int& tag, Value& rest) {
  const int c = r.peek_whitespace();
  if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
  if (c != '{' && c != '[') return r.invalid_type(shape.expecting);
  if (!r.enter()) return false;
  r.eat();
  bool ok;
  if (c == '{') {
    Object members;
    ok = read_object_members(r, shape, tag, members);
    rest = Value::ordered(std::move(members));
  } else {
    Array elements;
    ok = read_array_members(r, shape, tag, elements);
    rest = Value(std::move(elements));
  }
  // Pairs with enter() on failure too; `ok` carries a failure past the closing bracket's check.
  r.leave();
  const bool closed = c == '{' ? r.end_object() : r.end_array();
  return (ok && closed) || r.fix_position();
}

bool read_tagged_members(TreeReader& t, const UnionShape& shape, const Value& v, int& tag, Value& rest) {
  if (v.is_object()) {
    Object members;
    bool tagged = false;
    for (const auto& [key, member] : v.as_object()) {
      if (key != shape.tag_key) {
        members.emplace_back(key, member);
        continue;
      }
      if (tagged) return t.fail(duplicate_field_message(shape.tag_key));
      tagged = true;
      if (!read_variant_name(t, member, shape.tags, tag)) return false;
    }
    if (!tagged) return t.fail(missing_field_message(shape.tag_key));
    rest = Value::ordered(std::move(members));
    return true;
  }
  if (!v.is_array()) return t.invalid_type(v, shape.expecting);
  const Array& elements = v.as_array();
  if (elements.empty()) return t.fail(missing_field_message(shape.tag_key));
  if (!read_variant_name(t, elements.front(), shape.tags, tag)) return false;
  // The empty check above makes begin() + 1 valid. An array of the tag alone leaves an empty
  // array.
  rest = Value(Array(elements.begin() + 1, elements.end()));
  return true;
}

}  // namespace tarvik::json
