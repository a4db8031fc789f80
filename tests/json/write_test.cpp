#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/format.h"
#include "json/json.h"
#include "test_types.h"

namespace tarvik::json::testing {
namespace {

// How a string literal writes one byte, byte by byte.
std::string escaped(unsigned char c) {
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
}

std::string quoted_byte_by_byte(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) out += escaped(static_cast<unsigned char>(c));
  return out + "\"";
}

std::size_t escaped_byte_by_byte(std::string_view text, std::size_t from) {
  while (from < text.size() && escaped(static_cast<unsigned char>(text[from])).size() == 1) ++from;
  return from;
}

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

// Bytes that need escaping, the bytes next to them in value (a borrow or a
// near miss in a word-wide compare would show on these), bytes outside
// ASCII and the parts of multi-byte characters.
constexpr unsigned char scan_bytes[] = {0x00, 0x01, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x10, 0x1E, 0x1F,
                                        0x20, 0x21, 0x22, 0x23, 0x5B, 0x5C, 0x5D, 0x7F, 0x80, 0x9F, 0xA0,
                                        0xA2, 0xBF, 0xC3, 0xDC, 0xDD, 0xE2, 0xF0, 0xFF, 'a'};

TEST(Write, EscapeScanFindsTheFirstEscapedByteFromEveryStartOfEveryLength) {
  // Lengths around the sixteen- and eight-byte steps and their overlapping
  // last loads, each byte of the table at each place, every start.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char c : scan_bytes) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(c);
        for (std::size_t from = 0; from <= length; ++from)
          ASSERT_EQ(find_escaped_byte(text, from), escaped_byte_by_byte(text, from))
              << "byte " << int{c} << " at " << at << " of " << length << " from " << from;
      }
    }
  }
}

TEST(Write, StringsOfMixedBytesAreWrittenAsByteByByteEscaping) {
  // Runs of escaped bytes, a control byte just before a space or '!' (the
  // pair a borrow across bytes would misread), several escapes in one word.
  std::mt19937_64 random(20261219);
  for (int sample = 0; sample < 20000; ++sample) {
    std::string text(random() % 70, '\0');
    for (char& c : text) c = static_cast<char>(scan_bytes[random() % std::size(scan_bytes)]);
    Writer w(Style::compact);
    w.string(text);
    ASSERT_EQ(w.take(), quoted_byte_by_byte(text)) << "sample " << sample;
  }
}

TEST(Write, MultiByteCharactersAcrossWordEdgesAreWrittenAsTheyAre) {
  // Two-, three- and four-byte characters starting at every place around
  // the eight- and sixteen-byte edges, with escapes right after them.
  for (const std::string_view character : {"\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80"}) {
    for (std::size_t before = 0; before < 34; ++before) {
      const std::string text = std::string(before, 'a') + std::string(character) + "\"\x01" + std::string(character);
      const std::string expected =
          "\"" + std::string(before, 'a') + std::string(character) + "\\\"\\u0001" + std::string(character) + "\"";
      ASSERT_EQ(to_string(text), expected) << before;
    }
  }
}

// Keys, names and tags that need escapes of their own: quoted once when the
// record, the enumeration or the union is first written.
enum class Quirky { plain, quote, control };

}  // namespace
}  // namespace tarvik::json::testing

template <>
struct tarvik::json::EnumNames<tarvik::json::testing::Quirky> {
  static constexpr std::array<std::string_view, 3> names{"plain", "a \"quote\"", "bell\x07"};
};

namespace tarvik::json::testing {
namespace {

struct QuirkyRecord {
  std::string quoted;
  std::int64_t back = 0;
  Quirky kind = Quirky::plain;
  static RecordSchema json_schema() {
    return record<QuirkyRecord>("QuirkyRecord")
        .field("say \"hi\"", &QuirkyRecord::quoted)
        .field("C:\\dir\ttab", &QuirkyRecord::back)
        .field("ünï\x01", &QuirkyRecord::kind);
  }
  bool operator==(const QuirkyRecord&) const = default;
};

struct QuirkyOther {
  bool flag = false;
  static RecordSchema json_schema() { return record<QuirkyOther>("QuirkyOther").field("flag", &QuirkyOther::flag); }
  bool operator==(const QuirkyOther&) const = default;
};

using QuirkyUnion = std::variant<QuirkyRecord, QuirkyOther>;

}  // namespace
}  // namespace tarvik::json::testing

namespace tarvik::json {

template <>
struct TaggedUnion<testing::QuirkyUnion> {
  static constexpr std::string_view name = "QuirkyUnion";
  static constexpr std::string_view tag_key = "ty\\pe";
  static constexpr std::array<std::string_view, 2> tags{"re\"cord", "other"};
};

}  // namespace tarvik::json

