#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "json/json.h"
#include "json/transcode.h"
#include "test_types.h"

namespace tarvik::json::testing {

struct Part {
  std::string name;
  std::optional<std::int32_t> size;
  static RecordSchema json_schema() {
    return record<Part>("Part").field("name", &Part::name).field("size", &Part::size);
  }
  bool operator==(const Part&) const = default;
};

bool unnamed(const Part& part) { return part.name.empty(); }

// Every field option but flattening and the schema-wide ones.
struct Entry {
  std::string id;
  std::optional<std::string> note;
  std::int64_t count = 7;
  std::optional<std::string> error;
  std::vector<std::string> tags;
  Part part;
  std::string label;
  Side side = Side::secondary;
  std::vector<Part> parts;
  std::map<std::string, std::int32_t> counts;
  double ratio = 0.5;
  float scale = 0.25F;
  Value extra;
  std::optional<RawValue> raw;
  std::optional<Part> best;
  std::optional<std::int32_t> hint = 3;
  std::uint8_t small = 0;
  bool flag = false;

  static RecordSchema json_schema() {
    return record<Entry>("Entry")
        .field("id", &Entry::id)
        .field("note", &Entry::note)
        .field("count", &Entry::count, defaulted)
        .field("error", &Entry::error, null_when_none)
        .field("tags", &Entry::tags, omit_default)
        .field("part", &Entry::part, defaulted, omitted_when<&unnamed>)
        .field("label", &Entry::label, defaulted)
        .alias("title")
        .field("side", &Entry::side, defaulted)
        .field("parts", &Entry::parts, defaulted)
        .field("counts", &Entry::counts, defaulted)
        .field("ratio", &Entry::ratio, defaulted)
        .field("scale", &Entry::scale, defaulted)
        .field("extra", &Entry::extra, defaulted)
        .field("raw", &Entry::raw)
        .field("best", &Entry::best)
        .field("hint", &Entry::hint)
        .field("small", &Entry::small, defaulted)
        .field("flag", &Entry::flag, defaulted);
  }
  bool operator==(const Entry&) const = default;
};

// camelCase read keys, a field read under a key of its own, absent optionals
// written as null, unknown keys refused.
struct Claim {
  std::string tenant_id;
  std::optional<std::string> company_email;
  std::optional<Scope> scope;
  static RecordSchema json_schema() {
    return record<Claim>("Claim")
        .read_keys(camel_case)
        .field("tenant_id", &Claim::tenant_id)
        .field("company_email", &Claim::company_email)
        .read_as("selectedMailbox")
        .field("scope", &Claim::scope)
        .none_as_null()
        .deny_unknown_keys();
  }
};

struct Flattening {
  std::string id;
  Part part;
  std::int64_t seq = 0;
  static RecordSchema json_schema() {
    return record<Flattening>("Flattening")
        .field("id", &Flattening::id)
        .flatten(&Flattening::part)
        .field("seq", &Flattening::seq, defaulted);
  }
};

struct Positional {
  std::string a;
  std::optional<std::string> b;
  std::int64_t c = 0;
  static RecordSchema json_schema() {
    return record<Positional>("Positional")
        .field("a", &Positional::a)
        .field("b", &Positional::b)
        .field("c", &Positional::c, defaulted)
        .optionals_may_end_the_array();
  }
};

// Members whose own defaults are not value-initialized: reading fills them,
// or adds to them.
struct Preset {
  Part part = {"preset", 1};
  std::vector<std::string> seen = {"first"};
  Part plain;
  Claim claim;  // no operator==: never taken as default-made
  static RecordSchema json_schema() {
    return record<Preset>("Preset")
        .field("part", &Preset::part, defaulted)
        .field("seen", &Preset::seen, defaulted)
        .field("plain", &Preset::plain, defaulted)
        .field("claim", &Preset::claim, defaulted);
  }
};

struct Tagged {
  std::string id;
  Patch patch;
  std::vector<Patch> more;
  static RecordSchema json_schema() {
    return record<Tagged>("Tagged")
        .field("id", &Tagged::id)
        .field("patch", &Tagged::patch)
        .field("more", &Tagged::more, defaulted);
  }
};

namespace {

// What the router answered before: the record read, then written.
template <class T>
std::string decoded_and_encoded(std::string_view text) {
  const auto read = from_text<T>(text);
  return read ? "ok " + to_string(*read) : "error " + read.error().message;
}

template <class R>
std::string outcome(const R& written) {
  return written ? "ok " + *written : "error " + written.error().message;
}

enum class Way {
  one_pass,  // read and written in one pass (a part of it, maybe, into its value)
  exactly,   // reads, but the one pass gives up and the whole text is read exactly
  fails,     // does not read: the same error either way
};

struct Case {
  std::string_view text;
  Way way;
};

template <class T>
void expect_as_decoded_and_encoded(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::string expected = decoded_and_encoded<T>(c.text);
    EXPECT_EQ(outcome(transcode<T>(c.text)), expected);
    EXPECT_EQ(outcome(transcode_reusing<T>(std::string(c.text))), expected);
    EXPECT_EQ(expected.starts_with("ok "), c.way != Way::fails) << expected;
    if (const auto own = own_compact_form<T>(c.text)) {
      EXPECT_EQ("ok " + std::string(c.text.substr(0, *own)), expected);
    }
    const auto one_pass = transcode_in_one_pass<T>(c.text);
    EXPECT_EQ(one_pass.has_value(), c.way == Way::one_pass);
    if (one_pass) {
      EXPECT_EQ("ok " + *one_pass, expected);
    }
  }
}

// A row as the control plane sends long lists of them, of the kinds of
// values the own-form check knows.
struct Row {
  std::string text;
  std::optional<RawValue> raw;
  std::optional<std::vector<Side>> sides;
  std::optional<std::string> note;
  std::optional<std::uint16_t> small;
  std::int64_t count = 0;
  std::optional<Part> part;
  static RecordSchema json_schema() {
    return record<Row>("Row")
        .field("text", &Row::text)
        .field("raw", &Row::raw)
        .field("sides", &Row::sides)
        .field("note", &Row::note)
        .field("small", &Row::small)
        .field("count", &Row::count)
        .field("part", &Row::part);
  }
  bool operator==(const Row&) const = default;
};

// A page as the control plane sends one: a short list of records before the
// long one.
struct Page {
  std::vector<Part> heads;
  std::vector<Row> rows;
  std::int64_t total = 0;
  static RecordSchema json_schema() {
    return record<Page>("Page").field("heads", &Page::heads).field("rows", &Page::rows).field("total", &Page::total);
  }
  bool operator==(const Page&) const = default;
};

// The own-form check answers a text exactly when reading and writing it
// gives it back (white space after it aside); the transcoders give what
// reading and writing gives.
template <class T>
void expect_own_form_when_unchanged(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string expected = decoded_and_encoded<T>(text);
    const std::string value = text.substr(0, text.find_last_not_of(" \n\t\r") + 1);
    const auto own = own_compact_form<T>(text);
    EXPECT_EQ(own.has_value(), expected == "ok " + value);
    if (own) {
      EXPECT_EQ(*own, value.size());
    }
    EXPECT_EQ(outcome(transcode<T>(text)), expected);
    EXPECT_EQ(outcome(transcode_reusing<T>(text)), expected);
  }
}

