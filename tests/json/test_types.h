/*
 * Gives the codec tests their data types, each record describing itself through a static
 * json_schema() that ties JSON keys to member pointers. Enumerations and the Patch variant are
 * described from outside, by specialising EnumNames and TaggedUnion in tarvik::json, which is why
 * the namespaces are closed and reopened. Those specialisations must come before any code that
 * would instantiate the templates for the same types.
 */
#pragma once
// Small records, enumerations and unions shared by the codec tests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"

namespace tarvik::json::testing {

enum class Side { primary, secondary };
enum class Mode { standard, locked_onboarding };
enum class Scope { manual, dm, group, room };

}  // namespace tarvik::json::testing

namespace tarvik::json {

template <>
struct EnumNames<testing::Side> {
  // Names are matched to enumerators by position alone, so both lists must be kept in the same
  // order.
  static constexpr std::array<std::string_view, 2> names{"primary", "secondary"};
};
template <>
struct EnumNames<testing::Mode> {
  static constexpr std::array<std::string_view, 2> names{"standard", "locked_onboarding"};
};
template <>
struct EnumNames<testing::Scope> {
  // Scope::room has value 3 and pairs with names[3], "room"; inserting an enumerator earlier
  // shifts the pairing.
  static constexpr std::array<std::string_view, 4> names{"manual", "dm", "group", "room"};
};
}  // namespace tarvik::json

namespace tarvik::json::testing {


struct Rec {
  std::string id;
  std::uint32_t n = 0;
  std::optional<Side> s;
  bool flag = false;
  std::int64_t count = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;

  // The order of these calls is visible in the tests: it fixes the order of written keys and the
  // meaning of elements when a record is given as an array. With seven fields, an eight-element
  // array is rejected.
  static RecordSchema json_schema() {
    return record<Rec>("Rec")
        .field("id", &Rec::id)
        .field("n", &Rec::n, defaulted)
        .field("s", &Rec::s)
        .field("flag", &Rec::flag, defaulted)
        .field("count", &Rec::count, defaulted)
        .field("tags", &Rec::tags, defaulted)
        .field("labels", &Rec::labels, defaulted);
  }
  // Lets a decoded Patch be compared with its round-tripped copy, since variant equality needs it
  // from Updated, which holds a Rec.
  bool operator==(const Rec&) const = default;
};

struct Holder {
  std::string name;
  std::vector<Rec> items;
  std::optional<Rec> best;
  Value payload;

  static RecordSchema json_schema() {
    return record<Holder>("Holder")
        .field("name", &Holder::name)
        .field("items", &Holder::items, defaulted)
        .field("best", &Holder::best)
        .field("payload", &Holder::payload);
  }
};

struct Removed {
  std::int64_t seq = 0;
  std::string item_id;
  static RecordSchema json_schema() {
    // Neither field is marked defaulted, so leaving one out is an error; with both absent, `seq`
    // is the one reported.
    return record<Removed>("Removed").field("seq", &Removed::seq).field("item_id", &Removed::item_id);
  }
  bool operator==(const Removed&) const = default;
};

struct Updated {
  std::int64_t seq = 0;
  Rec rec;
  // Matches the first enumerator, and is the value left in place when the defaulted key is absent.
  Scope scope = Scope::manual;
  static RecordSchema json_schema() {
    return record<Updated>("Updated")
        .field("seq", &Updated::seq)
        .field("rec", &Updated::rec)
        .field("scope", &Updated::scope, defaulted);
  }
  bool operator==(const Updated&) const = default;
};

using Patch = std::variant<Updated, Removed>;

}  // namespace tarvik::json::testing

namespace tarvik::json {

template <>
struct TaggedUnion<testing::Patch> {
  static constexpr std::string_view name = "Patch";
  static constexpr std::string_view tag_key = "type";
  // Tags line up with the alternatives of Patch by position: "updated" is index 0 and "removed" is
  // index 1. Reordering one list without the other would bind tags to the wrong record.
  static constexpr std::array<std::string_view, 2> tags{"updated", "removed"};
};

}  // namespace tarvik::json

namespace tarvik::json::testing {

// Places a Patch inside another record, so that errors raised within a nested union can be
// observed.
struct Envelope {
  std::string id;
  Patch patch;
  static RecordSchema json_schema() {
    return record<Envelope>("Envelope").field("id", &Envelope::id).field("patch", &Envelope::patch);
  }
};

}  // namespace tarvik::json::testing

namespace tarvik::json::testing {

// The failure text of a result, or "ok" when it succeeded.
template <class R>
std::string failure(const R& result) {
  // Returning "ok" on success means an input that unexpectedly decodes shows up as a plain text
  // mismatch, and error() is not touched in that case.
  return result ? std::string("ok") : result.error().message;
}

}  // namespace tarvik::json::testing
