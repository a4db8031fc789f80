// The PDF steps with Debian's own pdftotext, ocrmypdf (with tesseract) and
// python3 with pypdf, on PDFs the fixtures write.

#include "desktop/local/document_text/pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/local/document_text/document.h"
#include "desktop/local/document_text/fixtures.h"
#include "base/text.h"
#include "platform/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::local::document_text::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Takes PDFs through the text layer, the form fields and OCR with the installed programs, then
// checks the text, the errors and what is left on disk. The plain and form PDFs share these two
// lines, and the scan is made from the plain one, so the text to expect is known throughout.
// Expected sizes are measured from a first uncapped pdftotext run and not written down, which
// keeps the limits independent of that program's exact output.
const std::vector<std::string> report_lines{"Quarterly revenue report", "Second line"};

// Gives a test one plain PDF, one with form fields, and an empty directory that can serve as
// TMPDIR.
class PdfText : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create("pdf-text-");
    ASSERT_TRUE(made);
    root_ = std::move(*made);
    text_ = root_->path() / "report.pdf";
    form_ = root_->path() / "form.pdf";
    // Kept apart from the PDFs, so that anything found in it was left there by the step under
    // test.
    temp_ = root_->path() / "tmp";
    write_or_fail(text_, text_pdf(report_lines));
    write_or_fail(form_, form_pdf(report_lines));
    fs::create_directory(temp_);
  }

  // The entries left in the temporary directory the OCR step uses.
  std::vector<fs::path> temp_entries() const { return {fs::directory_iterator(temp_), fs::directory_iterator()}; }

  std::optional<platform::TempDir> root_;
  fs::path text_, form_, temp_;
  const ToolEnvironment tools_ = debian_tools();
};

TEST_F(PdfText, TheTextLayerWithinACapMeasuredFromAFirstRun) {
  auto whole = run_pdftotext(text_, std::nullopt, tools_);
  ASSERT_TRUE(whole) << whole.error().message;
  // Only the start is compared, because pdftotext ends its pages with a form feed.
  EXPECT_THAT(*whole, StartsWith("Quarterly revenue report\nSecond line\n"));
  const std::size_t size = whole->size();

  // A cap equal to the output's size passes; one byte less is an error and not a shortened text.
  auto exact = run_pdftotext(text_, size, tools_);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, *whole);
  auto over = run_pdftotext(text_, size - 1, tools_);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, fmt::format("pdftotext output exceeds {} bytes", size - 1));
}

TEST_F(PdfText, AFailedRunReportsThePlatformsExitTextAndItsStandardError) {
  const fs::path broken = root_->path() / "broken.pdf";
  write_or_fail(broken, "not a PDF at all");
  auto text = run_pdftotext(broken, std::nullopt, tools_);
  ASSERT_FALSE(text);
  // The word exit appears twice because the status text, "exit status: 1", is itself placed after
  // "exit" in the message.
  EXPECT_THAT(text.error().message, StartsWith("pdftotext error (exit exit status: 1): "));
  EXPECT_THAT(text.error().message, HasSubstr("Syntax Error"));
}

TEST_F(PdfText, FilledInFormFieldsFollowTheTextAfterABlankLine) {
  auto layer = run_pdftotext(form_, std::nullopt, tools_);
  ASSERT_TRUE(layer) << layer.error().message;
  auto text = extract_pdf_text(form_, max_extracted_text_bytes, tools_);
  ASSERT_TRUE(text) << text.error().message;
  // The block starts with a newline of its own, so the joining newline before it makes the blank
  // line. The blank field B and the unsigned signature are absent from the block, and the value "
  // x " is trimmed.
  EXPECT_EQ(*text, *layer + "\n" + std::string(form_fields_block));

  // Without fields nothing is added.
  auto plain_layer = run_pdftotext(text_, std::nullopt, tools_);
  auto plain = extract_pdf_text(text_, max_extracted_text_bytes, tools_);
  ASSERT_TRUE(plain_layer && plain);
  EXPECT_EQ(*plain, *plain_layer);
}