std::string row_with_text(std::string_view text) { return R"({"text":")" + std::string(text) + R"(","count":1})"; }

// Escapes, quotes, multibyte and broken UTF-8 and control characters at
// and across the edges of the sixteen-byte blocks strings are scanned in.
TEST(Transcode, OwnFormOfTextsAtBlockEdges) {
  const std::vector<std::string_view> pieces = {
      R"(\")",    R"(\\)",     R"(\n)",         R"(\t\r\b\f)", R"(\u0001)",     R"(\u001f)", R"(\u001F)", R"(\u00e9)",
      R"(\/)",    R"(\u0041)", R"(\ud83d\ude00)", "é",         "😀",            "\xe2\x80\xa8", "\x7f",   "\xc3",
      "\xc3(",    "\xed\xa0\x80", "\x01",        "\x1f",        "\t",            R"(\x)",     R"(\u00)",   "\"",
  };
  std::vector<std::string> texts;
  for (const std::string_view piece : pieces)
    for (const std::size_t before : {0, 1, 13, 14, 15, 16, 17, 29, 30, 31, 32, 47, 62, 63, 64, 65}) {
      texts.push_back(row_with_text(std::string(before, 'a') + std::string(piece)));
      texts.push_back(row_with_text(std::string(before, 'a') + std::string(piece) + std::string(20, 'b')));
    }
  // A text that ends the input at every length: never read past its end.
  const std::string whole = row_with_text(std::string(40, 'a') + "é\\n");
  for (std::size_t length = 0; length < whole.size(); ++length) texts.push_back(whole.substr(0, length));
  expect_own_form_when_unchanged<Row>(texts);
  // A string that is the whole text, its closing quote the input's last
  // byte or just before white space: within and beyond the 32 bytes looked
  // at once, with what it must not hold at the look's edges.
  std::vector<std::string> whole_strings;
  for (const std::string_view piece : {"", "\\\"", "\x01", "é", "\xc3", "\""})
    for (const std::size_t before : {0, 1, 15, 16, 29, 30, 31, 32, 33, 40}) {
      const std::string quoted = "\"" + std::string(before, 'a') + std::string(piece) + "\"";
      whole_strings.push_back(quoted);
      whole_strings.push_back(quoted + std::string(32, ' '));
    }
  expect_own_form_when_unchanged<std::string>(whole_strings);
}

