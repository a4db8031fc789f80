/*
 * Does the work behind every enumeration's codec without templates: names come in as a span, and
 * an index goes out for the header's templates to cast. The text and tree readers accept the same
 * two forms, a name or a one-key object, and both end in find_name. An index is meaningful only
 * when the reader returned true; after an unknown name it is -1.
 */
#include "json/enumeration.h"

#include <fmt/format.h>

#include "json/format.h"

namespace tarvik::json {

std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  // The separator goes before each name but the first, so three names give "one of `a`, `b`, `c`".
  for (std::size_t i = 0; i < names.size(); ++i) fmt::format_to(std::back_inserter(out), "{}`{}`", i ? ", " : "", names[i]);
  return out;
}

std::string unknown_variant_message(std::string_view got, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", got);
  return fmt::format("unknown variant `{}`, expected {}", got, expected_one_of(names));
}

// Literal k belongs to names[k]; the codec's write indexes the result by the enum's value, so the
// order must stay.
std::vector<std::string> quoted_names(std::span<const std::string_view> names) {
  std::vector<std::string> literals(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) append_quoted(literals[i], names[i]);
  return literals;
}

// The first match wins, so a repeated name gives its lowest index. Lengths are compared first,
// because same_bytes gets the sought name as a bare pointer.
int find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].size() == name.size() && same_bytes(name.data(), names[i])) return static_cast<int>(i);
  return -1;
}

bool read_variant_name(TextReader& r, std::span<const std::string_view> names, int& index) {
  const int c = r.peek_whitespace();
  if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
  if (c != '"') return r.invalid_type("variant identifier");
  r.eat();
  std::string_view name;
  if (!r.parse_string(name)) return false;
  index = find_name(names, name);
  if (index < 0) return r.fail(unknown_variant_message(name, names)) || r.fix_position();
  return true;
}

bool read_variant_name(TreeReader& t, const Value& v, std::span<const std::string_view> names, int& index) {
  if (!v.is_string()) return t.invalid_type(v, "variant identifier");
  index = find_name(names, v.as_string());
  return index >= 0 || t.fail(unknown_variant_message(v.as_string(), names));
}

namespace {

// The value under the name in the object form: null.
bool read_unit(TextReader& r) {
  const int c = r.peek_whitespace();
  if (c < 0) return r.fail_peek(SyntaxError::eof_while_parsing_value);
  if (c != 'n') return r.invalid_type("unit");
  r.eat();
  // The 'n' is already eaten, so only the rest of "null" is left to match.
  return r.parse_ident("ull") || r.fix_position();
}

}  // namespace

bool read_enum_index(TextReader& r, std::span<const std::string_view> names, int& index) {
  const int c = r.peek_whitespace();
  if (c == '"') return read_variant_name(r, names, index);
  // Any other start, such as a digit, is reported as a syntax error here, whereas the tree reader
  // reports an invalid type.
  if (c != '{') return r.fail_peek(c < 0 ? SyntaxError::eof_while_parsing_value : SyntaxError::expected_value);
  if (!r.enter()) return false;
  r.eat();
  const bool ok = read_variant_name(r, names, index) && r.parse_colon() && read_unit(r);
  // Runs before the result is looked at, so that enter() is paired with leave() on failure too.
  r.leave();
  if (!ok) return false;
  const int end = r.peek_whitespace();
  if (end == '}') {
    r.eat();
    return true;
  }
  // A second key ends up here: in {"a":null,"b":null} the comma stands where '}' must be.
  return r.fail_here(end < 0 ? SyntaxError::eof_while_parsing_object : SyntaxError::expected_value);
}

bool read_enum_index(TreeReader& t, const Value& v, std::span<const std::string_view> names, int& index) {
  if (v.is_string()) {
    index = find_name(names, v.as_string());
    return index >= 0 || t.fail(unknown_variant_message(v.as_string(), names));
  }
  if (!v.is_object()) return t.invalid_type(v, "string or map");
  const Object& members = v.as_object();
  // An empty object fails with the same text as one with two keys.
  if (members.size() != 1) return t.fail(invalid_value_message("map", "map with a single key"));
  const auto& [name, unit] = members.front();
  index = find_name(names, name);
  if (index < 0) return t.fail(unknown_variant_message(name, names));
  // Members kept by a tagged union may also give an empty object.
  const bool empty_object = unit.is_object() && unit.as_object().empty();
  // So {"a":{}} reads as `a` under the content setting, and fails as not a unit under any other.
  if (unit.is_null() || (empty_object && t.setting() == TreeSetting::content)) return true;
  return t.invalid_type(unit, "unit");
}

}  // namespace tarvik::json
