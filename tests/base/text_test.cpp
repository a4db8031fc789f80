#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {
namespace {

using namespace std::string_literals;

TEST(TrimWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const char* blank : {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
    const std::string b = blank;
    EXPECT_EQ(trim_whitespace(b + "x" + b), "x") << b;
    EXPECT_EQ(trim_whitespace(b + b), "") << b;
    EXPECT_EQ(trim_whitespace("a" + b + "b"), "a" + b + "b") << b;
  }
}

TEST(SplitWhitespace, CutsAtRunsOfAnyWhiteSpaceAndKeepsOtherBytes) {
  using Pieces = std::vector<std::string_view>;
  struct Case { std::string text; Pieces expected; };
  for (const Case& c : {
           Case{"", {}},
           Case{" \t\u3000 ", {}},
           Case{"one", {"one"}},
           Case{"  one \u00a0\n two\u2028three  ", {"one", "two", "three"}},
           // A character sharing a lead byte with U+00A0 or U+2000, a zero-width
           // space and a stray continuation byte stay inside their piece.
           Case{"a\u00a1b \u2010c\u200bd \x85" "e", {"a\u00a1b", "\u2010c\u200bd", "\x85" "e"}},
       }) {
    EXPECT_EQ(split_whitespace(c.text), c.expected) << c.text;
  }
}

TEST(TrimWhitespace, KeepsLookAlikesAndBrokenBytes) {
  struct Case { std::string text, expected; };
  for (const Case& c : {
           Case{" \u3000\u00a0 mixed \t\u2028\n", "mixed"},
           Case{"", ""},
           // Format and control characters without the White_Space property.
           Case{"\u200bx\u200b", "\u200bx\u200b"},
           Case{"\ufeffx\u180e", "\ufeffx\u180e"},
           Case{"\x1cx\x1f", "\x1cx\x1f"},
           Case{"\0x\0"s, "\0x\0"s},
           // A truncated NEL and a stray continuation byte are not white space.
           Case{"\xc2 x \x85", "\xc2 x \x85"},
           Case{" \xe2\x80 ", "\xe2\x80"},
           // Same lead bytes as U+2000 and U+00A0, other characters.
           Case{"\u2010x\u00a1", "\u2010x\u00a1"},
       }) {
    EXPECT_EQ(trim_whitespace(c.text), c.expected) << c.text;
  }
}

TEST(IsValidUtf8, AcceptsShortestFormsUpToTheLastCodePoint) {
  for (const std::string& text : {""s, "plain ascii"s, "\0 nul is a character"s, "\u00e9\u20ac\U0001f600"s,
                                 "\x7f"s, "\xc2\x80"s, "\xdf\xbf"s, "\xe0\xa0\x80"s, "\xed\x9f\xbf"s,
                                 "\xee\x80\x80"s, "\xef\xbf\xbf"s, "\xf0\x90\x80\x80"s, "\xf4\x8f\xbf\xbf"s}) {
    EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(text);
  }
}

// UTF-8 of a code point, written out bit by bit.
std::string encode_utf8(char32_t c) {
  const auto byte = [](unsigned v) { return static_cast<char>(v); };
  if (c < 0x80) return {byte(c)};
  if (c < 0x800) return {byte(0xc0 | c >> 6), byte(0x80 | (c & 0x3f))};
  if (c < 0x10000) return {byte(0xe0 | c >> 12), byte(0x80 | (c >> 6 & 0x3f)), byte(0x80 | (c & 0x3f))};
  return {byte(0xf0 | c >> 18), byte(0x80 | (c >> 12 & 0x3f)), byte(0x80 | (c >> 6 & 0x3f)),
          byte(0x80 | (c & 0x3f))};
}

TEST(IsValidUtf8, AcceptsEveryScalarValueAndNoSurrogate) {
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    const bool surrogate = c >= 0xd800 && c <= 0xdfff;
    ASSERT_EQ(is_valid_utf8(encode_utf8(c)), !surrogate) << std::hex << static_cast<uint32_t>(c);
  }
}

// Long texts are checked sixteen bytes at a time: a character at every place
// around a block's edge, between ASCII or other characters, and at the end.
std::vector<std::string> around_block_edges(const std::string& text) {
  const std::string tail = "\u00e9\u20ac\U0001f600 and some ASCII after them";
  std::vector<std::string> placed;
  for (std::size_t before = 0; before <= 34; ++before) {
    // `before` bytes of whole characters: ASCII, or two-byte ones.
    std::string two_byte;
    for (std::size_t i = 0; i < before / 2; ++i) two_byte += "\u00e9";
    if (before % 2 == 1) two_byte += "y";
    for (const std::string& head : {std::string(before, 'x'), two_byte}) {
      placed.push_back(head + text + tail);
      placed.push_back(tail + head + text);
    }
  }
  return placed;
}

