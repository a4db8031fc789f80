// Records and tagged unions from arbitrary bytes. What reads as a record
// writes back, compact and pretty, to text that reads as the same record,
// and compact text is a fixed point. The value parsed from the same bytes
// reads as the same record too: reading from text only ever rejects more
// (repeated keys), never less. Transcoding the bytes gives what reading and
// writing them gives, or the same failure, and its one pass never accepts
// what reading refuses; the own-form check answers only text that reads
// and writes as itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "json/json.h"
#include "json/transcode.h"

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

bool without_id(const Rec& rec) { return rec.id.empty(); }

// The field options the records above do not use.
struct Options {
  std::string tenant_id;
  std::optional<std::string> note;
  std::vector<Scope> scopes;
  Rec rec;
  std::string label;
  std::optional<json::RawValue> raw;
  std::optional<std::int32_t> hint = 3;
  float scale = 0.25F;
  std::optional<Holder> holder;
  static json::RecordSchema json_schema() {
    return json::record<Options>("Options")
        .read_keys(json::camel_case)
        .field("tenant_id", &Options::tenant_id)
        .field("note", &Options::note, json::null_when_none)
        .field("scopes", &Options::scopes, json::omit_default)
        .field("rec", &Options::rec, json::defaulted, json::omitted_when<&without_id>)
        .field("label", &Options::label, json::defaulted)
        .alias("title")
        .field("raw", &Options::raw)
        .field("hint", &Options::hint)
        .field("scale", &Options::scale, json::defaulted)
        .field("holder", &Options::holder)
        .read_as("h");
  }
};

struct Strict {
  std::string id;
  std::optional<Side> side;
  std::vector<Options> options;
  static json::RecordSchema json_schema() {
    return json::record<Strict>("Strict")
        .field("id", &Strict::id)
        .field("side", &Strict::side)
        .field("options", &Strict::options, json::defaulted)
        .deny_unknown_keys();
  }
};

// A row of a long list as the control plane sends it: the values the
// own-form check knows.
struct Row {
  std::string id;
  std::optional<json::RawValue> raw;
  std::optional<std::vector<Side>> sides;
  std::optional<std::uint8_t> small;
  std::int64_t count = 0;
  std::optional<Removed> removed;
  bool flag = false;
  static json::RecordSchema json_schema() {
    return json::record<Row>("Row")
        .field("id", &Row::id)
        .field("raw", &Row::raw)
        .field("sides", &Row::sides)
        .field("small", &Row::small)
        .field("count", &Row::count)
        .field("removed", &Row::removed)
        .field("flag", &Row::flag);
  }
};

// Spans of a few bytes, run last first: every "},{" the input brings may
// start one, and no span may lean on another having run.
const json::OwnFormSpans& small_spans() {
  static const json::OwnFormSpans spans{.run =
                                            [](std::size_t count, const std::function<void(std::size_t)>& span) {
                                              for (std::size_t i = count; i-- > 0;) span(i);
                                            },
                                        .min_span_bytes = 8};
  return spans;
}

template <class T>
void check_transcoding(std::string_view input) {
  const auto read = json::from_text<T>(input);
  const auto written = json::transcode<T>(input);
  const auto reused = json::transcode_reusing<T>(std::string(input));
  const auto one_pass = json::transcode_in_one_pass<T>(input);
  const auto own = json::own_compact_form<T>(input);
  check(!own || (read && json::to_string(*read) == input.substr(0, *own)),
        "the own-form check answers only a text that reads and writes as itself", input);
  check(json::own_compact_form<T>(input, &small_spans()) == own, "the check in spans answers as the walk alone",
        input);
  if (!read) {
    check(!written && written.error().message == read.error().message, "transcoding fails as reading fails", input);
    check(!reused && reused.error().message == read.error().message, "transcoding in place fails as reading fails",
          input);
    check(!one_pass, "the one pass gives up on what does not read", input);
    return;
  }
  const std::string expected = json::to_string(*read);
  check(written && *written == expected, "transcoding writes what the record writes", input);
  check(reused && *reused == expected, "transcoding in place writes what the record writes", input);
  check(!one_pass || *one_pass == expected, "the one pass writes what the record writes", input);
}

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
  check_transcoding<Holder>(input);
  check_transcoding<Envelope>(input);
  check_transcoding<Patch>(input);
  check_transcoding<Options>(input);
  check_transcoding<Strict>(input);
  check_transcoding<std::vector<Rec>>(input);
  check_transcoding<std::vector<Row>>(input);
  return 0;
}