TEST(Transcode, OwnFormOfRecordsNumbersNamesAndRawValues) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  expect_own_form_when_unchanged<Row>({
      R"({"text":"t","count":1})",
      R"({"text":"t","raw":null,"sides":["primary","secondary"],"note":"n","small":65535,"count":-9223372036854775808,)"
      R"("part":{"name":"p","size":-1}})",
      R"({"text":"t","raw":{"a":[1,-2,"s\u00e9",true,false,null],"b" : {}},"count":1,"part":null})",
      R"({"text":"t","count":1} )",
      "{\"text\":\"t\",\"count\":1}\n\t",
      // Written otherwise than given: white space, unknown keys, order, a
      // null left out, defaults written, an escape the writer does not write.
      R"({"text":"t", "count":1})",
      R"( {"text":"t","count":1})",
      R"({"text":"t","count":1,"x":1})",
      R"({"count":1,"text":"t"})",
      R"({"text":"t","note":null,"count":1})",
      R"({"text":"t"})",
      R"({"text":"t","count":1,"part":{"name":"p","size":null}})",
      R"({"text":"t","raw": 1,"count":1})",
      R"({"text":"t","count":1,"count":1})",
      // Numbers.
      R"({"text":"t","count":0})",
      R"({"text":"t","count":-0})",
      R"({"text":"t","count":007})",
      R"({"text":"t","count":1.0})",
      R"({"text":"t","count":1e2})",
      R"({"text":"t","count":9223372036854775807})",
      R"({"text":"t","count":9223372036854775808})",
      R"({"text":"t","count":-9223372036854775809})",
      R"({"text":"t","small":65536,"count":1})",
      R"({"text":"t","small":-1,"count":1})",
      R"({"text":"t","raw":[-0,0.5,1e999],"count":1})",
      R"({"text":"t","raw":[-0,0.5,1e308,123456789012345678901234567890],"count":1})",
      R"({"text":"t","raw":[01],"count":1})",
      R"({"text":"t","raw":)" + std::string(320, '9') + R"(,"count":1})",
      R"({"text":"t","raw":-)" + std::string(18, '9') + R"(,"count":1})",
      // Names.
      R"({"text":"t","sides":["prim"],"count":1})",
      R"({"text":"t","sides":["primary2"],"count":1})",
      R"({"text":"t","sides":["primar\u0079"],"count":1})",
      R"({"text":"t","sides":[],"count":1})",
      // Raw values: their escapes, white space and nesting as given.
      R"({"text":"t","raw":"\ud83d\ude00\/","count":1})",
      R"({"text":"t","raw":"\ud800","count":1})",
      R"({"text":"t","raw":"\x","count":1})",
      "{\"text\":\"t\",\"raw\":\"\xc3\",\"count\":1}",
      R"({"text":"t","raw":[1,],"count":1})",
      R"({"text":"t","raw":{"a" 1},"count":1})",
      R"({"text":"t","raw":[1 , 2],"count":1})",
      R"({"text":"t","raw":tru,"count":1})",
      R"({"text":"t","raw":{"text":"t","count":1},"count":1})",
      // The reader's recursion limit: the row is one level, its raw value the rest.
      R"({"text":"t","raw":)" + nested(126) + R"(,"count":1})",
      R"({"text":"t","raw":)" + nested(127) + R"(,"count":1})",
      // Syntax.
      R"({"text":"t","count":1)",
      R"({"text":"t","count":1,})",
      R"({"text":"t""count":1})",
      R"({"text":"t","count":1}})",
      R"({"text":"t","count"1})",
      R"({})",
      R"()",
  });
  expect_own_form_when_unchanged<std::vector<std::vector<std::optional<RawValue>>>>({
      R"([[null,1,"a"],[],[{"a":[]}]])",
      R"([[null,1,"a"],[] ,[{"a":[]}]])",
      "[[" + nested(125) + "]]",
      "[[" + nested(126) + "]]",
      "[[" + nested(127) + "]]",
  });
}