TEST(IsValidUtf8, LongTextsAcceptEveryScalarValueAtABlockEdge) {
  const std::string head(14, 'x');
  for (char32_t c = 0x80; c <= 0x10ffff; ++c) {
    const bool surrogate = c >= 0xd800 && c <= 0xdfff;
    const std::string encoded = encode_utf8(c);
    ASSERT_EQ(is_valid_utf8(head + encoded + head), !surrogate) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(is_valid_utf8(head + "\u00e9" + encoded), !surrogate) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  for (const std::string& text : {
           "\xc0\xaf"s, "\xc1\xbf"s, "\xe0\x9f\xbf"s, "\xf0\x8f\xbf\xbf"s,  // overlong
           "\xed\xa0\x80"s, "\xed\xbf\xbf"s,                                   // surrogates
           "\xf4\x90\x80\x80"s, "\xf5\x80\x80\x80"s, "\xff"s,                  // above U+10FFFF
           "\x80"s, "a\xbf"s,                                                  // stray continuation
           "\xe2\x82"s, "\xf0\x9f\x98"s, "\xc3"s, "\xc3" "a"s,                    // truncated
           "\xe2\x28\xa1"s, "\xf0\x90\x28\xbc"s, "\xf0\x90\x80\x28"s,           // bad continuation
           "\xf8\x88\x80\x80\x80"s, "\xfe"s, "\xc0\x80"s,                          // never in UTF-8
       }) {
    EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
    EXPECT_FALSE(is_valid_utf8("valid prefix " + text + " valid suffix")) << testing::PrintToString(text);
    for (const std::string& placed : around_block_edges(text))
      ASSERT_FALSE(is_valid_utf8(placed)) << testing::PrintToString(placed);
  }
  for (const std::string& text :
       {"\u00e9"s, "\u20ac"s, "\U0001f600"s, "\xf4\x8f\xbf\xbf"s, "\xed\x9f\xbf"s, "\xe0\xa0\x80"s}) {
    for (const std::string& placed : around_block_edges(text))
      ASSERT_TRUE(is_valid_utf8(placed)) << testing::PrintToString(placed);
  }
  // A view that ends inside a character, with the rest of it just past the end.
  const std::string euro = "\u20ac";
  EXPECT_FALSE(is_valid_utf8(std::string_view(euro).substr(0, 2)));
  EXPECT_FALSE(is_valid_utf8(std::string_view(euro).substr(0, 1)));
}

TEST(Utf8Lossy, KeepsWellFormedTextAndReplacesEachMaximalSubpart) {
  const std::string fffd = "\ufffd";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain \u00e9\u20ac\U0001f600 text", "plain \u00e9\u20ac\U0001f600 text"},
      {"a\0b"s, "a\0b"s},
      // Unicode's own example (Table 3-8): truncated sequences count once,
      // stray bytes once each.
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      // Overlong forms, surrogates and code points past U+10FFFF fail at their
      // second byte, so every byte is replaced.
      {"\xc0\xaf", fffd + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xff\xfe", fffd + fffd},
      {"caf\xe9", "caf" + fffd},
      {"\xe2\x82", fffd},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utf8_lossy(text), expected) << testing::PrintToString(text);
}

TEST(Utf8PrefixLength, CountsCharactersNotBytes) {
  const struct {
    std::string_view text;
    std::size_t max_chars;
    std::size_t bytes;
  } cases[] = {
      {"abc", 2, 2},          {"abc", 3, 3},       {"abc", 9, 3},    {"", 4, 0},
      {"\xC3\xA9t\xC3\xA9", 2, 3}, {"\xF0\x9F\x98\x80x", 1, 4}, {"ab", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix_length(c.text, c.max_chars), c.bytes) << c.text << " " << c.max_chars;
}

TEST(AsciiLowercase, ChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lowercase("Hello WORLD @[`{ 09"), "hello world @[`{ 09");
  EXPECT_EQ(ascii_lowercase("\u00c4\u00d6 \u0130"), "\u00c4\u00d6 \u0130");
  EXPECT_EQ(ascii_lowercase("A\0B"s), "a\0b"s);
}

TEST(EscapeHtmlText, WritesTheFourMarkupCharactersAsEntitiesAndTheApostropheAsAsked) {
  constexpr std::string_view text = R"(a&b<c>d"e'f)";
  EXPECT_EQ(escape_html_text(text, HtmlApostrophe::kept), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(escape_html_text(text, HtmlApostrophe::escaped), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(escape_html_text("&amp;", HtmlApostrophe::kept), "&amp;amp;");
  EXPECT_EQ(escape_html_text("Grüße, 東京", HtmlApostrophe::escaped), "Grüße, 東京");
  EXPECT_EQ(escape_html_text("", HtmlApostrophe::escaped), "");
}

}  // namespace
}  // namespace tarvik
