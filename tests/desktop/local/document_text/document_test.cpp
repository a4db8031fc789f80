// A document's text by its kind, and the bounded reads under it.

#include "desktop/local/document_text/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/local/document_text/fixtures.h"
#include "platform/files.h"

namespace tarvik::desktop::local::document_text::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Checks how a path's extension picks the reader, what text and content type come back, and how
// refusals and size limits read. The extension table needs no files; the other tests write theirs
// into a temporary directory made anew for the test. In the table, a leading dot, a trailing dot,
// a dot in a directory name and an extension that is not UTF-8 all give an empty extension, while
// non-ASCII letters in the stem do no harm.
TEST(DocumentKind, TheExtensionIsTheLastOneLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/REPORT.PDF", "pdf"}, {"/d/a.tar.Docx", "docx"}, {"/d/notes.markdown", "markdown"},
      {"/d/.profile", ""},      {"/d/README", ""},         {"/d/trailing.", ""},
      {"/d/x.\xFF", ""},       {"/d.dir/plain", ""},      {"/d/\xC3\x89T\xC3\x89.TXT", "txt"},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(document_extension(path), extension) << path;
}

// Owns the temporary directory for the length of one test; files written through file() live in
// it.
class DocumentText : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("document-text-");
    // A fatal failure in SetUp keeps the test body from running, so root_ is set wherever it is
    // dereferenced.
    ASSERT_TRUE(made);
    root_ = std::move(*made);
  }

  // Writes the contents and returns the path, so a case table can create its files inline. A
  // failed write is reported as a test failure, but the path is still returned.
  fs::path file(std::string_view name, std::string_view contents) {
    const fs::path path = root_->path() / name;
    write_or_fail(path, contents);
    return path;
  }

  std::optional<platform::TempDir> root_;
  const ToolEnvironment tools_ = debian_tools();
};

TEST_F(DocumentText, EachKindItsReaderAndContentType) {
  struct Case {
    std::string name;
    std::string contents;
    std::string text;
    std::string_view content_type;
  };
  // Plain text and Markdown come back byte for byte, with the byte order mark and outer spaces
  // kept. DOCX text gains a newline at the end of its paragraph and is typed as Markdown.
  const Case cases[] = {
      {"notes.md", "# Notes\n", "# Notes\n", markdown_content_type},
      {"notes.Markdown", "\xEF\xBB\xBF# BOM kept\n", "\xEF\xBB\xBF# BOM kept\n", markdown_content_type},
      {"plain.txt", "  padded  \n", "  padded  \n", plain_text_content_type},
      {"letter.docx", docx_with_body("<w:p><w:r><w:t>Dear team</w:t></w:r></w:p>"), "Dear team\n",
       markdown_content_type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = extract_desktop_document_text(file(c.name, c.contents), tools_);
    ASSERT_TRUE(document) << document.error().message;
    EXPECT_EQ(document->text, c.text);
    EXPECT_EQ(document->content_type, c.content_type);
  }
}

TEST_F(DocumentText, RefusalsBeforeAndAfterReading) {
  // README has no extension, so the message shows a bare dot. In latin1.txt the byte E9 is
  // followed by a space, which is no valid UTF-8 sequence. The blank file ends in U+3000, so
  // whitespace beyond ASCII counts as blank too. The first two are refused by extension, whatever
  // they contain.
  const std::pair<fs::path, std::string> cases[] = {
      {file("README", "text"), "Unsupported file type '.'. Supported: pdf, docx, md, txt."},
      {file("sheet.XLSX", "x"), "Unsupported file type '.xlsx'. Supported: pdf, docx, md, txt."},
      {file("latin1.txt", "caf\xE9 cr\xE8me\n"), "file is not valid UTF-8 text"},
      {file("blank.md", " \n\t\r\n\xE3\x80\x80"), "Extracted text is empty \xE2\x80\x94 the document may be blank or corrupt."},
      {file("empty.docx", docx_with_body("<w:p/>")), "Extracted text is empty \xE2\x80\x94 the document may be blank or corrupt."},
      {file("big.txt", std::string(max_plain_text_file_bytes + 1, 'a')), "file exceeds the 5242880-byte limit"},
      {root_->path() / "missing.txt", "read file: No such file or directory"},
  };
  for (const auto& [path, failure] : cases) {
    auto document = extract_desktop_document_text(path, tools_);
    ASSERT_FALSE(document) << path;
    EXPECT_EQ(document.error().message, failure) << path;
  }
  // The limit is inclusive: 5242880 bytes pass here, while big.txt with one more was refused
  // above.
  auto at_limit = extract_desktop_document_text(file("full.txt", std::string(max_plain_text_file_bytes, 'a')), tools_);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->text.size(), max_plain_text_file_bytes);
}

TEST_F(DocumentText, BoundedReadsStopOneBytePastTheLimit) {
  const fs::path ten = file("ten", "0123456789");
  EXPECT_EQ(read_bounded(ten, 10).value(), "0123456789");
  // Ten bytes against a limit of nine fail outright; the text is not cut to fit.
  EXPECT_EQ(read_bounded(ten, 9).error().message, "file exceeds the 9-byte limit");
  // A directory fails with the system's own error text, not as an empty file.
  EXPECT_EQ(read_bounded(root_->path(), 10).error().message, "read file: Is a directory");
  EXPECT_TRUE(check_extracted_text_size(std::string(max_extracted_text_bytes, 'a')));
  EXPECT_EQ(check_extracted_text_size(std::string(max_extracted_text_bytes + 1, 'a')).error().message,
            "Extracted text is 5242881 bytes; maximum is 5242880 bytes.");
}

}  // namespace
}  // namespace tarvik::desktop::local::document_text::test
