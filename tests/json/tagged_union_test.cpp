/*
 * Exercises the JSON codec on Patch, a variant whose alternative is chosen by a "type" key. Inputs
 * are decoded either straight from text or from an already parsed Value, and the resulting
 * alternative, the re-encoded text or the exact error message is compared. Expected strings depend
 * on the field order and tags declared in test_types.h, so a change there has to be matched here.
 */
#include <gtest/gtest.h>

#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

// Must agree with TaggedUnion<Patch>::tags in both spelling and order.
const char* const all_tags = "expected `updated` or `removed`";

TEST(TaggedUnion, TagMayStandAnywhereAndIsWrittenFirst) {
  auto p = from_text<Patch>(R"({"seq":7,"item_id":"it-1","note":1,"type":"removed"})");
  ASSERT_TRUE(p) << p.error().message;
  // Index 1 is Removed, the second alternative of Patch, matching "removed" as the second tag.
  ASSERT_EQ(p->index(), 1u);
  EXPECT_EQ(std::get<Removed>(*p).seq, 7);
  // The unknown key `note` was accepted on input but is absent here, and fields come out in schema
  // order rather than input order.
  EXPECT_EQ(to_string(*p), R"({"type":"removed","seq":7,"item_id":"it-1"})");

  auto u = from_text<Patch>(R"({"rec":{"id":"r","s":"primary"},"type":"updated","seq":-3,"scope":{"room":{}}})");
  ASSERT_TRUE(u) << u.error().message;
  // Members missing from the input `rec` are written with their defaults, and the scope given as
  // {"room":{}} comes back as the plain string "room".
  EXPECT_EQ(to_string(*u),
            R"({"type":"updated","seq":-3,"rec":{"id":"r","n":0,"s":"primary","flag":false,"count":0,"tags":[],"labels":{}},"scope":"room"})");
  EXPECT_EQ(*from_text<Patch>(to_string(*u)), *u);
}

// Failures about the tag itself point into the text: in the first case the tag's closing quote is
// column 17. Failures inside the chosen alternative have no position at top level. Syntax errors
// keep theirs, even under an unknown key such as `big`.
TEST(TaggedUnion, TagFailuresCarryPositionsVariantFailuresDoNot) {
  // The first entry wraps its literal in std::string because two character pointers cannot be
  // joined with +.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type":"Removed","seq":1})", std::string("unknown variant `Removed`, ") + all_tags + " at line 1 column 17"},
      {R"({"type":4})", "invalid type: integer `4`, expected variant identifier at line 1 column 9"},
      {R"({"seq":1})", "missing field `type` at line 1 column 9"},
      {R"({"type":"removed","type":"removed"})", "duplicate field `type` at line 1 column 24"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Patch at line 1 column 1"},
      {R"({"type":"removed","item_id":"a"})", "missing field `seq`"},
      {R"({"type":"removed"})", "missing field `seq`"},
      {R"({"type":"removed","seq":1.5,"item_id":"a"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"removed","seq":"7","item_id":"a"})", "invalid type: string \"7\", expected i64"},
      {R"({"type":"removed","seq":null,"item_id":"a"})", "invalid type: null, expected i64"},
      {R"({"type":"removed","seq":9223372036854775808,"item_id":"a"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"removed","seq":1,"seq":2,"item_id":"a"})", "duplicate field `seq`"},
      {R"({"type":"updated","seq":1,"rec":null})", "invalid type: null, expected struct Rec"},
      {R"({"type":"updated","seq":1,"rec":["r",1,null,false,0,[],{},9]})",
       "invalid length 8, expected 7 elements in sequence"},
      {R"({"type":"removed","seq":1,"item_id":"a","big":1e999})", "number out of range at line 1 column 51"},
      {R"({"type":"removed","seq":1,"item_id":"a"} {})", "trailing characters at line 1 column 42"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(failure(from_text<Patch>(input)), expected) << input;
  // This is the largest int64 value; one more is rejected in the table above. An empty item_id and
  // trailing spaces are accepted.
  EXPECT_TRUE(from_text<Patch>(R"({"type":"removed","seq":9223372036854775807,"item_id":""}  )"));
}

TEST(TaggedUnion, NestedVariantFailuresTakeTheEnclosingRecordsPosition) {
  // Column 45 is the outer closing brace; the inner object ends at column 44.
  EXPECT_EQ(failure(from_text<Envelope>(R"({"id":"e","patch":{"type":"removed","seq":1}})")),
            "missing field `item_id` at line 1 column 45");
  // A parsed Value yields the same message without a position.
  EXPECT_EQ(failure(from_value<Envelope>(*parse(R"({"id":"e","patch":{"type":"removed","seq":1}})"))),
            "missing field `item_id`");
}

TEST(TaggedUnion, ReadsFromParsedValuesAndPositionalForm) {
  auto v = parse(R"({"type":"removed","item_id":"x","seq":2})");
  ASSERT_TRUE(v);
  auto p = from_value<Patch>(*v);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(std::get<Removed>(*p).item_id, "x");
  EXPECT_EQ(failure(from_value<Patch>(Value(1))), "invalid type: integer `1`, expected internally tagged enum Patch");
  EXPECT_EQ(failure(from_value<Patch>(*parse(R"({"seq":1})"))), "missing field `type`");
  // In array form the tag comes first, followed by the fields in schema order: seq is 5, item_id
  // is "y".
  auto positional = from_text<Patch>(R"(["removed",5,"y"])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(std::get<Removed>(*positional).seq, 5);
  EXPECT_EQ(failure(from_text<Patch>("[]")), "missing field `type` at line 1 column 2");
}

}  // namespace
}  // namespace tarvik::json::testing
