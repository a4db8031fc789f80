/*
 * Checks how structs are read from and written to JSON by the schema that each one declares in
 * json_schema(). Most cases go two ways, straight from text with from_text and through parse() and
 * from_value, and expect the same message, less the position on the second way. The two ways part
 * where parse() has already changed the input, as with a repeated key, of which the tree keeps
 * one. The structs between the tests each set one group of schema rules: flattening, array form,
 * omission, aliases, key spelling or denied keys. Written text is often read back to show that
 * nothing was lost.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "json/transcode.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

struct TypedCase {
  const char* input;
  // The message when the text is read straight into the struct, position included.
  const char* from_text;
  const char* from_value;  // nullptr: the text's message without its position
};

// A message that holds no position comes back whole, because find() then gives npos and substr()
// takes that as the rest of the string.
std::string without_position(const std::string& message) { return message.substr(0, message.find(" at line ")); }

TEST(Record, TypedReadingFailsWithTheReaderTexts) {
  // A wrong scalar is told at its last byte, as with the `1` of `{"id":1}` at column 7. A wrong
  // list or map is told before its bracket is taken, at column 6 after `{"id":`. Floating numbers
  // are shown by value, so `1.0` appears as `1`. With eight elements for seven fields the text
  // fails at the eighth, while the tree knows its whole length and names it. A repeated `id` fails
  // from text but gives "ok" from the tree, where one is left.
  const TypedCase cases[] = {
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7", nullptr},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10", nullptr},
      {R"({"id":[]})", "invalid type: sequence, expected a string at line 1 column 6", nullptr},
      {R"({"id":{}})", "invalid type: map, expected a string at line 1 column 6", nullptr},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10", nullptr},
      {R"({"id":"x","n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16", nullptr},
      {R"({"id":"x","n":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24", nullptr},
      {R"({"id":"x","n":1.0})", "invalid type: floating point `1`, expected u32 at line 1 column 17", nullptr},
      {R"({"id":"x","n":1e3})", "invalid type: floating point `1000`, expected u32 at line 1 column 17", nullptr},
      {R"({"id":"x","n":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 17", nullptr},
      {R"({"id":"x","count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37", nullptr},
      {R"({"id":"x","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18", nullptr},
      {R"({"id":"x","flag":null})", "invalid type: null, expected a boolean at line 1 column 21", nullptr},
      {R"({"id":"x","tags":null})", "invalid type: null, expected a sequence at line 1 column 21", nullptr},
      {R"({"id":"x","tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 19", nullptr},
      {R"({"id":"x","labels":[]})", "invalid type: sequence, expected a map at line 1 column 19", nullptr},
      {R"({"id":"x","s":"Primary"})",
       "unknown variant `Primary`, expected `primary` or `secondary` at line 1 column 23", nullptr},
      {"2.5", "invalid type: floating point `2.5`, expected struct Rec at line 1 column 3", nullptr},
      {"\"rec\"", "invalid type: string \"rec\", expected struct Rec at line 1 column 5", nullptr},
      {"[]", "invalid length 0, expected struct Rec with 7 elements at line 1 column 2", nullptr},
      {R"(["x",1,null,false,0,[],{},1])", "trailing characters at line 1 column 27",
       "invalid length 8, expected fewer elements in array"},
      {"{}", "missing field `id` at line 1 column 2", nullptr},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14", "ok"},
      {"{\n \"x\": 1\n}", "missing field `id` at line 3 column 1", nullptr},
      {R"({"id":"x","extra":{"deep":[1,2,{"a":null}]},"n":tru})", "expected ident at line 1 column 52", nullptr},
  };
  for (const TypedCase& c : cases) {
    EXPECT_EQ(failure(from_text<Rec>(c.input)), c.from_text) << c.input;
    auto parsed = parse(c.input);
    // Text that parse() refuses gives no tree to read from; in these cases that is the one with
    // `tru`.
    if (!parsed) continue;
    const std::string expected = c.from_value ? c.from_value : without_position(c.from_text);
    EXPECT_EQ(failure(from_value<Rec>(*parsed)), expected) << c.input;
  }
}

// Long lists are read straight into the list, then into blocks joined at
// the end: around the first block's edge and each next one every element
// must arrive once, in order, and a failure in a later block must keep its
// position.
TEST(Record, ListsAcrossBlockEdgesKeepEveryElementInOrder) {
  constexpr std::size_t block = ListBuilder<Rec>::block_length;
  constexpr std::size_t direct = ListBuilder<Rec>::direct_length;
  // The lengths are taken from the builder's own constants, so the test stays on the edges when
  // those change. The last one ends seven elements into a further block.
  for (const std::size_t n : {direct - 1, direct, direct + 1, direct + block, direct + 3 * block + 7}) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::string text = "[";
    std::vector<Rec> expected;
    for (std::size_t i = 0; i < n; ++i) {
      // Each record carries its index in both fields, so an element that is lost, doubled or moved
      // shows up in the comparison.
      text += (i ? "," : "") + std::string("{\"id\":\"r") + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "}";
      Rec& r = expected.emplace_back();
      r.id = "r" + std::to_string(i);
      r.n = static_cast<std::uint32_t>(i);
    }
    const auto records = from_text<std::vector<Rec>>(text + "]");
    ASSERT_TRUE(records) << records.error().message;
    EXPECT_EQ(*records, expected);
    const auto values = parse(text + "]");
    ASSERT_TRUE(values);
    ASSERT_EQ(values->as_array().size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(values->as_array()[i].find("n")->as_unsigned(), i);
    const auto at = [](std::size_t column) { return " at line 1 column " + std::to_string(column); };
    // Put behind n good records, the wrong one falls into whichever block is being filled. The
    // text ends in `7}]`, so the 7 is at size - 2.
    const std::string wrong_type = text + ",{\"id\":7}]";
    EXPECT_EQ(failure(from_text<std::vector<Rec>>(wrong_type)),
              "invalid type: integer `7`, expected a string" + at(wrong_type.size() - 2));
    // The number 07 is invalid at the digit after the zero, which again is the third byte from the
    // end.
    const std::string wrong_number = text + ",{\"id\":07}]";
    EXPECT_EQ(failure(parse(wrong_number)), "invalid number" + at(wrong_number.size() - 2));
  }
  // The members of a free object as well.
  constexpr std::size_t member_count = ListBuilder<Member>::direct_length + 2 * ListBuilder<Member>::block_length + 3;
  std::string members = "{";
  for (std::size_t i = 0; i < member_count; ++i)
    members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  const auto object = parse(members + "}");
  ASSERT_TRUE(object);
  ASSERT_EQ(object->as_object().size(), member_count);
  EXPECT_EQ(object->find("k0")->as_unsigned(), 0u);
  // The object sorts its keys, so `k10` stands before `k2`; the lookup goes by key and must still
  // find the value that was written with it.
  EXPECT_EQ(object->find("k" + std::to_string(member_count - 1))->as_unsigned(), member_count - 1);
}

// Keys of the lengths around a scanned word's, two of one length with one
// middle byte apart, and one that begins another.
struct Keyed {
  // One letter long and also the first letter of `key_at_8`, so a comparison that stops at the
  // shorter key would mix the two up.
  std::string k;
  std::uint32_t key_at_8 = 0;
  std::uint32_t fifteen_letters = 0;
  // This key and the next share their first fifteen bytes and differ in the sixteenth, so length
  // and beginning alone cannot tell them apart.
  std::uint32_t sixteen_letters_ = 0;
  std::uint32_t sixteen_lettersx = 0;
  std::optional<std::uint32_t> seventeen_letters;

  // All but `fifteen_letters` and the optional last field are required, which the failures for
  // missing keys rely on.
  static RecordSchema json_schema() {
    return record<Keyed>("Keyed")
        .field("k", &Keyed::k)
        .alias("k_alias")
        .field("key_at_8", &Keyed::key_at_8)
        .field("fifteen_letters", &Keyed::fifteen_letters, defaulted)
        .field("sixteen_letters_", &Keyed::sixteen_letters_)
        .field("sixteen_lettersx", &Keyed::sixteen_lettersx)
        .field("seventeen_letters", &Keyed::seventeen_letters);
  }
  bool operator==(const Keyed&) const = default;
};

// A kept list is filled in its own buffer while it has room, and through
// the blocks past it: the same elements and failures as a fresh read.
TEST(Record, ListsReadIntoAKeptListMatchAFreshReadAndKeepItsBuffer) {
  constexpr std::size_t block = ListBuilder<Rec>::block_length;
  constexpr std::size_t direct = ListBuilder<Rec>::direct_length;
  // Builds a list of n records and puts `last` behind them as it stands, so the caller must give
  // the leading comma itself.
  const auto list_text = [](std::size_t n, std::string_view last) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + std::string("{\"id\":\"r") + std::to_string(i) + "\"}";
    return text + std::string(last) + "]";
  };
  std::vector<Rec> kept;
  // The list starts with no room, grows, is then read with two shorter texts, and at the end gets
  // one longer than any before it.
  for (const std::size_t n : {direct + 3 * block + 7, block - 1, direct + 1, direct + 3 * block + 7, direct + 5 * block}) {
    SCOPED_TRACE("length " + std::to_string(n) + " after capacity " + std::to_string(kept.capacity()));
    // Room and address are taken before the read, as both may change in it. From the second round
    // on they are what the failed read of the round before has left.
    const std::size_t room = kept.capacity();
    const Rec* const buffer = kept.data();
    const std::string text = list_text(n, "");
    ASSERT_TRUE(from_text_into(text, kept));
    EXPECT_EQ(kept, *from_text<std::vector<Rec>>(text));
    // When the list had room for n records, its elements must not have moved; a longer list may
    // get another buffer.
    if (n <= room) {
      EXPECT_EQ(kept.data(), buffer);
    }
    const std::string wrong = list_text(n, ",{\"id\":7}");
    const Status failed = from_text_into(wrong, kept);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, failure(from_text<std::vector<Rec>>(wrong)));
    // A failed read leaves none of the earlier records behind, so a caller cannot take old or
    // half-read content for the new.
    EXPECT_TRUE(kept.empty());
  }
}

TEST(Record, KeysInAnyOrderFindTheirFieldsAndNoOther) {
  std::vector<std::string> members = {R"("k":"v")",
                                      R"("key_at_8":1)",
                                      R"("fifteen_letters":2)",
                                      R"("sixteen_letters_":3)",
                                      R"("sixteen_lettersx":4)",
                                      R"("seventeen_letters":5)"};
  const Keyed expected{"v", 1, 2, 3, 4, 5};
  // Unknown keys one byte off a known one, skipped wherever they stand.
  const std::string unknown = R"("key_at_":0,"key_at_8_":0,"Key_at_8":0,"sixteen_letters":0,"kk":0,"":0)";
  // next_permutation() goes on from the present order and stops after the last one, so the members
  // must start sorted for all 6! = 720 orders to be tried.
  std::sort(members.begin(), members.end());
  do {
    std::string text = "{";
    for (const std::string& m : members) text += m + ",";
    const auto read = from_text<Keyed>(text + unknown + "}");
    ASSERT_TRUE(read) << read.error().message << " for " << text;
    ASSERT_EQ(*read, expected) << text;
  } while (std::next_permutation(members.begin(), members.end()));
  EXPECT_EQ(*from_text<Keyed>(R"({"seventeen_letters":5,"\u006b_alias":"v","key_at_8":1,"sixteen_letters_":3,)"
                              R"("sixteen_lettersx":4,"fifteen_letters":2})"),
            expected);
  // The position is the closing quote of the repeated key, byte 61, before its value is read.
  EXPECT_EQ(failure(from_text<Keyed>(R"({"sixteen_lettersx":4,"k":"v","key_at_8":1,"sixteen_lettersx":4})")),
            "duplicate field `sixteen_lettersx` at line 1 column 61");
  // An alias and the field's own key count as the same field, and the message names the own key.
  EXPECT_EQ(failure(from_text<Keyed>(R"({"k_alias":"v","k":"v"})")), "duplicate field `k` at line 1 column 18");
  // The unknown `sixteen_letters` does not stand in for its longer neighbours. Several required
  // fields are missing, and the first of them in declared order is named.
  EXPECT_EQ(failure(from_text<Keyed>(R"({"sixteen_lettersx":4,"k":"v","sixteen_letters":3})")),
            "missing field `key_at_8` at line 1 column 50");
  // The control character lies inside a key, within the first sixteen bytes, so key scanning must
  // check for it just as value scanning does. It follows the brace, the quote and twelve letters,
  // hence column 15.
  EXPECT_EQ(failure(from_text<Keyed>("{\"sixteen_lett\x01rs_\":3}")),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15");
}

TEST(Record, AbsentNullAndDefaults) {
  // An empty string is a value and satisfies the required `id`; null makes the optional empty, and
  // the unknown member is skipped with all that is nested in it.
  auto r = from_text<Rec>(R"({"id":"","s":null,"unknown":{"a":[1,{"b":"c"}]}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "");
  EXPECT_FALSE(r->s.has_value());
  EXPECT_EQ(r->n, 0u);
  EXPECT_TRUE(r->tags.empty());
  // Written back: declared order, defaulted keys filled in, absent optional left out, unknown keys gone.
  EXPECT_EQ(to_string(*r), R"({"id":"","n":0,"flag":false,"count":0,"tags":[],"labels":{}})");

  // A key repeated inside a map member is no failure: the last `b` wins, unlike a repeated key of
  // the record itself.
  auto full = from_text<Rec>(
      R"({"labels":{"b":"2","a":"1","b":"3"},"tags":["t"],"count":-4,"flag":true,"s":"secondary","n":7,"id":"r"})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(to_string(*full),
            R"({"id":"r","n":7,"s":"secondary","flag":true,"count":-4,"tags":["t"],"labels":{"a":"1","b":"3"}})");
  // Both ways back must give an equal struct, so the writer cannot use a form that one of the
  // readers does not take.
  EXPECT_EQ(*from_text<Rec>(to_string(*full)), *full);
  EXPECT_EQ(*from_value<Rec>(*parse(to_string(*full))), *full);
}

TEST(Record, PositionalFormTakesDefaultsForMissingTrailingElements) {
  // The null has to be there: `n` and the fields after `s` have defaults, but an optional must be
  // given its place in the array.
  auto r = from_text<Rec>(R"(["x",5,null])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->n, 5u);
  EXPECT_EQ(r->s, std::nullopt);
  EXPECT_EQ(r->tags, std::vector<std::string>{});
  auto all = from_text<Rec>(R"(["x",1,"primary",true,-2,["a"],{"k":"v"}])");
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->s, Side::primary);
  EXPECT_EQ(all->labels.at("k"), "v");
  EXPECT_EQ(*from_value<Rec>(*parse(R"(["x",1,"primary",true,-2,["a"],{"k":"v"}])")), *all);
  // The comma promises another element, so this is a syntax failure and not one of length,
  // although the fields after it could be left out.
  EXPECT_EQ(failure(from_text<Rec>(R"(["x",1,]")")), "trailing comma at line 1 column 8");
}

TEST(Record, NestedFailuresAreReportedWhereTheInnermostValueEnds) {
  // Column 39 is the closing brace of the second item, where the reader knows that `id` will not
  // come, and not the end of the outer object.
  EXPECT_EQ(failure(from_text<Holder>(R"({"name":"h","items":[{"id":"a"},{"n":1}],"payload":1})")),
            "missing field `id` at line 1 column 39");
  EXPECT_EQ(failure(from_text<Holder>(R"({"name":"h","best":{"id":"a","id":"b"}})")),
            "duplicate field `id` at line 1 column 33");
  EXPECT_EQ(failure(from_text<Holder>(R"({"name":"h"})")), "missing field `payload` at line 1 column 12");
  // From a tree there is no position, and the message does not say which item lacked the field.
  EXPECT_EQ(failure(from_value<Holder>(*parse(R"({"name":"h","items":[{"n":1}],"payload":1})"))),
            "missing field `id`");
}

TEST(Record, FreeValuesAcceptNullAndKeepKeyOrder) {
  auto h = from_text<Holder>(R"({"payload":{"z":1,"a":[true,{"y":null,"b":2.5}]},"name":"h","best":null})");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_FALSE(h->best.has_value());
  // Two orders meet here: the record's fields keep the declared order, while the free value inside
  // it is sorted by key at each level.
  EXPECT_EQ(to_string(*h), R"({"name":"h","items":[],"payload":{"a":[true,{"b":2.5,"y":null}],"z":1}})");
  auto null_payload = from_text<Holder>(R"({"name":"h","payload":null})");
  ASSERT_TRUE(null_payload);
  // For a free value null counts as given, so the required field is satisfied; leaving the key out
  // is a failure.
  EXPECT_TRUE(null_payload->payload.is_null());
  EXPECT_EQ(to_string(*null_payload), R"({"name":"h","items":[],"payload":null})");
}

TEST(Record, SkippedValuesAreCheckedForSyntaxOnly) {
  // A skipped member may nest beyond the recursion limit and hold numbers no double holds.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(from_text<Rec>(R"({"id":"x","skip":)" + deep + R"(,"big":1e999})"));
  // Skipping has its own wording for trailing commas: in a list the bracket is told as "expected
  // value" and in an object the brace as "key must be a string", where parse() says "trailing
  // comma". A control character in a skipped string is counted at the byte before it, here the `a`
  // at column 19.
  const TypedCase cases[] = {
      {R"({"id":"x","skip":[1,]})", "expected value at line 1 column 21", nullptr},
      {R"({"id":"x","skip":{"a":1,}})", "key must be a string at line 1 column 25", nullptr},
      {R"({"id":"x","skip":"\uZZZZ"})", "invalid escape at line 1 column 21", nullptr},
      {R"({"id":"x","skip":-})", "invalid number at line 1 column 19", nullptr},
      {R"({"id":"x","skip":1.})", "invalid number at line 1 column 20", nullptr},
      {R"({"id":"x","skip":[1 2]})", "expected `,` or `]` at line 1 column 21", nullptr},
      {R"({"id":"x","skip":{"a" 1}})", "expected `:` at line 1 column 23", nullptr},
      {"{\"id\":\"x\",\"skip\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19", nullptr},
  };
  for (const TypedCase& c : cases) EXPECT_EQ(failure(from_text<Rec>(c.input)), c.from_text) << c.input;
}

// A skipped member whose first string holds a plain run of `plain` bytes,
// then `rest`: skipping passes bytes in blocks of 16 to 64, and a failure on
// either side of a block's edge must still be told at its own byte.
struct SkippedCase {
  // What follows the plain run, starting inside the string that is still open.
  std::string rest;
  const char* failure;  // nullptr: the member is skipped and `n` read after it
  std::size_t column;   // the failure's, counted from just before `rest`
};

TEST(Record, SkippedValuesFailAtTheirOwnByteAfterPlainRuns) {
  // Ends just behind the opening quote of the string, so the plain run and `rest` continue it. It
  // is 19 bytes long.
  const std::string head = R"({"id":"x","skip":[")";
  // Columns count from 1 within `rest`: in `\q` the wrong letter is byte 2. A control character is
  // told one byte earlier, so one that comes first has column 0, which is the last byte before
  // `rest`. Cases without a failure carry `"n":7` after the skipped member.
  const SkippedCase cases[] = {
      {R"(\q"]})", "invalid escape", 2},
      {R"(\u12G4"]})", "invalid escape", 5},
      {R"(\u12)", "EOF while parsing a string", 4},
      {"\x01\"]}", "control character (\\u0000-\\u001F) found while parsing a string", 0},
      {"\xC3\x01\"]}", "control character (\\u0000-\\u001F) found while parsing a string", 1},
      {"abc", "EOF while parsing a string", 3},
      {R"(",1)", "EOF while parsing a list", 3},
      {R"(",{"a":1)", "EOF while parsing an object", 8},
      {R"(",{"a":1,"b")", "EOF while parsing an object", 12},
      {R"(",01]})", "invalid number", 4},
      {R"(",1.e5]})", "invalid number", 5},
      {R"(",-]})", "invalid number", 4},
      {R"(",2e+]})", "invalid number", 6},
      {R"(",tru]})", "expected ident", 6},
      {R"(",[1 2]]})", "expected `,` or `]`", 6},
      {R"(",[1,]]})", "expected value", 6},
      {R"(",{"a" 1}]})", "expected `:`", 8},
      {R"(",{1:2}]})", "key must be a string", 4},
      {R"(",{"a":1 "b":2}]})", "expected `,` or `}`", 10},
      {R"(",{"a":1]]})", "expected `,` or `}`", 9},
      {R"("x]})", "expected `,` or `]`", 2},
      // Deeper than any bound on how far plain containers are tracked.
      {"\"," + std::string(100, '[') + "}", "expected value", 103},
      // Skipped strings are not checked for UTF-8.
      {"\xFF\xC3\"],\"n\":7}", nullptr, 0},
      {R"(\u00e9\n\"",")" "\xED\xA0\x80" R"(\uD800"],"n":7})", nullptr, 0},
      {R"(",[-0.5e+7,12,true,false,null,{"a":{}},[[]]]],"n":7})", nullptr, 0},
      // An escaped quote ends nothing, even where what follows would read.
      {R"(\"],\"n\":1,\\"],"n":7})", nullptr, 0},
  };
  // The lengths lie on and next to 16, 32 and 64, and go on past 100, so the interesting byte
  // falls at the end of one block, at the start of the next and further on.
  for (const std::size_t plain : {0, 1, 15, 16, 17, 31, 32, 33, 61, 62, 63, 64, 100, 125, 126}) {
    for (const SkippedCase& c : cases) {
      const std::string text = head + std::string(plain, 'a') + c.rest;
      const auto read = from_text<Rec>(text);
      if (c.failure == nullptr) {
        // Reading 7 shows that skipping stopped at the right bracket; had it stopped too early or
        // too late, `n` would be 0, another number or a failure.
        EXPECT_TRUE(read && read->n == 7) << text;
        continue;
      }
      // With no plain run, the case of `\q` gives 19 + 0 + 2 = column 21.
      const std::string expected = fmt::format("{} at line 1 column {}", c.failure, head.size() + plain + c.column);
      EXPECT_EQ(failure(read), expected) << text;
      // Transcoding the same text must fail with the same message and position as reading it into
      // the struct.
      EXPECT_EQ(failure(transcode<Rec>(text)), expected) << text;
    }
  }
}

TEST(Record, SkippedValuesInPrettyTextFailAtTheirLineAndColumn) {
  const TypedCase cases[] = {
      {R"({
  "id": "x",
  "skip": [
    1,
    2 3
  ]
})",
       "expected `,` or `]` at line 5 column 7", nullptr},
      {R"({
  "skip": {
    "a": "b\x"
  },
  "id": "x"
})",
       "invalid escape at line 3 column 13", nullptr},
      {R"({
  "skip": {
    "a": [
      "b"
    ]
)",
       "EOF while parsing an object at line 6 column 0", nullptr},
  };
  for (const TypedCase& c : cases) EXPECT_EQ(failure(from_text<Rec>(c.input)), c.from_text) << c.input;
}

struct Base {
  std::string id;
  std::optional<std::string> note;
  // One required and one optional field, so a record that flattens this one must hand on both the
  // demand for `id` and the treatment of an absent `note`.
  static RecordSchema json_schema() {
    return record<Base>("Base").field("id", &Base::id).field("note", &Base::note);
  }
};

struct Extended {
  Base base;
  std::int32_t level = 0;
  std::optional<std::int32_t> limit;
  // The rule for absent optionals is set on the outer record and covers the flattened `note` too,
  // although Base itself does not ask for it.
  static RecordSchema json_schema() {
    return record<Extended>("Extended")
        .flatten(&Extended::base)
        .field("level", &Extended::level, defaulted)
        .field("limit", &Extended::limit)
        .none_as_null();
  }
};

TEST(Record, FlattenedFieldsShareTheParentObject) {
  // The flattened `id` stands beside the record's own keys, in any order; there is no `base` key
  // in the text.
  auto e = from_text<Extended>(R"({"level":3,"id":"e"})");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->base.id, "e");
  EXPECT_EQ(e->level, 3);
  // This record writes absent optionals as null, the flattened one's included.
  EXPECT_EQ(to_string(*e), R"({"id":"e","note":null,"level":3,"limit":null})");
  // A field missing from the flattened record is told at the end of the shared object, as the
  // record has no brace of its own.
  EXPECT_EQ(failure(from_text<Extended>(R"({"level":3})")), "missing field `id` at line 1 column 11");
  // 2147483648 is one more than an int32_t holds, and the failure is told at its last digit.
  EXPECT_EQ(failure(from_text<Extended>(R"({"id":"a","level":2147483648})")),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 28");
}

// Own keys on both sides of a flattened record, as an audit event has them.
struct Wrapped {
  std::string head;
  Base base;
  std::string tail;
  // The place of flatten() between the fields decides the written order: head, id, note, tail.
  static RecordSchema json_schema() {
    return record<Wrapped>("Wrapped")
        .field("head", &Wrapped::head)
        .flatten(&Wrapped::base)
        .field("tail", &Wrapped::tail);
  }
};

struct Rewrapped {
  Wrapped wrapped;
  std::int32_t extra = 0;
  // Flattens a record that itself flattens another, so the keys of three structs share one object.
  static RecordSchema json_schema() {
    return record<Rewrapped>("Rewrapped").flatten(&Rewrapped::wrapped).field("extra", &Rewrapped::extra, defaulted);
  }
};

// Gives `depth` lists, one inside the other. The depth must not be negative, as it is converted to
// an unsigned length.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Record, FlattenedRecordsReadFromAnObjectAndEveryValueInIt) {
  struct FlatCase {
    // A std::string, unlike in TypedCase, because one of the inputs is put together at run time.
    std::string input;
    const char* from_text;
    const char* from_value;  // nullptr: the text's message without its position
  };
  // Since the flattened record is read at the end, its failures are told at the closing brace: a
  // wrong `id` at column 30 of a 30-byte text, while a wrong `head` is told in its place. A key
  // that no field reads is checked in full, not just for grammar. The outer object takes one level
  // of nesting, so of 127 lists the last one goes over the limit, at 16 + 127 = column 143.
  const FlatCase cases[] = {
      // No positional form, even with the right number of values.
      {"[]", "invalid type: sequence, expected struct Wrapped at line 1 column 0", nullptr},
      {R"( ["h","i",null,"t"])", "invalid type: sequence, expected struct Wrapped at line 1 column 1", nullptr},
      // Values under keys that no field reads are read as any value is.
      {R"({"head":"h","x":"\uD800","id":"i","tail":"t"})", "unexpected end of hex escape at line 1 column 24", nullptr},
      {R"({"head":"h","x":["\uDC00"],"id":"i","tail":"t"})",
       "lone leading surrogate in hex escape at line 1 column 24", nullptr},
      {R"({"head":"h","x":{"y":-1e999},"id":"i","tail":"t"})", "number out of range at line 1 column 27", nullptr},
      {"{\"head\":\"h\",\"x\":\"\xC3\x28\",\"id\":\"i\",\"tail\":\"t\"}", "invalid unicode code point at line 1 column 20",
       nullptr},
      {R"({"head":"h","x":)" + nested_arrays(127) + R"(,"id":"i","tail":"t"})",
       "recursion limit exceeded at line 1 column 143", nullptr},
      // The record's own keys are read where they stand.
      {R"({"head":1,"id":"i","tail":"t"})", "invalid type: integer `1`, expected a string at line 1 column 9", nullptr},
      {R"({"head":"h","head":"g","id":"i","tail":"t"})", "duplicate field `head` at line 1 column 18", "ok"},
      // The record's own required keys are looked at before the flattened record.
      {R"({"id":1})", "missing field `head` at line 1 column 8", nullptr},
      {R"({"head":"h","id":1})", "missing field `tail` at line 1 column 19", nullptr},
      // The flattened record is read at the end of the object.
      {R"({"head":"h","id":1,"tail":"t"})", "invalid type: integer `1`, expected a string at line 1 column 30", nullptr},
      {R"({"head":"h","note":[],"id":"i","tail":"t"})",
       "invalid type: sequence, expected a string at line 1 column 42", nullptr},
      {R"({"head":"h","tail":"t"})", "missing field `id` at line 1 column 23", nullptr},
      {R"({"id":"i","head":"h","id":"i","tail":"t"})", "duplicate field `id` at line 1 column 41", "ok"},
      {"{\"head\":\"h\",\n\"id\":\"i\",\"id\":\"j\",\"tail\":\"t\"\n }", "duplicate field `id` at line 3 column 2", "ok"},
  };
  for (const FlatCase& c : cases) {
    EXPECT_EQ(failure(from_text<Wrapped>(c.input)), c.from_text) << c.input;
    auto parsed = parse(c.input);
    // Inputs that are malformed, nested too deeply or out of range have no tree, and for them the
    // text reading is the whole check.
    if (!parsed) continue;
    const std::string expected = c.from_value ? c.from_value : without_position(c.from_text);
    EXPECT_EQ(failure(from_value<Wrapped>(*parsed)), expected) << c.input;
  }

  // One level less than the limit reads; so do unknown keys given twice, a
  // null optional, and the keys in any order.
  const std::string deepest = R"({"x":)" + nested_arrays(126) + R"(,"tail":"t","x":2,"note":null,"id":"i","head":"h"})";
  // The object and 126 lists make 127 levels, the most that is allowed.
  auto read = from_text<Wrapped>(deepest);
  ASSERT_TRUE(read) << read.error().message;
  // Neither `x` is kept, and the null note is left out because this record does not write absent
  // optionals as null.
  EXPECT_EQ(to_string(*read), R"({"head":"h","id":"i","tail":"t"})");

  // A flattened record that flattens another hands its keys on.
  auto twice = from_text<Rewrapped>(R"({"note":"n","extra":2,"tail":"t","id":"i","head":"h"})");
  ASSERT_TRUE(twice) << twice.error().message;
  EXPECT_EQ(to_string(*twice), R"({"head":"h","id":"i","note":"n","tail":"t","extra":2})");
  // In Wrapped a repeated `head` is told at the key. Here it belongs to a flattened record, so it
  // is found when that record is read, at the closing brace in column 53.
  EXPECT_EQ(failure(from_text<Rewrapped>(R"({"extra":2,"head":"h","tail":"t","head":"g","id":"i"})")),
            "duplicate field `head` at line 1 column 53");
  // The list is refused before its bracket is taken, which leaves the column at 0.
  EXPECT_EQ(failure(from_text<Rewrapped>("[]")), "invalid type: sequence, expected struct Rewrapped at line 1 column 0");
}

// An optional field is given in the array form, as null or a value; only
// defaulted fields may be left out, unless the record lets optionals end the
// array too.
struct LooseTail {
  std::string id;
  std::optional<std::string> note;
  // A defaulted field between two optionals, so that the array can end before, at or after it.
  std::int64_t count = 0;
  std::optional<std::string> extra;
  static RecordSchema json_schema() {
    return record<LooseTail>("LooseTail")
        .optionals_may_end_the_array()
        .field("id", &LooseTail::id)
        .field("note", &LooseTail::note)
        .field("count", &LooseTail::count, defaulted)
        .field("extra", &LooseTail::extra);
  }
};

TEST(Record, PositionalFormGivesEveryOptionalField) {
  // The length told is the place of the first field that can be neither read nor defaulted, not
  // the count of elements given. For `["x"]` the field `n` takes its default and `s` is the next
  // to be asked for, so the message says 2.
  const TypedCase cases[] = {
      {R"(["x",5])", "invalid length 2, expected struct Rec with 7 elements at line 1 column 7", nullptr},
      {R"(["x"])", "invalid length 2, expected struct Rec with 7 elements at line 1 column 5", nullptr},
  };
  for (const TypedCase& c : cases) {
    EXPECT_EQ(failure(from_text<Rec>(c.input)), c.from_text) << c.input;
    EXPECT_EQ(failure(from_value<Rec>(*parse(c.input))), without_position(c.from_text)) << c.input;
  }
  // A required free value after an optional record: the optional is asked for first.
  EXPECT_EQ(failure(from_value<Holder>(*parse(R"(["h",[]])"))), "invalid length 2, expected struct Holder with 4 elements");
  // With the null given for `best`, the array gets one field further and fails at the required
  // payload, hence length 3.
  EXPECT_EQ(failure(from_value<Holder>(*parse(R"(["h",[],null])"))),
            "invalid length 3, expected struct Holder with 4 elements");
  auto holder = from_text<Holder>(R"(["h",[],null,7])");
  ASSERT_TRUE(holder) << holder.error().message;
  EXPECT_EQ(holder->best, std::nullopt);

  // With optionals allowed to end the array, one element is enough: both optionals are none and
  // the count takes its default.
  auto loose = from_text<LooseTail>(R"(["a"])");
  ASSERT_TRUE(loose) << loose.error().message;
  EXPECT_EQ(to_string(*loose), R"({"id":"a","count":0})");
  // The null keeps the place of `note`, so that 3 is read as the count.
  EXPECT_EQ(to_string(*from_value<LooseTail>(*parse(R"(["a",null,3])"))), R"({"id":"a","count":3})");
  // The looser rule covers optional and defaulted fields; the required `id` must still be given.
  EXPECT_EQ(failure(from_value<LooseTail>(*parse("[]"))), "invalid length 0, expected struct LooseTail with 4 elements");
}

struct Single {
  std::string id;
  static RecordSchema json_schema() { return record<Single>("Single").field("id", &Single::id); }
};

TEST(Record, PositionalLengthTextNamesOneElementInTheSingular) {
  EXPECT_EQ(failure(from_text<Single>("[]")), "invalid length 0, expected struct Single with 1 element at line 1 column 2");
  EXPECT_EQ(failure(from_value<Single>(*parse("[]"))), "invalid length 0, expected struct Single with 1 element");
  // Too many elements have a message of their own, which names the length given and not the length
  // wanted.
  EXPECT_EQ(failure(from_value<Single>(*parse(R"(["a","b"])"))), "invalid length 2, expected fewer elements in array");
}

struct EveryPosition {
  std::string id;
  std::optional<std::string> note;
  std::optional<int> count;
  // Each element must be given in the array form, and absent optionals are written as null, so
  // that the object form shows all keys.
  static RecordSchema json_schema() {
    return record<EveryPosition>("EveryPosition")
        .every_element_required()
        .none_as_null()
        .field("id", &EveryPosition::id)
        .field("note", &EveryPosition::note)
        .field("count", &EveryPosition::count);
  }
};

TEST(Record, EveryElementRecordsNeedAValueForEachOptionalInTheirArrayFormReadFromText) {
  // Null is a given element, so it meets the demand and leaves the optional empty.
  EXPECT_EQ(to_string(*from_text<EveryPosition>(R"(["a",null,3])")), R"({"id":"a","note":null,"count":3})");
  EXPECT_EQ(to_string(*from_value<EveryPosition>(*parse(R"(["a","n",null])"))), R"({"id":"a","note":"n","count":null})");
  // The array is complete only with its third element, though the missing one is optional. The
  // failure is told at the closing bracket, byte 10.
  EXPECT_EQ(failure(from_text<EveryPosition>(R"(["a",null])")),
            "invalid length 2, expected struct EveryPosition with 3 elements at line 1 column 10");
  EXPECT_EQ(failure(from_value<EveryPosition>(*parse(R"(["a"])"))),
            "invalid length 1, expected struct EveryPosition with 3 elements");
  EXPECT_EQ(failure(from_value<EveryPosition>(*parse(R"(["a",null,1,2])"))),
            "invalid length 4, expected fewer elements in array");
  // The object form is unchanged: absent optionals are none.
  EXPECT_EQ(to_string(*from_text<EveryPosition>(R"({"id":"a"})")), R"({"id":"a","note":null,"count":null})");
}

// A predicate for omitted_when, which takes it as a template argument; true means that the key is
// left out.
bool holds_no_best(const std::optional<Rec>& best) { return !best.has_value(); }

struct Omitting {
  std::string name;
  std::optional<Rec> best;
  std::vector<std::string> tags;
  // A static member can serve as the predicate just as a free function does.
  static bool no_tags(const std::vector<std::string>& tags) { return tags.empty(); }
  // The omitted fields are also defaulted, so that text written without them can be read again.
  static RecordSchema json_schema() {
    return record<Omitting>("Omitting")
        .field("name", &Omitting::name)
        .field("best", &Omitting::best, defaulted, omitted_when<&holds_no_best>)
        .field("tags", &Omitting::tags, defaulted, omitted_when<&Omitting::no_tags>)
        .none_as_null();
  }
};

struct Carrier {
  Omitting inner;
  static RecordSchema json_schema() { return record<Carrier>("Carrier").flatten(&Carrier::inner); }
};

TEST(Record, DefaultedFieldsLeftOutWhileTheirPredicateHolds) {
  // Left out even by a record that writes absent optionals as null; a null still reads as none.
  auto empty = from_text<Omitting>(R"({"name":"n","best":null,"tags":[]})");
  ASSERT_TRUE(empty) << empty.error().message;
  // The predicate goes before none_as_null(): `best` is empty, yet no null is written for it.
  EXPECT_EQ(to_string(*empty), R"({"name":"n"})");
  auto full = from_text<Omitting>(R"({"tags":["t"],"best":{"id":"b"},"name":"n"})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(to_string(*full),
            R"({"name":"n","best":{"id":"b","n":0,"flag":false,"count":0,"tags":[],"labels":{}},"tags":["t"]})");
  // A default covers an absent key, not a null. The optional `best` takes null because it is
  // optional, not because it has a default.
  EXPECT_EQ(failure(from_text<Omitting>(R"({"name":"n","tags":null})")),
            "invalid type: null, expected a sequence at line 1 column 23");
  // Flattening keeps the predicate.
  auto carried = from_text<Carrier>(R"({"name":"c","tags":[]})");
  ASSERT_TRUE(carried) << carried.error().message;
  EXPECT_EQ(to_string(*carried), R"({"name":"c"})");
}

bool no_words(const std::vector<std::string>& words) { return words.empty(); }

// Every element required in the array form; `words` required but left out
// when empty.
struct Strict {
  std::string query;
  std::vector<std::string> words;
  std::optional<std::string> note;
  // Omission in writing and demand in reading are separate rules: `words` has a predicate but no
  // default.
  static RecordSchema json_schema() {
    return record<Strict>("Strict")
        .field("query", &Strict::query)
        .field("words", &Strict::words, omitted_when<&no_words>)
        .field("note", &Strict::note)
        .every_element_required();
  }
};

TEST(Record, RequiredFieldsLeftOutWhileTheirPredicateHolds) {
  // The key must be there even for an empty list. An object written without `words` is therefore
  // not one that this schema reads back.
  EXPECT_EQ(failure(from_value<Strict>(*parse(R"({"query":"q"})"))), "missing field `words`");
  auto empty = from_value<Strict>(*parse(R"({"query":"q","words":[]})"));
  ASSERT_TRUE(empty) << empty.error().message;
  // The absent note is left out as well, since this record does not ask for null.
  EXPECT_EQ(to_string(*empty), R"({"query":"q"})");
  auto full = from_text<Strict>(R"({"words":["w"],"query":"q","note":"n"})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(to_string(*full), R"({"query":"q","words":["w"],"note":"n"})");
}

TEST(Record, AnArrayFormMayHaveToGiveEveryField) {
  // The array gives all three places, the empty list and the null among them; written as an
  // object, both fields are left out.
  auto nulls = from_value<Strict>(*parse(R"(["q",[],null])"));
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_EQ(to_string(*nulls), R"({"query":"q"})");
  // Two elements are not enough even though the third is optional, because the record asks for
  // each of them.
  EXPECT_EQ(failure(from_value<Strict>(*parse(R"(["q",[]])"))), "invalid length 2, expected struct Strict with 3 elements");
  EXPECT_EQ(failure(from_text<Strict>(R"(["q",[]])")),
            "invalid length 2, expected struct Strict with 3 elements at line 1 column 8");
  EXPECT_EQ(failure(from_value<Strict>(*parse(R"(["q",[],null,1])"))),
            "invalid length 4, expected fewer elements in array");
}

struct Aliased {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // An alias belongs to the field declared just before it, so the order of these calls matters.
  // Aliases are for reading; the writer uses the field's own key.
  static RecordSchema json_schema() {
    return record<Aliased>("Aliased")
        .field("accessToken", &Aliased::access_token)
        .alias("access_token")
        .field("refreshToken", &Aliased::refresh_token)
        .alias("refresh_token");
  }
};

TEST(Record, AliasesReadTheFieldAndFailuresNameItsOwnKey) {
  // Each input uses the own key of one field and the alias of the other, which tries both
  // spellings of both fields.
  for (const char* input : {R"({"accessToken":"a","refresh_token":"r"})", R"({"access_token":"a","refreshToken":"r"})"}) {
    auto text = from_text<Aliased>(input);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->access_token, "a");
    EXPECT_EQ(text->refresh_token, "r");
    EXPECT_EQ(to_string(*text), R"({"accessToken":"a","refreshToken":"r"})");
    auto tree = from_value<Aliased>(*parse(input));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->access_token, "a");
  }
  // The two different keys name one field. The repeat is told at the end of the alias, column 33,
  // under the field's own name.
  EXPECT_EQ(failure(from_text<Aliased>(R"({"accessToken":"a","access_token":"b"})")),
            "duplicate field `accessToken` at line 1 column 33");
  // This fails from the tree too: the keys differ, so parse() keeps both, whereas a key repeated
  // in the same spelling is down to one by then.
  EXPECT_EQ(failure(from_value<Aliased>(*parse(R"({"accessToken":"a","access_token":"b"})"))),
            "duplicate field `accessToken`");
  EXPECT_EQ(failure(from_text<Aliased>(R"({"refresh_token":null})")), "missing field `accessToken` at line 1 column 22");
}

// Read in camelCase, written as declared; one field read from a key of its own.
struct Spelled {
  std::optional<std::string> tenant_id;
  std::string personal_email;
  std::uint32_t line_2 = 0;
  std::string company_email;
  std::vector<std::string> tags;

  // read_keys() comes before the fields, as it applies to those declared after it. read_as()
  // replaces the derived key of the field before it, and alias() adds a further key without
  // replacing any.
  static RecordSchema json_schema() {
    return record<Spelled>("Spelled")
        .read_keys(camel_case)
        .field("tenant_id", &Spelled::tenant_id)
        .field("personal_email", &Spelled::personal_email)
        .field("line_2", &Spelled::line_2, defaulted)
        .field("company_email", &Spelled::company_email)
        .read_as("selectedMailbox")
        .field("tags", &Spelled::tags, defaulted)
        .alias("labels")
        .none_as_null();
  }
};

struct SpelledCarrier {
  Spelled spelled;
  std::string note_text;
  // Has no key spelling of its own, so `note_text` is read as declared while the flattened fields
  // keep their camelCase keys.
  static RecordSchema json_schema() {
    return record<SpelledCarrier>("SpelledCarrier")
        .flatten(&SpelledCarrier::spelled)
        .field("note_text", &SpelledCarrier::note_text);
  }
};

TEST(Record, KeySpellingsReadOneWayAndWriteTheDeclaredKeys) {
  // Takes each kind of read key once: derived ones, the one set by read_as() and an alias.
  const char* input = R"({"tenantId":"t","personalEmail":"a@b","line2":3,"selectedMailbox":"m","labels":["x"]})";
  const char* written = R"({"tenant_id":"t","personal_email":"a@b","line_2":3,"company_email":"m","tags":["x"]})";
  auto text = from_text<Spelled>(input);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(to_string(*text), written);
  auto tree = from_value<Spelled>(*parse(input));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(to_string(*tree), written);

  // The written keys are not the read ones: they are skipped as unknown.
  auto none = from_text<Spelled>(R"({"personalEmail":"a@b","selectedMailbox":"m","tenant_id":"t","tenantId":null})");
  ASSERT_TRUE(none) << none.error().message;
  // `tenant_id` is null because `tenantId` said so; the "t" under the written key was skipped.
  EXPECT_EQ(to_string(*none), R"({"tenant_id":null,"personal_email":"a@b","line_2":0,"company_email":"m","tags":[]})");

  // Flattened into a record of the other spelling, the fields keep theirs.
  auto carried = from_text<SpelledCarrier>(R"({"personalEmail":"a@b","selectedMailbox":"m","note_text":"n"})");
  ASSERT_TRUE(carried) << carried.error().message;
  // The absent `tenant_id` is left out here, though Spelled alone writes it as null: the rule of
  // the outer record counts for flattened fields.
  EXPECT_EQ(to_string(*carried), R"({"personal_email":"a@b","line_2":0,"company_email":"m","tags":[],"note_text":"n"})");
}

TEST(Record, KeySpellingFailuresNameTheKeyRead) {
  // A message names the key a text should have held, not the one that is written, so
  // `personalEmail` and not `personal_email`. For a field met under its alias it is still the read
  // key, `tags`. The repeated `personalEmail` is gone from the tree and reads as "ok"; `tags` and
  // `labels` are two keys there and still fail.
  const TypedCase cases[] = {
      {R"({"personal_email":"a@b","company_email":"m"})", "missing field `personalEmail` at line 1 column 44", nullptr},
      {R"({"personalEmail":"a@b","companyEmail":"m"})", "missing field `selectedMailbox` at line 1 column 42", nullptr},
      {R"({"personalEmail":"a","selectedMailbox":"m","personalEmail":"b"})",
       "duplicate field `personalEmail` at line 1 column 58", "ok"},
      {R"({"personalEmail":"a","selectedMailbox":"m","tags":[],"labels":[]})",
       "duplicate field `tags` at line 1 column 61", nullptr},
      {R"({"personalEmail":"a","selectedMailbox":"m","line2":"3"})",
       "invalid type: string \"3\", expected u32 at line 1 column 54", nullptr},
  };
  for (const TypedCase& c : cases) {
    EXPECT_EQ(failure(from_text<Spelled>(c.input)), c.from_text) << c.input;
    const std::string expected = c.from_value ? c.from_value : without_position(c.from_text);
    auto tree = from_value<Spelled>(*parse(c.input));
    // The success case is spelled out as "ok" to match the expected text of the cases that read
    // from the tree.
    EXPECT_EQ(tree ? "ok" : tree.error().message, expected) << c.input;
  }
  // An argument that fails to read puts its own name and that of the command before the message,
  // and gives no position because it comes from a tree.
  EXPECT_EQ(failure(read_command_argument<Spelled>(*parse(R"({"input":{"personalEmail":"a"}})"), "claim", "input")),
            "invalid args `input` for command `claim`: missing field `selectedMailbox`");
}

TEST(Record, CamelCaseSpelling) {
  // Each underscore is dropped and the letter after it made upper case. A digit has no upper case,
  // so `line_2` becomes `line2`. Single letters work the same way, `a_b_c` giving `aBC`, and an
  // empty key stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"pin", "pin"}, {"tenant_id", "tenantId"}, {"selected_company_email", "selectedCompanyEmail"},
      {"line_2", "line2"}, {"a_b_c", "aBC"}, {"", ""},
  };
  for (const auto& [declared, read] : cases) EXPECT_EQ(spelled(declared, camel_case), read) << declared;
  EXPECT_EQ(spelled("tenant_id", KeySpelling::as_declared), "tenant_id");
}

TEST(Record, PrettyWriting) {
  Rec r;
  r.id = "p";
  r.tags = {"a", "b"};
  // Each level is indented by two spaces and each list element has its own line, but an empty map
  // stays `{}` on the line of its key. The absent `s` is left out, as in the compact form.
  EXPECT_EQ(to_string_pretty(r),
            "{\n  \"id\": \"p\",\n  \"n\": 0,\n  \"flag\": false,\n  \"count\": 0,\n  \"tags\": [\n    \"a\",\n"
            "    \"b\"\n  ],\n  \"labels\": {}\n}");
  EXPECT_EQ(*from_text<Rec>(to_string_pretty(r)), r);
}

// Omission rules chosen per field: left out while empty or at the first
// enumeration value, or written as null, beside plain optionals.
struct Sparse {
  std::string id;
  std::vector<std::string> tags;
  Scope scope = Scope::manual;
  Rec nested;
  std::optional<std::string> note;
  std::optional<std::string> error;

  // omit_default makes a field optional to read as well as to write, so no separate `defaulted` is
  // needed. null_when_none sets for one field what none_as_null() sets for a record.
  static RecordSchema json_schema() {
    return record<Sparse>("Sparse")
        .field("id", &Sparse::id)
        .field("tags", &Sparse::tags, omit_default)
        .field("scope", &Sparse::scope, omit_default)
        .field("nested", &Sparse::nested, omit_default)
        .field("note", &Sparse::note)
        .field("error", &Sparse::error, null_when_none);
  }
  bool operator==(const Sparse&) const = default;
};

TEST(Record, OmissionRulesPerField) {
  Sparse empty;
  empty.id = "a";
  // Of the two absent optionals only `error` is written, as null; `note` follows the usual rule
  // and is left out.
  EXPECT_EQ(to_string(empty), R"({"id":"a","error":null})");
  EXPECT_EQ(*from_text<Sparse>(to_string(empty)), empty);

  Sparse full = empty;
  full.tags = {"t"};
  full.scope = Scope::room;
  full.nested.id = "n";
  full.note = "x";
  full.error = "e";
  // Once `nested` differs from its default in one member it is written whole, with the members
  // that still have their defaults, because its own schema has no omission rules.
  EXPECT_EQ(to_string(full),
            R"({"id":"a","tags":["t"],"scope":"room","nested":{"id":"n","n":0,"flag":false,"count":0,)"
            R"("tags":[],"labels":{}},"note":"x","error":"e"})");
  EXPECT_EQ(*from_text<Sparse>(to_string_pretty(full)), full);

  // What is left out reads back as absent; null is not a list or a scope.
  EXPECT_EQ(*from_text<Sparse>(R"({"id":"a"})"), empty);
  // Leaving a key out is the one way to ask for the default; null is not taken for it.
  EXPECT_EQ(failure(from_text<Sparse>(R"({"id":"a","tags":null})")),
            "invalid type: null, expected a sequence at line 1 column 21");
  // The scope is refused at the first byte of the null, column 19, while the list above is told
  // after the last one.
  EXPECT_EQ(failure(from_text<Sparse>(R"({"id":"a","scope":null})")),
            "expected value at line 1 column 19");
}

// Texts, integers of each width and booleans are written straight rather
// than through their FieldOps; the omission rules set on them as they are
// declared must hold all the same.
struct Straight {
  std::string name;
  std::string label;
  std::int64_t delta = 0;
  std::int32_t small = 0;
  std::uint64_t big = 0;
  std::uint32_t count = 0;
  bool on = false;
  std::optional<std::string> note;

  // Fields with and without omit_default are mixed, so a rule that leaked to a neighbour or was
  // dropped would change the written text.
  static RecordSchema json_schema() {
    return record<Straight>("Straight")
        .field("name", &Straight::name)
        .field("label", &Straight::label, omit_default)
        .field("delta", &Straight::delta, omit_default)
        .field("small", &Straight::small)
        .field("big", &Straight::big)
        .field("count", &Straight::count, omit_default)
        .field("on", &Straight::on, omit_default)
        .field("note", &Straight::note);
  }
  bool operator==(const Straight&) const = default;
};

TEST(Record, TextsIntegersAndBooleansWrittenStraightKeepTheirOmissionRules) {
  Straight plain;
  plain.name = "n";
  // The zeros of `small` and `big` are written because these fields have no omission rule;
  // `delta`, `count`, `on` and `label` hold their defaults and are left out.
  EXPECT_EQ(to_string(plain), R"({"name":"n","small":0,"big":0})");
  EXPECT_EQ(*from_text<Straight>(to_string(plain)), plain);

  // The values follow the order of the members. They take the extremes of the integer types, where
  // a digit count or a negation goes wrong first, and texts that are long or need escapes.
  const Straight full{"a name longer than sixteen bytes", "l\"q", INT64_MIN, INT32_MIN, UINT64_MAX, 7, true, "x\ny"};
  EXPECT_EQ(to_string(full),
            R"({"name":"a name longer than sixteen bytes","label":"l\"q","delta":-9223372036854775808,)"
            R"("small":-2147483648,"big":18446744073709551615,"count":7,"on":true,"note":"x\ny"})");
  EXPECT_EQ(*from_text<Straight>(to_string(full)), full);
  // The pretty writer has to keep the same values and omission rules as the compact one.
  EXPECT_EQ(*from_text<Straight>(to_string_pretty(full)), full);
}

struct OddDefault {
  // Starts at a value other than Scope{}, which is what makes the schema below unacceptable.
  Scope scope = Scope::room;
  static RecordSchema json_schema() {
    return record<OddDefault>("OddDefault").field("scope", &OddDefault::scope, omit_default);
  }
};

TEST(RecordDeathTest, OmitDefaultNeedsTheValueInitializedDefault) {
  // If `room` were the struct's default but Scope{} the one left out, an omitted key would read
  // back as a different value. The schema is refused by ending the process; the empty pattern
  // accepts whatever is printed.
  EXPECT_DEATH(to_string(OddDefault{}), "");
}

struct Pair {
  std::string a;
  std::string b;
};

// The suite name ends in DeathTest, so googletest runs it before the other suites. Wrapping the
// builder in RecordSchema completes the schema inside the statement that is expected to die.
TEST(RecordDeathTest, KeySpellingsThatCollideOrComeLateAreRefused) {
  // Spelling chosen after a field.
  EXPECT_DEATH(RecordSchema(record<Pair>("Pair").field("a", &Pair::a).read_keys(camel_case)), "");
  // Two fields read from one key, or written under one key.
  EXPECT_DEATH(RecordSchema(record<Pair>("Pair").read_keys(camel_case).field("a_b", &Pair::a).field("aB", &Pair::b)),
               "");
  // The second field asks for the key that the first one already reads, so one value would have
  // two owners.
  EXPECT_DEATH(RecordSchema(record<Pair>("Pair").field("a", &Pair::a).field("b", &Pair::b).read_as("a")), "");
  // The read keys `x` and `y` differ, but both fields would be written as `a`, which would give an
  // object with a repeated key.
  EXPECT_DEATH(RecordSchema(record<Pair>("Pair").field("a", &Pair::a).read_as("x").field("a", &Pair::b).read_as("y")),
               "");
  // An alias takes up a key as fully as a read key does, so `x` is already in use.
  EXPECT_DEATH(RecordSchema(record<Pair>("Pair").field("a", &Pair::a).alias("x").field("b", &Pair::b).read_as("x")), "");
  // A field's own read key may replace its spelled one.
  const RecordSchema renamed = record<Pair>("Pair").read_keys(camel_case).field("a_b", &Pair::a).read_as("aB");
  // The spelled form of `a_b` is `aB` already. Naming it again for the same field must not count
  // as a collision with itself.
  EXPECT_EQ(renamed.fields[0].read_key, "aB");
}

struct StrictSettings {
  std::optional<std::string> host;
  std::optional<std::string> port;
  // With deny_unknown_keys() a misspelled key is a failure. Both fields are optional, so without
  // it such a key would be skipped and the setting would quietly stay empty.
  static RecordSchema json_schema() {
    return record<StrictSettings>("StrictSettings")
        .deny_unknown_keys()
        .field("host", &StrictSettings::host)
        .field("port", &StrictSettings::port);
  }
};

TEST(Record, ARecordThatDeniesUnknownKeysNamesTheKeyItTakes) {
  // The failure is told at the closing quote of the unknown key, column 18 for `prot`, before its
  // value is read, and lists the keys that would have been taken. A null value does not excuse the
  // key.
  const TypedCase cases[] = {
      {R"({"host":"a","prot":"1"})", "unknown field `prot`, expected `host` or `port` at line 1 column 18", nullptr},
      {R"({"extra":null})", "unknown field `extra`, expected `host` or `port` at line 1 column 8", nullptr},
  };
  for (const TypedCase& c : cases) {
    auto read = from_text<StrictSettings>(c.input);
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error().message, c.from_text) << c.input;
    auto parsed = parse(c.input);
    ASSERT_TRUE(parsed);
    auto from_tree = from_value<StrictSettings>(*parsed);
    ASSERT_FALSE(from_tree) << c.input;
    EXPECT_EQ(from_tree.error().message, without_position(c.from_text)) << c.input;
  }
  // A known key given twice is still told as a duplicate and not as unknown.
  auto twice = from_text<StrictSettings>(R"({"host":"a","host":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `host` at line 1 column 18");
  // Null is a valid value for a known key and leaves the port empty.
  auto read = from_text<StrictSettings>(R"({"port":null,"host":"h"})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->host, "h");
  EXPECT_FALSE(read->port);
}

}  // namespace
}  // namespace tarvik::json::testing