TEST(Transcode, EveryFieldOptionWritesWhatTheRecordWrites) {
  expect_as_decoded_and_encoded<Entry>({
      {R"({"id":"e1"})", Way::one_pass},
      {R"({"id":"e1","note":"n","count":-3,"error":"bad","tags":["a","b"],"part":{"name":"p","size":2},)"
       R"("label":"l","side":"primary","parts":[{"name":"x"},{"name":"y","size":null}],"counts":{"b":2,"a":1},)"
       R"("ratio":1e2,"scale":0.1,"extra":{"z":[1,2.50,"t"],"a":null},"raw":{"k" : [1.10, "\u0041"]},)"
       R"("best":{"name":"b"},"hint":null,"small":255,"flag":true})",
       Way::one_pass},
      // Skipped fields in between, and nulls for every optional.
      {R"({"id":"e1","note":null,"error":null,"raw":null,"best":null,"hint":null})", Way::one_pass},
      {R"({"id":"e1","side":"secondary","hint":5})", Way::one_pass},
      // Left out by value: empty tags, an unnamed part.
      {R"({"id":"e1","tags":[],"part":{"name":""}})", Way::one_pass},
      {R"({"id":"e1","part":{"name":"","size":4}})", Way::one_pass},
      // The alias reads the label.
      {R"({"id":"e1","title":"from the alias"})", Way::one_pass},
      // Unknown keys skipped, whatever they hold.
      {R"({"zz":{"deep":[[{}]],"s":"\ud83d\ude00"},"id":"e1","other":-0.0,"count":2,"last":null})", Way::one_pass},
      // White space everywhere.
      {"  {\n  \"id\" : \"e1\" ,\n\t\"count\": 4, \"tags\" : [ \"a\" , \"b\" ] ,\r\n \"best\" : { \"name\" : \"b\" } }\n ",
       Way::one_pass},
      // Escapes, written as the writer writes them; raw non-ASCII text.
      {R"({"id":"a\"b\\c\/d\n\t\u00e9\u2028\ud83d\ude00","note":"\u0000\u001f","label":"héllo 😀"})",
       Way::one_pass},
      // Numbers as the writer writes them.
      {R"({"id":"e1","count":-9223372036854775808,"ratio":100,"scale":1.0e-7})", Way::one_pass},
      {R"({"id":"e1","ratio":-0,"scale":3.4028234e38,"extra":12345678901234567890})", Way::one_pass},
      // Out of declared order, or one field given under its key and its alias.
      {R"({"count":1,"id":"e1"})", Way::exactly},
      {R"({"id":"e1","flag":true,"small":1})", Way::exactly},
      {R"({"id":"e1","label":"a","title":"b"})", Way::fails},
      {R"({"id":"e1","id":"e2"})", Way::fails},
      // The array form.
      {R"(["e1",null,3,null,[],{"name":"p"},"l","primary",[],{},1.5,0.5,null,null,null,null,0,false])",
       Way::one_pass},
      // Failures, at every depth.
      {R"({"note":"n"})", Way::fails},
      {R"({"id":"e1","count":"7"})", Way::fails},
      {R"({"id":"e1","small":256})", Way::fails},
      {R"({"id":"e1","side":"middle"})", Way::fails},
      {R"({"id":"e1","parts":[{"name":"x"},{"size":1}]})", Way::fails},
      {R"({"id":"e1","parts":[{"name":"x"},]})", Way::fails},
      {R"({"id":"e1","best":{"name":"b","size":2147483648}})", Way::fails},
      {R"({"id":"e1","tags":["a",1]})", Way::fails},
      {R"({"id":"e1","part":{"size":1}})", Way::fails},
      {R"({"id":"e1","raw":[1,2})", Way::fails},
      {R"({"id":"e1","extra":1e999})", Way::fails},
      {R"({"id":"e1","zz":1e999})", Way::one_pass},  // a skipped number's range is not checked
      {R"({"id":"e1","note":"\ud800"})", Way::fails},
      {"{\"id\":\"\xff\"}", Way::fails},
      {R"({"id":"e1"} x)", Way::fails},
      {R"({"id":"e1",})", Way::fails},
      {R"({"id":"e1")", Way::fails},
      {R"({"id":"e1","hint":nul})", Way::fails},
      {"", Way::fails},
      {"null", Way::fails},
      {"[]", Way::fails},
  });
}

TEST(Transcode, ListsOptionalsAndPlainValuesAtTheTop) {
  expect_as_decoded_and_encoded<std::vector<Entry>>({
      {R"([])", Way::one_pass},
      {R"([{"id":"a"},{"id":"b","tags":["t"]},{"count":1,"id":"c"}])", Way::exactly},
      {R"([{"id":"a"},{"id":1}])", Way::fails},
      {R"([{"id":"a"} {"id":"b"}])", Way::fails},
  });
  expect_as_decoded_and_encoded<std::optional<Entry>>({
      {"null", Way::one_pass},
      {R"({"id":"a"})", Way::one_pass},
      {"nul", Way::fails},
  });
  expect_as_decoded_and_encoded<std::string>({
      {R"("plain")", Way::one_pass},
      {R"("esc\u0041\n")", Way::one_pass},
      {R"(5)", Way::fails},
  });
  expect_as_decoded_and_encoded<std::vector<std::optional<std::int16_t>>>({
      {"[1,null,-32768]", Way::one_pass},
      {"[1,32768]", Way::fails},
  });
}

