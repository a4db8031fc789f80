#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "json/format.h"
#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

TEST(Write, DoublesUseTheShortestRoundTripForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},       {1e20, "1e20"},       {0.1, "0.1"},       {-0.0, "-0.0"},
      {1.5e-7, "1.5e-7"}, {1.2345678901234568e29, "1.2345678901234568e29"},
      {1e15, "1000000000000000.0"},            {1e16, "1e16"},     {123.456, "123.456"},
      {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},   {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5, "-2.5"},     {12345678901234567890.0, "1.2345678901234567e19"}, {0.3, "0.3"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    append_json_double(out, value);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(parse(out)->as_double(), value) << out;
  }
  EXPECT_EQ(to_string(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(to_string(Value(std::nan(""))), "null");
}

TEST(Write, FloatsUseTheShortestDigitsOfTheFloat) {
  const std::pair<float, const char*> cases[] = {
      {0.2f, "0.2"}, {1.0f, "1.0"}, {0.7f, "0.7"}, {1e20f, "1e20"}, {-2.5f, "-2.5"},
      {3.4028235e38f, "3.4028235e38"}, {1e-45f, "1e-45"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(to_string(value), expected);
    if (std::isfinite(value)) {
      EXPECT_EQ(from_text<float>(expected).value(), value) << expected;
    }
  }
  EXPECT_EQ(to_string(std::optional<float>(std::nanf(""))), "null");
  EXPECT_EQ(from_text<float>("\"x\"").error().message, "invalid type: string \"x\", expected f32 at line 1 column 3");
}

// Plain digits up to 13 before the point, "0.00000ddd" down to 1e-6, the
// exponent form outside; the digits are the float's own.
TEST(Write, FloatsUseTheSinglePrecisionLayout) {
  const std::pair<float, const char*> cases[] = {
      {1e-6f, "0.000001"},
      {1.0000001e-6f, "0.0000010000001"},
      {9.999999e-7f, "9.999999e-7"},
      {1e-7f, "1e-7"},
      {1e-5f, "0.00001"},
      {1e12f, "1000000000000.0"},
      {9.999999e12f, "9999999000000.0"},
      {1.2345679e12f, "1234568000000.0"},
      {1e13f, "1e13"},
      {-1e13f, "-1e13"},
      {123456789.0f, "123456790.0"},
      {123456.789f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {16777217.0f, "16777216.0"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::lowest(), "-3.4028235e38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {0x1p-140f, "7.17e-43"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    append_json_float(out, value);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(to_string(value), expected);
    const float back = from_text<float>(expected).value();
    EXPECT_EQ(back, value) << expected;
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << expected;
  }
  EXPECT_EQ(to_string(std::vector<float>{-std::numeric_limits<float>::infinity(), 1e13f}), "[null,1e13]");
}

TEST(Write, CompactFormMatchesTheReference) {
  auto v = parse(R"({"b":1,"a":[1.0,1e20,0.1,-0.0,1.5e-7,1.2345678901234568e29]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), R"({"a":[1.0,1e20,0.1,-0.0,1.5e-7,1.2345678901234568e29],"b":1})");
}

TEST(Write, PrettyFormIndentsTwoSpaces) {
  auto v = parse(R"({"a":[1,{"x":null}],"b":{},"c":[],"d":"s"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": \"s\"\n"
            "}");
  EXPECT_EQ(to_string_pretty(Value(Array{})), "[]");
}

TEST(Write, StringsEscapeOnlyQuoteBackslashAndControls) {
  const std::string raw = std::string("q\"b\\s/\b\f\n\r\t") + '\0' + "\x01\x1f\x7f\xC3\xA9\xE2\x80\xA8";
  EXPECT_EQ(to_string(Value(raw)),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f\xC3\xA9\xE2\x80\xA8\"");
  EXPECT_EQ(parse(to_string(Value(raw)))->as_string(), raw);
}

TEST(Write, EveryByteToEscapeIsFoundAtEveryPlaceOfALongString) {
  // Long clean runs are skipped eight bytes at a time: each character that
  // needs escaping, and the bytes just around the ones that do not, at
  // every offset of such runs.
  const auto escaped = [](unsigned char c) -> std::string {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default:
        if (c < 0x20) return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
        return std::string(1, static_cast<char>(c));
    }
  };
  for (unsigned int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string raw(19, 'a');
      raw[at] = static_cast<char>(c);
      const std::string expected = "\"" + raw.substr(0, at) + escaped(static_cast<unsigned char>(c)) +
                                   raw.substr(at + 1) + "\"";
      Writer w(Style::compact);
      w.string(raw);
      ASSERT_EQ(w.take(), expected) << "byte " << c << " at " << at;
    }
  }
}

TEST(Write, IntegersAndRoundTrips) {
  EXPECT_EQ(to_string(Value(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(to_string(Value(UINT64_MAX)), "18446744073709551615");
  for (const char* text : {R"([null,true,false,0,-1,"x",{"k":[{}]}])", R"({"a":{"b":{"c":[1,2,3]}}})", "\"\\u0000\""}) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(to_string(*v), text);
    EXPECT_EQ(*parse(to_string_pretty(*v)), *v);
  }
}

TEST(Format, MessagesShowValuesTheWayTheReaderDescribesThem) {
  EXPECT_EQ(display_double(1.0), "1");
  EXPECT_EQ(display_double(2.5), "2.5");
  EXPECT_EQ(display_double(1e20), "100000000000000000000");
  EXPECT_EQ(display_double(1.5e-7), "0.00000015");
  EXPECT_EQ(display_double(-0.0), "-0");
  EXPECT_EQ(describe(Value("a\"b\n\x01\xC3\xA9")), "string \"a\\\"b\\n\\u{1}\xC3\xA9\"");
  EXPECT_EQ(describe(Value(Object{})), "map");
  EXPECT_EQ(describe(Value(Array{})), "sequence");
  EXPECT_EQ(describe(Value(-5)), "integer `-5`");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value()), "null");
}

}  // namespace
}  // namespace tarvik::json::testing
