#pragma once
// Documents the extraction tests write for themselves: PDFs from a small
// writer (a correct cross-reference table, the standard Helvetica font), an
// AcroForm variant, an image-only copy rasterised by pdftoppm and wrapped by
// img2pdf, and DOCX archives written with libzip.

#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/local/document_text/tools.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/pdf_writer.h"

namespace tarvik::desktop::local::document_text::test {

// The Debian programs alone: /usr/bin before anything a user put on PATH
// (a python3 without pypdf, say).
inline ToolEnvironment debian_tools() { return {.search_path = "", .fixed_directories = {"/usr/bin", "/bin"}}; }

using test_support::pdf_document;

// Objects 2 to 5: the page tree, one page, its font and its text, one line
// below the other in 24-point Helvetica.
inline std::vector<std::string> page_objects(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 24 Tf 30 TL 72 720 Td";
  for (const std::string& line : lines) content += fmt::format(" ({}) Tj T*", line);
  content += " ET";
  return {
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
  };
}

inline std::string text_pdf(const std::vector<std::string>& lines) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (std::string& object : page_objects(lines)) objects.push_back(std::move(object));
  return pdf_document(objects);
}

// A text field A = " x ", a blank field B, a signed signature field with
// signer and reason, and a signature field never signed.
inline std::string form_pdf(const std::vector<std::string>& lines) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R 8 0 R 9 0 R] >> >>"};
  for (std::string& object : page_objects(lines)) objects.push_back(std::move(object));
  objects.insert(objects.end(), {
                                    "<< /FT /Tx /T (A) /V ( x ) >>",
                                    "<< /FT /Tx /T (B) /V (   ) >>",
                                    "<< /FT /Sig /T (Signature1) /V 10 0 R >>",
                                    "<< /FT /Sig /T (Unsigned) >>",
                                    "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                                    "/Name (Alice Example) /Reason (Approved) /ByteRange [0 0 0 0] /Contents <00> >>",
                                });
  return pdf_document(objects);
}

inline constexpr std::string_view form_fields_block =
    "\n--- FORM FIELDS ---\nA: x\nSignature1 (signature)\n  Signer: Alice Example\n  Reason: Approved\n";

inline void write_or_fail(const std::filesystem::path& path, std::string_view bytes) {
  ASSERT_TRUE(platform::write_file(path, bytes)) << path;
}

inline void run_or_fail(platform::Command command) {
  auto ran = command.run({.limits = {.timeout = std::chrono::seconds(60)}});
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(ran->status.success()) << ran->err.bytes;
}

// The PDF rasterised at 150 dpi and wrapped again as an image: no text layer.
inline void write_image_only_pdf(const std::filesystem::path& source, const std::filesystem::path& target) {
  const std::filesystem::path stem = target.parent_path() / (target.stem().string() + "-page");
  run_or_fail(platform::Command("/usr/bin/pdftoppm").args({"-png", "-r", "150", "-singlefile", source.string(), stem.string()}));
  run_or_fail(platform::Command("/usr/bin/python3")
                  .args({"-c", "import img2pdf, sys; open(sys.argv[2], 'wb').write(img2pdf.convert(sys.argv[1]))",
                         stem.string() + ".png", target.string()}));
}

// A ZIP archive of the entries, in order, deflated.
inline std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  zip_error_fini(&error);
  if (archive == nullptr) return {};
  zip_source_keep(buffer);
  for (const auto& [name, contents] : entries) {
    zip_source_t* entry = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes;
  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
    bytes.resize(stat.size);
    EXPECT_EQ(zip_source_read(buffer, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

// A DOCX archive whose document part is `body` inside the usual w:document
// and w:body elements.
inline std::string docx_with_body(std::string_view body) {
  const std::string part = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>{}</w:body>"
      "</w:document>",
      body);
  return zip_archive({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", part}});
}

}  // namespace tarvik::desktop::local::document_text::test