TEST(Transcode, CamelCaseReadKeysNoneAsNullAndDeniedUnknownKeys) {
  expect_as_decoded_and_encoded<Claim>({
      {R"({"tenantId":"t"})", Way::one_pass},
      {R"({"tenantId":"t","selectedMailbox":"m@x","scope":"dm"})", Way::one_pass},
      {R"({"tenantId":"t","selectedMailbox":null})", Way::one_pass},
      {R"({"tenant_id":"t"})", Way::fails},
      {R"({"tenantId":"t","companyEmail":"m@x"})", Way::fails},
      {R"({"tenantId":"t","extra":1})", Way::fails},
      {R"({"scope":"room","tenantId":"t"})", Way::exactly},
  });
}

TEST(Transcode, FlattenedRecordsAndTheArrayFormAreReadExactly) {
  expect_as_decoded_and_encoded<Flattening>({
      {R"({"id":"f","name":"p","seq":2})", Way::one_pass},
      {R"({"seq":2,"size":3,"name":"p","id":"f","other":[1]})", Way::one_pass},
      {R"({"id":"f","seq":2})", Way::fails},
      {R"({"id":"f","name":"p","name":"q"})", Way::fails},
      {R"(["f"])", Way::fails},
  });
  expect_as_decoded_and_encoded<Positional>({
      {R"(["a"])", Way::one_pass},
      {R"(["a","b",3])", Way::one_pass},
      {R"({"a":"a","c":3})", Way::one_pass},
      {R"([])", Way::fails},
      {R"(["a","b",3,4])", Way::fails},
  });
}

TEST(Transcode, MembersWhoseDefaultsAreNotValueInitialized) {
  expect_as_decoded_and_encoded<Preset>({
      {R"({})", Way::one_pass},
      {R"({"part":{"name":"given"}})", Way::one_pass},
      {R"({"part":{"name":"given"},"seen":["second"]})", Way::one_pass},
      {R"({"part":{"size":5}})", Way::fails},
      {R"({"plain":{"name":"p"},"claim":{"tenantId":"t"}})", Way::one_pass},
      {R"({"plain":{"size":1}})", Way::fails},
      {R"({"claim":{}})", Way::fails},
  });
}

TEST(Transcode, TaggedUnionsAndMapsAreReadIntoTheirValues) {
  expect_as_decoded_and_encoded<Tagged>({
      {R"({"id":"t","patch":{"item_id":"i","type":"removed","seq":1}})", Way::one_pass},
      {R"({"id":"t","patch":{"type":"updated","seq":2,"rec":{"id":"r","labels":{"b":"2","a":"1"}}},)"
       R"("more":[{"type":"removed","seq":3,"item_id":"j"}]})",
       Way::one_pass},
      {R"({"id":"t","patch":{"type":"moved"}})", Way::fails},
      {R"({"id":"t","patch":{"type":"removed","seq":1}})", Way::fails},
  });
}

// Spans of a few rows each, every span but the first on a thread of its
// own; notes how many spans it was last asked for.
struct ThreadSpans {
  explicit ThreadSpans(std::ptrdiff_t min_span_bytes)
      : spans{.run =
                  [this](std::size_t count, const std::function<void(std::size_t)>& span) {
                    last_count = count;
                    std::vector<std::thread> others;
                    for (std::size_t i = 1; i < count; ++i) others.emplace_back(span, i);
                    span(0);
                    for (std::thread& other : others) other.join();
                  },
              .min_span_bytes = min_span_bytes} {}
  OwnFormSpans spans;
  std::size_t last_count = 0;
};

struct SharedCase {
  std::string text;
  bool shared;  // whether the list is split at all
};

// A long list checked in spans answers as the walk alone does, and the
// transcoders with it as reading and writing does.
template <class T>
void expect_spans_as_alone(const std::vector<SharedCase>& cases) {
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.text);
    ThreadSpans threads(48);
    const auto alone = own_compact_form<T>(c.text);
    EXPECT_EQ(own_compact_form<T>(c.text, &threads.spans), alone);
    EXPECT_EQ(threads.last_count >= 2, c.shared) << threads.last_count;
    EXPECT_EQ(outcome(transcode_reusing<T>(c.text, &threads.spans)), decoded_and_encoded<T>(c.text));
  }
}

std::string rows_of(int count, std::string_view last = "") {
  std::string rows;
  for (int i = 0; i < count; ++i) rows += row_with_text("row " + std::to_string(i)) + ",";
  return "[" + rows + (last.empty() ? row_with_text("end") : std::string(last)) + "]";
}