// The form step may use max_text less the text layer and less one byte for the joining newline.
// With a block of B bytes, a maximum of layer + 1 + B fits exactly, while layer + B leaves B - 1
// and drops the whole block. Either way the text layer is returned and the call succeeds.
TEST_F(PdfText, TheFormFieldsGetOnlyTheBudgetLeftAndFailWithoutHarm) {
  auto layer = run_pdftotext(form_, std::nullopt, tools_);
  ASSERT_TRUE(layer) << layer.error().message;
  const std::string block(form_fields_block);
  struct Case {
    std::size_t max_text;
    std::string text;
    std::string warning;  // the dropped form-field failure, if any
  };
  const Case cases[] = {
      // One byte left: the script does not run at all.
      {layer->size() + 1, *layer, ""},
      // Two left: it runs with a cap of one byte and its failure is dropped.
      {layer->size() + 2, *layer, "PDF form field extraction output exceeds 1 bytes"},
      // The block exactly fits beside the joining newline.
      {layer->size() + 1 + block.size(), *layer + "\n" + block, ""},
      {layer->size() + block.size(), *layer,
       fmt::format("PDF form field extraction output exceeds {} bytes", block.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_text - layer->size());
    // Made anew for each case, so a warning from an earlier case is not counted again.
    const test_support::LogCapture logs("warn");
    auto text = extract_pdf_text(form_, c.max_text, tools_);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.text);
    const auto warnings = logs.with("PDF form field extraction failed (non-fatal)");
    if (c.warning.empty()) {
      EXPECT_THAT(warnings, IsEmpty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(warnings[0], HasSubstr(c.warning));
    }
  }
}

TEST_F(PdfText, AScannedPageGoesThroughOcrAndItsWorkspaceIsGone) {
  // Points the OCR workspace at temp_, where leftovers can be seen. It must be set before the
  // extraction runs.
  const test_support::ScopedEnv tmpdir("TMPDIR", temp_.string());
  const fs::path scan = root_->path() / "scan.pdf";
  write_image_only_pdf(text_, scan);
  auto layer = run_pdftotext(scan, std::nullopt, tools_);
  ASSERT_TRUE(layer) << layer.error().message;
  // Confirms that the scan really has no text layer; otherwise the extraction could succeed
  // without OCR and the test would prove nothing.
  ASSERT_TRUE(trim_whitespace(*layer).empty()) << *layer;

  // Debian 12's ocrmypdf refuses "--invalidate-digital-signatures": this
  // passes only when the option is left out for it.
  auto text = extract_pdf_text(scan, max_extracted_text_bytes, tools_);
  ASSERT_TRUE(text) << text.error().message;
  // A fragment is enough, since recognised text need not match the source exactly.
  EXPECT_THAT(*text, HasSubstr("revenue report"));
  EXPECT_THAT(temp_entries(), IsEmpty());

  const fs::path broken = root_->path() / "broken.pdf";
  write_or_fail(broken, "not a PDF at all");
  // Calls the OCR step directly, because a file that is no PDF would already fail in pdftotext.
  // The workspace must be removed after a failure as well.
  auto failed = extract_pdf_ocr(broken, max_extracted_text_bytes, tools_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, StartsWith("ocrmypdf error (exit exit status: "));
  EXPECT_THAT(temp_entries(), IsEmpty());
}

TEST_F(PdfText, AnOcrWorkspaceThatCannotBeMadeFailsTheStep) {
  // The parent directory does not exist, so no workspace can be created in it. The PDF itself is
  // valid, which leaves the directory as the cause of the failure.
  const test_support::ScopedEnv tmpdir("TMPDIR", (temp_ / "missing").string());
  auto failed = extract_pdf_ocr(text_, std::nullopt, tools_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, StartsWith("create OCR temp dir: "));
}

TEST_F(PdfText, MissingProgramsAreNamedBeforeOrAfterTheTextLayer) {
  // A directory holding nothing but a link to pdftotext. With fixed_directories empty, the
  // programs in /usr/bin stay out of reach, and a machine without OCR is imitated on one that has
  // it.
  const fs::path only_pdftotext = root_->path() / "bin";
  fs::create_directory(only_pdftotext);
  fs::create_symlink("/usr/bin/pdftotext", only_pdftotext / "pdftotext");
  const fs::path scan = root_->path() / "scan.pdf";
  write_image_only_pdf(text_, scan);

  // With no place to search, the missing pdftotext is reported before any text is read.
  auto none = extract_desktop_document_text(text_, {.search_path = "", .fixed_directories = {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "PDF support requires pdftotext on this machine.");

  const ToolEnvironment without_ocr{.search_path = only_pdftotext.string(), .fixed_directories = {}};
  // Here pdftotext runs and finds no text, so OCR is tried, and its spawn failure ends up in the
  // details of the message.
  auto scanned = extract_desktop_document_text(scan, without_ocr);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().message,
            "Could not extract text from this PDF. If it is a scanned/image PDF, OCR support (ocrmypdf) is not "
            "installed on this machine. (details: Failed to spawn ocrmypdf: No such file or directory)");

  // A text layer needs neither OCR nor python3 (whose failure is dropped).
  auto text = extract_desktop_document_text(text_, without_ocr);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_THAT(text->text, StartsWith("Quarterly revenue report\n"));
  EXPECT_EQ(text->content_type, markdown_content_type);
}

}  // namespace
}  // namespace tarvik::desktop::local::document_text::test
