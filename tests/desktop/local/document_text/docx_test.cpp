// DOCX text in process, on archives written here with libzip.

#include "desktop/local/document_text/docx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "desktop/local/document_text/fixtures.h"

namespace tarvik::desktop::local::document_text::test {
namespace {

using ::testing::StartsWith;

// Feeds small DOCX archives, built in memory, to the in-process extractor and compares text or
// failure. The first test covers which XML contributes text, the second how broken or oversized
// input is reported, and the third the exact edges of the two limits: the size of the document
// part and the size of the extracted text.
TEST(DocxText, RunsParagraphsAndTheElementsThatAddNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // The newline comes from a paragraph's end tag, so two paragraphs give "abc\nd\n" and a
  // self-closing one gives nothing. Elements are matched by namespace, not by the w prefix. The
  // references &#233; and &#x4E2D; must arrive as UTF-8, C3 A9 and E4 B8 AD.
  const Case cases[] = {
      {"two runs join with nothing between",
       "<w:p><w:r><w:t>Hello, </w:t></w:r><w:r><w:t xml:space=\"preserve\">world </w:t></w:r></w:p>",
       "Hello, world \n"},
      {"tabs and breaks add nothing",
       "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p><w:p><w:r><w:t>d</w:t></w:r></w:p>",
       "abc\nd\n"},
      {"references are decoded", "<w:p><w:r><w:t>R&amp;D &lt;&#233;&#x4E2D;&gt;</w:t></w:r></w:p>",
       "R&D <\xC3\xA9\xE4\xB8\xAD>\n"},
      {"another namespace prefix",
       "<x:p xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:r><x:t>prefixed</x:t></x:r>"
       "</x:p>",
       "prefixed\n"},
      {"text outside t elements and CDATA are ignored",
       "<w:p><w:r>loose<w:t>kept<![CDATA[hidden]]></w:t><!-- note --><?pi x?></w:r></w:p>", "kept\n"},
      {"a self-closing paragraph ends nothing", "<w:p/><w:p><w:r><w:t>x</w:t></w:r></w:p>", "x\n"},
      {"an empty body", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1000 bytes is well above the texts in the table, so no limit plays a part here.
    auto text = extract_docx_text_in_process(docx_with_body(c.body), 1000);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(DocxText, ABrokenArchiveOrPartFailsWithItsOwnText) {
  struct Case {
    const char* name;
    std::string docx;
    std::string failure_start;
  };
  // The oversized part has 3 bytes of opening tag, floor - 7 spaces, 4 bytes of closing tag and
  // one x, which is floor + 1. The last case spreads 11 bytes over two t elements, so the maximum
  // must be counted across them and not for one element alone.
  const Case cases[] = {
      {"not a zip", "plain text", "invalid .docx (not a zip): "},
      {"no document part", zip_archive({{"word/other.xml", "<w:document/>"}}), ".docx missing word/document.xml: "},
      {"a part not in UTF-8", zip_archive({{"word/document.xml", "<w:t>caf\xE9</w:t>"}}), "read word/document.xml: "},
      {"malformed XML", docx_with_body("<w:p><w:r></w:p>"), "parse .docx xml: mismatched tag"},
      {"a part past its limit",
       zip_archive({{"word/document.xml", "<a>" + std::string(docx_part_floor - 7, ' ') + "</a>x"}}),
       ".docx word/document.xml exceeds 1048576 bytes"},
      {"text past its maximum", docx_with_body("<w:p><w:r><w:t>0123456789</w:t><w:t>a</w:t></w:r></w:p>"),
       ".docx extracted text exceeds 10 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight times 10 is only 80 bytes, so the part limit here is the floor of 1048576.
    auto text = extract_docx_text_in_process(c.docx, 10);
    ASSERT_FALSE(text);
    // Only the start is compared, since several of these messages go on with further detail.
    EXPECT_THAT(text.error().message, StartsWith(c.failure_start));
  }
}

TEST(DocxText, ThePartLimitIsEightTimesTheTextWithAFloor) {
  EXPECT_EQ(docx_part_limit(10), docx_part_floor);
  EXPECT_EQ(docx_part_limit(5242880), 8u * 5242880);
  // The product saturates; a plain 64-bit multiplication would wrap around.
  EXPECT_EQ(docx_part_limit(SIZE_MAX), UINT64_MAX);

  // A part of exactly the floor is read; character data of exactly the
  // maximum passes (the paragraph's newline is the caller's to count).
  const std::string at_limit = "<a>" + std::string(docx_part_floor - 7, ' ') + "</a>";
  // Guards the arithmetic: the two tags take 3 + 4 = 7 bytes, so the part is exactly as long as
  // the floor.
  ASSERT_EQ(at_limit.size(), docx_part_floor);
  auto read = extract_docx_text_in_process(zip_archive({{"word/document.xml", at_limit}}), 10);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "");
  auto exact = extract_docx_text_in_process(docx_with_body("<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>"), 10);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, "0123456789\n");
}

}  // namespace
}  // namespace tarvik::desktop::local::document_text::test