TEST(Transcode, AListCheckedInSpansAnswersAsTheWalkAlone) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string rows = rows_of(12);
  const std::string many_rows = rows_of(300);  // more rows than spans
  expect_spans_as_alone<std::vector<Row>>({
      {rows, true},
      {many_rows, true},
      {rows_of(300, R"({"text":"end","count":-0})"), true},
      {many_rows.substr(0, many_rows.size() / 3) + " " + many_rows.substr(many_rows.size() / 3), true},
      {rows + " \n", true},
      {rows_of(1), false},
      {"[]", false},
      // Not their own form in the first span, the middle or the last row.
      {"[" + row_with_text("a") + " ," + rows.substr(1), true},
      {rows.substr(0, rows.size() / 2) + " " + rows.substr(rows.size() / 2), true},
      {rows_of(12, R"({"text":"end","count":01})"), true},
      {rows_of(12, R"({"count":1,"text":"end"})"), true},
      // Cut short, or more after the list.
      {rows.substr(0, rows.size() - 1), true},
      {rows.substr(0, rows.size() - 20), true},
      {rows + "]", true},
      {rows + ",{}", true},
      // A boundary inside a text: every row holds "},{".
      {"[" + row_with_text("},{") + "," + row_with_text("x},{\"text\":\"y\",\"count\":1},{") + "," +
           rows.substr(1),
       true},
      // The reader's recursion limit in a later span: list, row, raw value.
      {rows_of(12, R"({"text":"t","raw":)" + nested(126) + R"(,"count":1})"), true},
      {rows_of(12, R"({"text":"t","raw":)" + nested(125) + R"(,"count":1})"), true},
  });
  // Only the first list of records is shared: a short one is tried (the
  // text after it stands for its length) and the long one walked alone.
  expect_spans_as_alone<Page>({
      {R"({"heads":[{"name":"h"}],"rows":)" + rows + R"(,"total":13})", true},
      {R"({"heads":[],"rows":)" + rows + R"(,"total":13})", true},
      {R"({"heads":[],"rows":)" + rows + R"(,"total":1.5})", true},
      {R"({"heads":[],"rows":)" + rows + "}", true},
  });
}

// A record of optionals only: its first, last or only member may be one
// given as null.
struct Optionals {
  std::optional<std::string> a;
  std::optional<std::int32_t> b;
  std::optional<Part> c;
  static RecordSchema json_schema() {
    return record<Optionals>("Optionals").field("a", &Optionals::a).field("b", &Optionals::b).field("c", &Optionals::c);
  }
  bool operator==(const Optionals&) const = default;
};

// An optional written as null when none beside one left out.
struct NullWritten {
  std::optional<std::string> a;
  std::optional<std::string> e;
  static RecordSchema json_schema() {
    return record<NullWritten>("NullWritten").field("a", &NullWritten::a).field("e", &NullWritten::e, null_when_none);
  }
  bool operator==(const NullWritten&) const = default;
};

struct DropsCase {
  std::string text;
  bool taken;  // whether the walk with drops takes it
};

// A text that is its own form once white space and the null members of
// optionals left out when none are dropped is taken by the walk with drops,
// alone and in spans, and answered without them as reading and writing it
// answers; the transcoders answer every text as reading and writing does.
template <class T>
void expect_drops_as_decoded_and_encoded(const std::vector<DropsCase>& cases) {
  for (const DropsCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string expected = decoded_and_encoded<T>(c.text);
    std::string in_place = c.text;
    OwnFormDrops drops;
    const auto own = own_form_but_drops<T>(in_place, drops);
    EXPECT_EQ(own.has_value(), c.taken);
    const std::string kept = own ? without_drops(in_place, *own, drops) : "";
    if (own) {
      EXPECT_EQ("ok " + kept, expected);
      leave_out_drops(in_place, *own, drops);
      EXPECT_EQ(in_place, kept);
    }
    ThreadSpans threads(48);
    std::string shared_in_place = c.text;
    OwnFormDrops span_drops;
    const auto shared = own_form_but_drops<T>(shared_in_place, span_drops, &threads.spans);
    EXPECT_EQ(shared, own);
    if (shared && own) {
      EXPECT_EQ(without_drops(shared_in_place, *shared, span_drops), kept);
      leave_out_drops(shared_in_place, *shared, span_drops, &threads.spans);
      EXPECT_EQ(shared_in_place, kept);
    }
    EXPECT_EQ(outcome(transcode<T>(c.text)), expected);
    EXPECT_EQ(outcome(transcode_reusing<T>(c.text, &threads.spans)), expected);
  }
}

