/*
 * Checks that RawValue holds the exact text of one JSON value and writes it back unchanged. Read
 * as a value of its own it is checked just as parse() checks it, while TextReader::ignored_value
 * applies the grammar alone. Made from a parsed value it has no source text to keep and takes the
 * compact written form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "json/reader.h"

namespace tarvik::json::testing {
namespace {

struct Tagged {
  RawValue id;
  int n = 0;

  static RecordSchema json_schema() { return record<Tagged>("Tagged").field("id", &Tagged::id).field("n", &Tagged::n); }
};

TEST(RawValue, KeepsTheTextOfEachValueAsWritten) {
  // Spellings that a parsed value would lose: `1.10` would be written without its last zero, and
  // the spaced object without its spaces.
  const std::string cases[] = {
      "1.10", "12345678901234567890", "-0", "1e2", "-1.5E-3", R"("a\u00e9")", R"("\"\\\/")",
      "null", "true", "[]", R"({"k":[1,2]})", R"({ "k" : [ 1 , 2 ] })", "[\t1,\r\n2]",
  };
  for (const std::string& text : cases) {
    auto raw = from_text<RawValue>(text);
    ASSERT_TRUE(raw) << text << ": " << raw.error().message;
    EXPECT_EQ(raw->text, text);
    EXPECT_EQ(to_string(*raw), text);
  }
  // White space around the value is not part of its text.
  auto padded = from_text<RawValue>(" \n 7 \t");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->text, "7");
}

TEST(RawValue, IsCheckedAsAParsedValueIs) {
  // The last text is two joined literals, `[[[[]`, a list that ends too early.
  for (const std::string text : {"\"\xff\"", "1e999", "[1,]", "{\"a\" 1}", "01", "", "[[[[" "]"}) {
    auto raw = from_text<RawValue>(text);
    auto parsed = parse(text);
    ASSERT_FALSE(raw) << text;
    ASSERT_FALSE(parsed);
    EXPECT_EQ(raw.error().message, parsed.error().message);
  }
  auto deep = from_text<RawValue>(std::string(200, '[') + std::string(200, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
}

TEST(RawValue, AnIgnoredValueGivesItsTextCheckedForItsGrammarOnly) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // c_str() gives the braced list one element type, which it needs to be deduced.
  for (const std::string text : {"1.5e400", "-1e999999999999", deep.c_str(), "\"\xff\""}) {
    // Named so that it outlives the reader and the view.
    const std::string padded = " " + text + " ,";
    TextReader reader(padded);
    std::string_view ignored;
    ASSERT_TRUE(reader.ignored_value(ignored)) << text;
    EXPECT_EQ(ignored, text);
  }
  TextReader broken("[1,]");
  std::string_view ignored;
  ASSERT_FALSE(broken.ignored_value(ignored));
  // Here a trailing comma is told as a missing value, unlike in parse().
  EXPECT_EQ(broken.error().message, "expected value at line 1 column 4");
}

TEST(RawValue, InARecordAndAListIsWrittenInItsPlace) {
  auto tagged = from_text<Tagged>(R"({"skip":{"x":[1]}, "id" : 1.10 ,"n":2})");
  ASSERT_TRUE(tagged) << tagged.error().message;
  EXPECT_EQ(tagged->id.text, "1.10");
  EXPECT_EQ(to_string(*tagged), R"({"id":1.10,"n":2})");
  EXPECT_EQ(to_string(std::vector<RawValue>{{"1.10"}, {R"("x")"}, {"[1, 2]"}}), R"([1.10,"x",[1, 2]])");

  auto mistyped = from_text<Tagged>(R"({"id":1.0e+2,"n":"two"})");
  ASSERT_FALSE(mistyped);
  // Column 22 is the closing quote of "two".
  EXPECT_EQ(mistyped.error().message, "invalid type: string \"two\", expected i32 at line 1 column 22");
}

TEST(RawValue, FromAParsedValueHoldsItsCompactText) {
  auto value = parse(R"({ "b" : [1.5, -0], "a" : "\u00e9" })");
  ASSERT_TRUE(value);
  auto raw = from_value<RawValue>(*value);
  ASSERT_TRUE(raw);
  // Keys are sorted, the escape is decoded, and `-0`, being floating, is written as -0.0.
  EXPECT_EQ(raw->text, "{\"a\":\"\xc3\xa9\",\"b\":[1.5,-0.0]}");
}

}  // namespace
}  // namespace tarvik::json::testing
