// Records and tagged unions from arbitrary bytes. What reads as a record
// writes back, compact and pretty, to text that reads as the same record,
// and compact text is a fixed point. The value parsed from the same bytes
// reads as the same record too: reading from text only ever rejects more
// (repeated keys), never less.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "json/json.h"

namespace tarvik::fuzz {

enum class Side { primary, secondary };
enum class Scope { manual, dm, group, room };

}  // namespace tarvik::fuzz

namespace tarvik::json {

template <>
struct EnumNames<fuzz::Side> {
  static constexpr std::array<std::string_view, 2> names{"primary", "secondary"};
};
template <>
struct EnumNames<fuzz::Scope> {
  static constexpr std::array<std::string_view, 4> names{"manual", "dm", "group", "room"};
};

}  // namespace tarvik::json

namespace tarvik::fuzz {

struct Rec {
  std::string id;
  std::uint32_t n = 0;
  std::optional<Side> s;
  bool flag = false;
  std::int64_t count = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  static json::RecordSchema json_schema() {
    return json::record<Rec>("Rec")
        .field("id", &Rec::id)
        .field("n", &Rec::n, json::defaulted)
        .field("s", &Rec::s)
        .field("flag", &Rec::flag, json::defaulted)
        .field("count", &Rec::count, json::defaulted)
        .field("tags", &Rec::tags, json::defaulted)
        .field("labels", &Rec::labels, json::defaulted);
  }
  bool operator==(const Rec&) const = default;
};

// Writes absent optionals as null.
struct Holder {
  std::string name;
  std::vector<Rec> items;
  std::optional<Rec> best;
  double ratio = 0;
  json::Value payload;
  static json::RecordSchema json_schema() {
    return json::record<Holder>("Holder")
        .field("name", &Holder::name)
        .field("items", &Holder::items, json::defaulted)
        .field("best", &Holder::best)
        .field("ratio", &Holder::ratio, json::defaulted)
        .field("payload", &Holder::payload)
        .none_as_null();
  }
  bool operator==(const Holder&) const = default;
};

struct Removed {
  std::int64_t seq = 0;
  std::string item_id;
  static json::RecordSchema json_schema() {
    return json::record<Removed>("Removed").field("seq", &Removed::seq).field("item_id", &Removed::item_id);
  }
  bool operator==(const Removed&) const = default;
};

struct Updated {
  std::int64_t seq = 0;
  Rec rec;
  Scope scope = Scope::manual;
  static json::RecordSchema json_schema() {
    return json::record<Updated>("Updated")
        .field("seq", &Updated::seq)
        .field("rec", &Updated::rec)
        .field("scope", &Updated::scope, json::defaulted);
  }
  bool operator==(const Updated&) const = default;
};

using Patch = std::variant<Updated, Removed>;

}  // namespace tarvik::fuzz

namespace tarvik::json {

template <>
struct TaggedUnion<fuzz::Patch> {
  static constexpr std::string_view name = "Patch";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 2> tags{"updated", "removed"};
};

}  // namespace tarvik::json

namespace tarvik::fuzz {

struct Envelope {
  std::string id;
  Patch patch;
  std::optional<Scope> scope;
  static json::RecordSchema json_schema() {
    return json::record<Envelope>("Envelope")
        .field("id", &Envelope::id)
        .field("patch", &Envelope::patch)
        .field("scope", &Envelope::scope);
  }
  bool operator==(const Envelope&) const = default;
};

template <class T>
void check_type(std::string_view input, const Result<json::Value>& parsed) {
  const auto read = json::from_text<T>(input);
  if (!read) {
    check_failure(read.error().message, input, false);
    return;
  }
  const std::string written = json::to_string(*read);
  const auto again = json::from_text<T>(written);
  check(again && *again == *read, "written text reads back to the same record", input);
  check(json::to_string(*again) == written, "written text written again is byte-identical", input);
  const auto pretty = json::from_text<T>(json::to_string_pretty(*read));
  check(pretty && *pretty == *read, "pretty text reads back to the same record", input);
  // Skipped members are checked for their syntax only (not their depth,
  // number range or UTF-8), so the text may read while parsing it fails.
  if (!parsed) return;
  const auto tree = json::from_value<T>(*parsed);
  check(tree.has_value(), "the parsed value of a record that read reads too", input);
  check(*tree == *read, "the parsed value reads as the same record", input);
}

}  // namespace tarvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = tarvik::json::parse(input);
  check_type<Holder>(input, parsed);
  check_type<Envelope>(input, parsed);
  check_type<Patch>(input, parsed);
  return 0;
}
