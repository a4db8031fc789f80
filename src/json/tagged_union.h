#pragma once
// Internally tagged unions: one object whose tag key names the variant and
// whose other members are the variant's own fields. A std::variant of
// records becomes one by naming its tag key and the tag of each
// alternative, in the variant's order:
//
//   using Patch = std::variant<Upserted, Removed>;
//   template <> struct json::TaggedUnion<Patch> {
//     static constexpr std::string_view name = "Patch";
//     static constexpr std::string_view tag_key = "type";
//     static constexpr std::array<std::string_view, 2> tags{"upserted", "removed"};
//   };
//
// On reading the tag may stand anywhere among the members; the others are
// kept as parsed values, in their order, until the object ends, and the
// variant is then read from them, so failures inside the variant carry no
// position of their own. On writing the tag comes first.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::json {

template <class U>
struct TaggedUnion;

template <class U>
concept TaggedUnionType = requires {
  TaggedUnion<U>::tag_key;
  TaggedUnion<U>::tags;
  std::variant_size<U>::value;
};

struct UnionShape {
  std::string expecting;  // "internally tagged enum Name"
  std::string_view tag_key;
  std::span<const std::string_view> tags;
};

// Read the tag's index and keep every other member (an object in reading
// order, or the array after the tag for the positional form).
bool read_tagged_members(TextReader& r, const UnionShape& shape, int& tag, Value& rest);
bool read_tagged_members(TreeReader& t, const UnionShape& shape, const Value& v, int& tag, Value& rest);

template <TaggedUnionType U>
struct Codec<U> {
  using Traits = TaggedUnion<U>;

  static const UnionShape& shape() {
    static const UnionShape instance{"internally tagged enum " + std::string(Traits::name), Traits::tag_key,
                                     Traits::tags};
    return instance;
  }

  static bool read(TextReader& r, U& out) {
    int tag = 0;
    Value rest;
    if (!read_tagged_members(r, shape(), tag, rest)) return false;
    TreeReader members(TreeSetting::content);
    return read_variant(members, rest, tag, out) || r.fail(members.message());
  }
  static bool read(TreeReader& t, const Value& v, U& out) {
    int tag = 0;
    Value rest;
    if (!read_tagged_members(t, shape(), v, tag, rest)) return false;
    TreeReader members(TreeSetting::content);
    return read_variant(members, rest, tag, out) || t.fail(members.message());
  }
  static void write(Writer& w, const U& value) {
    static const std::string tag_key = written_key(Traits::tag_key);
    static const std::vector<std::string> tags = quoted_names(Traits::tags);
    w.begin_object();
    w.quoted_key(tag_key);
    w.raw(tags[value.index()]);
    std::visit(
        [&w](const auto& alternative) {
          using A = std::decay_t<decltype(alternative)>;
          write_record_members(w, Codec<A>::schema(), &alternative);
        },
        value);
    w.end_object();
  }

 private:
  static bool read_variant(TreeReader& t, const Value& members, int tag, U& out) {
    return read_alternative(t, members, tag, out, std::make_index_sequence<std::variant_size_v<U>>{});
  }
  template <std::size_t... I>
  static bool read_alternative(TreeReader& t, const Value& members, int tag, U& out, std::index_sequence<I...>) {
    using Reader = bool (*)(TreeReader&, const Value&, U&);
    static constexpr Reader readers[] = {[](TreeReader& tr, const Value& v, U& u) {
      using A = std::variant_alternative_t<I, U>;
      return Codec<A>::read(tr, v, u.template emplace<I>());
    }...};
    return readers[tag](t, members, out);
  }
};

}  // namespace tarvik::json