// `rows` rows of `row`, one a line, indented.
std::string indented_list(int rows, std::string_view row) {
  std::string text = "[\n";
  for (int i = 0; i < rows; ++i) text += "  " + std::string(row) + (i + 1 < rows ? ",\n" : "\n");
  return text + "]";
}

TEST(Transcode, WhiteSpaceAndNullOptionalsAreDroppedFromTheOwnForm) {
  expect_drops_as_decoded_and_encoded<Row>({
      {R"({"text":"t","count":1})", true},
      {R"({"text":"t","note":null,"count":1})", true},
      {R"({"text":"t","sides":null,"note":null,"small":null,"count":1,"part":null})", true},
      {"{\n  \"text\": \"t\",\n  \"note\": null,\n\t\"count\": 1\r\n} \n", true},
      {R"( { "text":"t" , "note":null , "count":1 , "part":{ "name": "p", "size": null } } )", true},
      // A raw value keeps its own white space.
      {R"({"text":"t","raw": {"a" : [1, 2]} ,"count":1})", true},
      {R"({"text":"t","raw":null,"count":1})", true},
      // Not taken: white space before a colon, keys out of order, unknown
      // ones, an escape the writer does not write.
      {R"({"text" : "t","count":1})", false},
      {R"({"count":1,"note":null,"text":"t"})", false},
      {R"({"text":"t","x":null,"count":1})", false},
      {R"({"text":"t\/","note":null,"count":1})", false},
      // Failures.
      {R"({"text":"t","count":null})", false},
      {R"({"text":"t","note":nul,"count":1})", false},
      {R"({"text":"t","note":null,,"count":1})", false},
      {R"({"text":"t","note":null,})", false},
      {R"({"text":"t","note":null)", false},
      {R"({"text":"t","note":null} x)", false},
      {"{\"text\":\"t\",\"count\":1 \f}", false},
  });
  // Null as the first, the last and the only member; a null written for
  // none is kept.
  expect_drops_as_decoded_and_encoded<Optionals>({
      {R"({"a":null,"b":1})", true},
      {R"({"a":null,"b":null,"c":{"name":"n"}})", true},
      {R"({"a":"x","b":null})", true},
      {R"({"a":"x","b":null,"c":null})", true},
      {R"({ "a" : null })", false},
      {R"({"a": null })", true},
      {R"({"a":null,"b":null,"c":null})", true},
      {R"({"a":null,"c":{"name":"n","size":null}})", true},
      {"{}", true},
      {"{ }", true},
  });
  expect_drops_as_decoded_and_encoded<NullWritten>({
      {R"({"a":null,"e":null})", true},
      {R"({"a":"x", "e": null})", true},
      {R"({"a":null})", false},
      {R"({"e":null,"a":null})", false},
  });
  // Long lists, indented or with nulls, shared out in spans.
  const std::string row = R"({"text":"row","note":null,"count":1,"part":{"name":"p","size":null}})";
  const std::string pretty_row = R"({ "text": "row", "note": null, "count": 1 })";
  expect_drops_as_decoded_and_encoded<std::vector<Row>>({
      {indented_list(40, row), true},
      {indented_list(40, pretty_row), true},
      {indented_list(40, pretty_row) + "\n", true},
      {indented_list(40, pretty_row).replace(300, 1, "!"), false},
      {indented_list(40, R"({ "text": "},{", "count": 1 })"), true},
      {"[" + rows_of(40).substr(1), true},
      {"[ ]", true},
  });
  expect_drops_as_decoded_and_encoded<Page>({
      {"{ \"heads\": [ ], \"rows\": " + indented_list(40, pretty_row) + ", \"total\": 40 }", true},
  });
}

// Spans of `text` cut and checked as it arrives `piece` bytes at a time,
// each span checked on a thread of its own while the next bytes come.
struct ArrivedSpans {
  ArrivedSpans(const std::string& text, ListElementCheck element, std::size_t piece)
      : ahead(element, text.size(), 48) {
    std::vector<std::thread> checks;
    std::size_t cut = 0;
    for (std::size_t arrived = std::min(piece, text.size());; arrived = std::min(arrived + piece, text.size())) {
      for (const std::size_t count = ahead.cut(std::string_view(text.data(), arrived)); cut < count; ++cut)
        checks.emplace_back([this, cut] { ahead.check(cut); });
      if (arrived == text.size()) break;
    }
    for (std::thread& check : checks) check.join();
    ahead.done(text);
  }
  ListSpansAhead ahead;
};

// With spans checked while the text arrived, the walk answers as it does
// alone, however the text came and whatever the spans hold.
template <class T>
void expect_arrived_spans_as_alone(const std::vector<std::string>& texts, ListElementCheck element) {
  for (const std::string& text : texts) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{29}, text.size()}) {
      SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
      const ArrivedSpans arrived(text, element, piece);
      ThreadSpans threads(48);
      threads.spans.ahead = &arrived.ahead;
      EXPECT_EQ(own_compact_form<T>(text, &threads.spans), own_compact_form<T>(text));
    }
  }
}

