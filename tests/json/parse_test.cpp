/*
 * Feeds JSON text to parse() and compares either the complete failure message or the kind and
 * content of the value read. The failure() helper turns a result into the compared text, so a
 * change of wording or position breaks a case just as a change in what is accepted does. Columns
 * count bytes from 1 within the current line, and text that ends too early is told at its last
 * byte, or at column 0 when that line is empty. The scan tests move one special byte through plain
 * strings and runs of white space, so that reading several bytes at a time is stopped at each
 * offset.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

struct TextCase {
  std::string input;
  // The whole message with its position, as the comparison is for equality and not for a part of
  // the text.
  std::string expected;
};

TEST(Parse, MalformedTextFailsWithTheReaderTextAndPosition) {
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" ", "EOF while parsing a value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\x01" "b\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-1e999", "number out of range at line 1 column 6"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF" "1", "expected value at line 1 column 1"},
      {"[\n  1,\n  2\n  3]", "expected `,` or `]` at line 4 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(failure(parse(c.input)), c.expected) << "input: " << c.input;
}

TEST(Parse, NestingStopsAtTheRecursionLimit) {
  // 127 open containers are the most that parse() takes; the 128th opening bracket fails at its
  // own column, before anything behind it is looked at.
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest_allowed));
  EXPECT_EQ(failure(parse(std::string(128, '[') + std::string(128, ']'))),
            "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count towards the same limit as lists. Each `{"a":` is 5 bytes, so the 128th brace is
  // byte 127 * 5 + 1 = 636. The text is never closed, which shows that the limit is met before the
  // end of the text.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(failure(parse(objects)), "recursion limit exceeded at line 1 column 636");
}

TEST(Parse, NumbersKeepTheirKind) {
  struct NumberCase {
    const char* input;
    Kind kind;
  };
  // The cases sit on both sides of each integer range: 18446744073709551615 is the largest
  // unsigned 64-bit value and one more becomes floating, as does one below -9223372036854775808. A
  // fraction or an exponent makes a number floating even when its value is whole, and `-0` is
  // floating because an integer could not keep its sign.
  for (const NumberCase& c : {NumberCase{"0", Kind::unsigned_integer}, NumberCase{"18446744073709551615", Kind::unsigned_integer},
                              NumberCase{"-1", Kind::negative_integer},
                              NumberCase{"-9223372036854775808", Kind::negative_integer},
                              NumberCase{"-9223372036854775809", Kind::floating}, NumberCase{"-0", Kind::floating},
                              NumberCase{"18446744073709551616", Kind::floating}, NumberCase{"1.0", Kind::floating},
                              NumberCase{"1e2", Kind::floating}}) {
    auto v = parse(c.input);
    // Stops the test here on a failed parse, since the next line reads through the result.
    ASSERT_TRUE(v) << c.input;
    EXPECT_EQ(v->kind(), c.kind) << c.input;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), 18446744073709551615ULL);
  EXPECT_EQ(parse("-9223372036854775808")->as_negative(), INT64_MIN);
  // The input is 2 to the power 64, which a double holds exactly, so nothing is lost by leaving
  // the integer kinds.
  EXPECT_EQ(parse("18446744073709551616")->as_double(), 1.8446744073709552e19);
  // The sign bit is tested because -0.0 == 0.0 holds, and a plain comparison would pass without
  // the sign.
  EXPECT_TRUE(std::signbit(parse("-0")->as_double()));
  EXPECT_EQ(parse("2.5e-3")->as_double(), 0.0025);
  // A number too small for a double becomes zero, while one too large, such as 1e999, is a
  // failure.
  EXPECT_EQ(parse("1e-400")->as_double(), 0.0);
  // The exponent does not fit 32 bits, yet zero times any power of ten is zero, so this must not
  // be taken for a number out of range.
  EXPECT_EQ(parse("0e99999999999")->as_double(), 0.0);
  // The smallest positive double and, below it, the largest finite one must both come back
  // exactly.
  EXPECT_EQ(parse("5e-324")->as_double(), 5e-324);
  EXPECT_EQ(parse("1.7976931348623157e308")->as_double(), 1.7976931348623157e308);
}

TEST(Parse, StringsAreUnescaped) {
  EXPECT_EQ(parse(R"("a\"b\\c\/d\b\f\n\r\t")")->as_string(), "a\"b\\c/d\b\f\n\r\t");
  // Hex digits are taken in either case, and the code points become UTF-8 of two and three bytes.
  EXPECT_EQ(parse(R"("\u00e9\u20AC")")->as_string(), "\xC3\xA9\xE2\x82\xAC");
  // The two halves join to one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
  // four bytes of UTF-8 and not as two sequences of three.
  EXPECT_EQ(parse(R"("\uD83D\uDE00")")->as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(parse("\"caf\xC3\xA9\"")->as_string(), "caf\xC3\xA9");
  // The expected string is built with a length, because one made from a literal would stop at its
  // zero byte and be empty.
  EXPECT_EQ(parse(R"("\u0000")")->as_string(), std::string(1, '\0'));
}

TEST(Parse, EveryPositionInALongStringIsChecked) {
  for (std::size_t at = 0; at < 24; ++at) {
    std::string plain(24, 'a');
    std::string control = plain;
    control[at] = '\x1f';
    // The control character has the opening quote and `at` letters before it, so its column is at
    // + 2; at offset 0 that is column 2.
    EXPECT_EQ(failure(parse("\"" + control + "\"")),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2));
    std::string invalid = plain;
    invalid[at] = '\xff';
    // The column is the same for each offset: UTF-8 is judged once the string has been read, at
    // the closing quote, which is byte 1 + 24 + 1 = 26.
    EXPECT_EQ(failure(parse("\"" + invalid + "\"")), "invalid unicode code point at line 1 column 26");
    std::string escaped = plain;
    // One letter gives way to the two bytes of the escape, so the bytes after it move along by one
    // against the words a scan reads.
    escaped.replace(at, 1, "\\n");
    std::string expected = plain;
    expected[at] = '\n';
    EXPECT_EQ(parse("\"" + escaped + "\"")->as_string(), expected);
    // Keeps the first `at` letters, which moves the closing quote through the offsets. The `x`
    // behind it is byte at + 3; for the empty string that is column 3.
    std::string quoted = plain.substr(0, at);
    EXPECT_EQ(failure(parse("\"" + quoted + "\"x")), "trailing characters at line 1 column " + std::to_string(at + 3));
    std::string accented = plain;
    accented.replace(at, 1, "\xC3\xA9");
    EXPECT_EQ(parse("\"" + accented + "\"")->as_string(), accented);
  }
}

// Strings are scanned sixteen, then eight bytes at a time: every byte that
// stops a scan is placed at every offset of those words, for strings that
// end the text and strings followed by more of it.
TEST(Parse, StringScansStopAtEveryOffsetOfTheirWords) {
  struct Context {
    std::string before;
    std::string after;
  };
  // The first context ends the text at the closing quote. The second one has more than forty bytes
  // behind it, so a scan can take whole words that reach past the quote.
  const Context contexts[] = {{"", ""}, {"[", ",\"" + std::string(40, 'b') + "\"]"}};
  for (const Context& context : contexts) {
    const auto read = [&context](const std::string& body) { return parse(context.before + "\"" + body + "\"" + context.after); };
    // Turns a column counted from the opening quote into one of the whole text by adding what
    // stands before it, 0 or 1 byte here.
    const auto column = [&context](std::size_t at) { return " at line 1 column " + std::to_string(context.before.size() + at); };
    const auto first_string = [](const Result<Value>& v) { return v->is_array() ? v->as_array()[0].as_string() : v->as_string(); };
    // Forty bytes make two steps of sixteen and one of eight, and the shorter lengths leave each
    // possible remainder.
    for (std::size_t length = 1; length <= 40; ++length) {
      const std::string plain(length, 'a');
      for (std::size_t at = 0; at < length; ++at) {
        SCOPED_TRACE("length " + std::to_string(length) + " at " + std::to_string(at) + " after `" + context.after + "`");
        std::string control = plain;
        control[at] = '\x01';
        EXPECT_EQ(failure(read(control)),
                  "control character (\\u0000-\\u001F) found while parsing a string" + column(at + 2));
        std::string invalid = plain;
        // A continuation byte with no lead byte before it.
        invalid[at] = '\x80';
        EXPECT_EQ(failure(read(invalid)), "invalid unicode code point" + column(length + 2));
        // A sequence cut short by the plain bytes after it.
        std::string cut = plain;
        // The lead byte announces four bytes. At the last offset it is the closing quote, not a
        // plain byte, that cuts the sequence.
        cut[at] = '\xF0';
        EXPECT_EQ(failure(read(cut)), "invalid unicode code point" + column(length + 2));
        // Ends the string at offset `at`, so that the quote itself is the byte that stops the
        // scan; offset 0 gives the empty string.
        std::string shortened = plain.substr(0, at);
        EXPECT_EQ(first_string(read(shortened)), shortened);
        // Sequences of two and four bytes start at each offset, so some of them lie across the
        // edge between two scanned words.
        for (const std::string& inserted : {std::string("\xC3\xA9"), std::string("\xF0\x9F\x98\x80")}) {
          std::string wide = plain;
          wide.replace(at, 1, inserted);
          EXPECT_EQ(first_string(read(wide)), wide);
        }
        // These escapes are 2, 6 and 12 bytes long and decode to 1, 2 and 4, so the text read and
        // the string built fall out of step by different amounts.
        for (const auto& [escape, decoded] : {std::pair<std::string, std::string>{"\\\"", "\""},
                                              {"\\u00e9", "\xC3\xA9"},
                                              {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"}}) {
          std::string escaped = plain;
          escaped.replace(at, 1, escape);
          std::string expected = plain;
          expected.replace(at, 1, decoded);
          EXPECT_EQ(first_string(read(escaped)), expected);
        }
        std::string bad_escape = plain;
        bad_escape.replace(at, 1, "\\x");
        // The backslash is byte at + 2 and the letter that makes the escape invalid is the one
        // after it.
        EXPECT_EQ(failure(read(bad_escape)), "invalid escape" + column(at + 3));
      }
    }
  }
}

TEST(Parse, WhiteSpaceRunsEndAtEveryOffsetOfTheirWords) {
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE("run of " + std::to_string(length));
    std::string run;
    // Cycles through space, tab, space and carriage return. Line feed is left out because it would
    // start the column again and spoil the sums below.
    for (std::size_t i = 0; i < length; ++i) run.push_back(" \t \r"[i % 4]);
    const auto column = [](std::size_t n) { return " at line 1 column " + std::to_string(n); };
    // The run stands in each gap where white space is allowed, and length 0 covers the text with
    // none.
    EXPECT_EQ(*parse("[" + run + "1" + run + "," + run + "2" + run + "]" + run), Value::array({1, 2}));
    // Form feed is not JSON white space, so it ends the run. It follows the bracket and `length`
    // bytes, hence length + 2.
    EXPECT_EQ(failure(parse("[" + run + "\f")), "expected value" + column(length + 2));
    EXPECT_EQ(failure(parse("[1" + run + "x")), "expected `,` or `]`" + column(length + 3));
    EXPECT_EQ(failure(parse("{\"a\"" + run + "1")), "expected `:`" + column(length + 5));
    // At the end of the text there is no wrong byte to point at, so the column is the count of
    // bytes read, one less than in the case of the form feed.
    EXPECT_EQ(failure(parse("[" + run)), "EOF while parsing a list" + column(length + 1));
    EXPECT_EQ(failure(parse("1" + run + "\v")), "trailing characters" + column(length + 2));
    EXPECT_EQ(failure(parse("[\n" + run + "x")), "expected value at line 2 column " + std::to_string(length + 1));
  }
}

TEST(Parse, ObjectsAreKeyOrderedAndTheLastRepeatWins) {
  auto v = parse(R"({"b":1,"a":{"z":1,"y":2},"b":3,"B":4})");
  ASSERT_TRUE(v);
  // Keys come out in byte order, in which `B` (0x42) stands before `a` (0x61), and the later value
  // of `b`, 3, has replaced 1.
  EXPECT_EQ(to_string(*v), R"({"B":4,"a":{"y":2,"z":1},"b":3})");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("b")->as_unsigned(), 3u);
  EXPECT_EQ(v->find("c"), nullptr);
  // Byte order: multi-byte UTF-8 sorts after ASCII.
  EXPECT_EQ(to_string(*parse("{\"\xC3\xA9\":1,\"z\":2}")), "{\"z\":2,\"\xC3\xA9\":1}");
}

TEST(Parse, WhiteSpaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
  EXPECT_TRUE(parse(" \t\r\n[ 1 ,\t2 ] \r\n"));
  // Form feed and vertical tab are white space to C's isspace() but not in JSON, so a reader built
  // on that function would fail here.
  EXPECT_EQ(failure(parse("\f1")), "expected value at line 1 column 1");
  EXPECT_EQ(failure(parse("1\v")), "trailing characters at line 1 column 2");
}

}  // namespace
}  // namespace tarvik::json::testing