namespace tarvik::json::testing {
namespace {

TEST(Write, KeysNamesAndTagsThatNeedEscapesAreWrittenEscaped) {
  const QuirkyRecord r{"x", 7, Quirky::quote};
  const std::string compact = R"({"say \"hi\"":"x","C:\\dir\ttab":7,"ünï\u0001":"a \"quote\""})";
  EXPECT_EQ(to_string(r), compact);
  EXPECT_EQ(*from_text<QuirkyRecord>(compact), r);
  const std::string pretty = to_string_pretty(r);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"say \\\"hi\\\"\": \"x\",\n"
            "  \"C:\\\\dir\\ttab\": 7,\n"
            "  \"ünï\\u0001\": \"a \\\"quote\\\"\"\n"
            "}");
  EXPECT_EQ(*from_text<QuirkyRecord>(pretty), r);
  EXPECT_EQ(to_string(Quirky::control), R"("bell\u0007")");
  EXPECT_EQ(*from_text<Quirky>(R"("bell\u0007")"), Quirky::control);

  const QuirkyUnion u = r;
  const std::string tagged = R"({"ty\\pe":"re\"cord","say \"hi\"":"x","C:\\dir\ttab":7,"ünï\u0001":"a \"quote\""})";
  EXPECT_EQ(to_string(u), tagged);
  EXPECT_EQ(*from_text<QuirkyUnion>(tagged), u);
  EXPECT_EQ(to_string(QuirkyUnion(QuirkyOther{true})), R"({"ty\\pe":"other","flag":true})");
}

TEST(Write, ASmallTextAfterALargeOneOfTheSameTypeDoesNotKeepTheLargeBuffer) {
  // The buffer is reserved from the last text of the type: a large one
  // first, then a small one, then the large one again.
  const std::vector<std::string> large(50'000, "abcdefgh");
  const std::string large_text = to_string(large);
  const std::string small_text = to_string(std::vector<std::string>{"x"});
  EXPECT_EQ(small_text, R"(["x"])");
  EXPECT_LT(small_text.capacity(), 2 * small_text.size() + 4096 + 1);
  EXPECT_EQ(to_string(large), large_text);
  EXPECT_EQ(large_text.size(), 50'000 * 11 + 1);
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

// Writing into a kept buffer replaces what it held, the bytes those of
// to_string, and keeps the buffer while it has room.
TEST(Write, IntoAKeptBufferGivesTheSameTextInTheSameBuffer) {
  std::string kept = "earlier text";
  for (const char* text : {R"({"a":[1,2,{"b":"c\u0001"}],"d":null})", "[]", R"([true,"x",-3])"}) {
    const Value v = *parse(text);
    const std::size_t room = kept.capacity();
    const char* const buffer = kept.data();
    to_string_into(kept, v);
    EXPECT_EQ(kept, to_string(v));
    if (kept.size() <= room) {
      EXPECT_EQ(kept.data(), buffer) << text;
    }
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

// Format characters are escaped wherever Unicode places them (Arabic number
// signs, the Mongolian vowel separator, Egyptian hieroglyph controls, tags),
// while the characters around them keep their own form.
TEST(Format, MessagesEscapeEveryFormatCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u00AD", R"(\u{ad})"},         {"\u0600", R"(\u{600})"},       {"\u0605", R"(\u{605})"},
      {"\u061C", R"(\u{61c})"},        {"\u06DD", R"(\u{6dd})"},       {"\u08E2", R"(\u{8e2})"},
      {"\u180E", R"(\u{180e})"},       {"\u200B", R"(\u{200b})"},      {"\u2066", R"(\u{2066})"},
      {"\uFEFF", R"(\u{feff})"},       {"\uFFFB", R"(\u{fffb})"},      {"\U000110BD", R"(\u{110bd})"},
      {"\U00013430", R"(\u{13430})"},  {"\U0001D173", R"(\u{1d173})"}, {"\U000E0001", R"(\u{e0001})"},
      {"\U000E007F", R"(\u{e007f})"},
      // Neighbours that are no format characters, and the other escapes.
      {"\u0606", "\u0606"},            {"\u061B", "\u061B"},           {"\u00E9", "\u00E9"},
      {"\u2028", R"(\u{2028})"},       {"\u2065", R"(\u{2065})"},      {"\u3000", R"(\u{3000})"},
      {"\uE000", R"(\u{e000})"},       {"\uFFFE", R"(\u{fffe})"},      {" ", " "},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(describe(Value(text)), "string \"" + std::string(shown) + "\"") << shown;
}

// Combining marks (Grapheme_Extend: nonspacing and enclosing marks, the
// halfwidth sound marks, variation selectors) and code points no character
// is assigned to are escaped too; the letters they follow keep their form.
TEST(Format, MessagesEscapeCombiningMarksAndUnassignedCodePoints) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u0301", R"(\u{301})"},             {"e\u0301", R"(e\u{301})"},      {"\u0300", R"(\u{300})"},
      {"\u036F", R"(\u{36f})"},             {"\u0488", R"(\u{488})"},        {"\u20DD", R"(\u{20dd})"},
      {"\uFF9E", R"(\u{ff9e})"},            {"\uFF9F", R"(\u{ff9f})"},       {"\u200C", R"(\u{200c})"},
      {"\uFE0F", R"(\u{fe0f})"},            {"\U000E0100", R"(\u{e0100})"},  {"\u093F", "\u093F"},
      // Unassigned: between assigned blocks, past the last plane's use.
      {"\u0378", R"(\u{378})"},             {"\u0870\u0378", "\u0870\\u{378}"},
      {"\uFDD0", R"(\u{fdd0})"},            {"\U0002FFFD", R"(\u{2fffd})"},  {"\U000E0080", R"(\u{e0080})"},
      // Assigned neighbours keep their own form.
      {"\u0377", "\u0377"},                 {"\uFF9D", "\uFF9D"},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(describe(Value(text)), "string \"" + std::string(shown) + "\"") << shown;
}

}  // namespace
}  // namespace tarvik::json::testing