TEST(Transcode, SpansCheckedWhileTheTextArrivedAnswerAsTheWalkAlone) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string rows = rows_of(40);
  const std::vector<std::string> lists = {
      rows,
      rows_of(1),
      "[]",
      rows_of(40, R"({"text":"end","count":-0})"),
      rows.substr(0, rows.size() / 2) + " " + rows.substr(rows.size() / 2),
      rows_of(40, R"({"count":1,"text":"end"})"),
      rows.substr(0, rows.size() - 1),
      rows.substr(0, rows.size() - 20),
      rows + "]",
      rows + ",{}",
      // Cuts inside texts: every row holds "},{".
      "[" + row_with_text("},{") + "," + row_with_text("x},{\"text\":\"y\",\"count\":1},{") + "," + rows.substr(1),
      rows_of(40, R"({"text":"t","raw":)" + nested(126) + R"(,"count":1})"),
      rows_of(40, R"({"text":"t","raw":)" + nested(125) + R"(,"count":1})"),
  };
  expect_arrived_spans_as_alone<std::vector<Row>>(lists, &own_form_element<Row>);
  // Spans of another element's check are not taken.
  expect_arrived_spans_as_alone<std::vector<Row>>({rows, rows + ",{}"}, &own_form_element<Part>);
  // Spans cut in a page's later list, for its first or its second list's element.
  const std::vector<std::string> pages = {
      R"({"heads":[{"name":"h"}],"rows":)" + rows + R"(,"total":41})",
      R"({"heads":[],"rows":)" + rows + R"(,"total":41})",
      R"({"heads":[{"name":"h"},{"name":"i"}],"rows":)" + rows + R"(,"total":1.5})",
  };
  expect_arrived_spans_as_alone<Page>(pages, &own_form_element<Part>);
  expect_arrived_spans_as_alone<Page>(pages, &own_form_element<Row>);
}

// The walk takes the spans that hold from its list's first element on and
// goes on from the first element they leave; from a moved text, or from a
// first stretch that ends short of them, it takes none.
TEST(Transcode, TheWalkSkipsTheArrivedSpansThatHold) {
  const std::string rows = rows_of(40);
  const auto skipped = [](const std::string& text, const ListSpansAhead& ahead) {
    OwnFormSpans spans;
    spans.ahead = &ahead;
    OwnFormScan s{text.data() + 1, text.data() + text.size(), member_list_depth};
    s.spans = &spans;
    skip_checked_ahead(s, &own_form_element<Row>);
    return std::string_view(text).substr(static_cast<std::size_t>(s.at - text.data()));
  };
  const ArrivedSpans whole(rows, &own_form_element<Row>, 29);
  const std::string_view left = skipped(rows, whole.ahead);
  EXPECT_LT(left.size(), 48u + row_with_text("end").size());
  EXPECT_TRUE(left.starts_with(R"({"text":"row )")) << left;
  EXPECT_EQ(rows.substr(rows.size() - left.size() - 1, 1), ",");

  // A row whose end the spans do not meet: they are taken up to it.
  std::string bad = rows;
  const std::size_t middle = bad.find(R"("count":1)", bad.size() / 2);
  bad.replace(middle, 9, R"("count":x)");
  const ArrivedSpans broken(bad, &own_form_element<Row>, bad.size());
  const std::string_view after_broken = skipped(bad, broken.ahead);
  EXPECT_GT(after_broken.size(), bad.size() - middle);
  EXPECT_LT(after_broken.size(), bad.size() - 1);

  const std::string copy = rows;  // another buffer
  EXPECT_EQ(skipped(copy, whole.ahead).size(), copy.size() - 1);
  const std::string first_holds_cut = "[" + row_with_text(std::string(60, 'a') + "},{") + "," + rows.substr(1);
  const ArrivedSpans inside(first_holds_cut, &own_form_element<Row>, 29);
  EXPECT_EQ(skipped(first_holds_cut, inside.ahead).size(), first_holds_cut.size() - 1);
}

// A failure keeps its text, line and column.
TEST(Transcode, FailuresAreTheReadersOwn) {
  const auto failed = transcode<Entry>("{\n  \"id\": \"e1\",\n  \"count\": true\n}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "invalid type: boolean `true`, expected i64 at line 3 column 15");
  const auto missing = transcode<std::vector<Entry>>(R"([{"id":"a"},{"note":"n"}])");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `id` at line 1 column 24");
}

}  // namespace
}  // namespace tarvik::json::testing
