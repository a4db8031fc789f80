/*
 * Picks an extractor by the file's extension and hands back its text only after a blank check and
 * a size check. PDFs go through outside programs, DOCX is read into memory and parsed in process,
 * and plain files are read as they are. Failures at each step travel up as messages through TRY.
 * The bounded readers keep no state between calls, so calls on different files do not affect each
 * other.
 */
#include "desktop/local/document_text/document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/local/document_text/docx.h"
#include "desktop/local/document_text/pdf.h"
#include "platform/files.h"

namespace tarvik::desktop::local::document_text {

namespace fs = std::filesystem;

namespace {

Status check_not_blank(std::string_view text) {
  if (trim_whitespace(text).empty())
    return make_error("Extracted text is empty \xE2\x80\x94 the document may be blank or corrupt.");
  return ok();
}

Result<std::string> extract_pdf(const fs::path& path, const ToolEnvironment& tools) {
  // Probed first, so a missing program gives this plain message instead of a spawn failure from
  // deeper down.
  if (!resolve_tool_binary("pdftotext", tools)) return make_error("PDF support requires pdftotext on this machine.");
  auto text = extract_pdf_text(path, max_extracted_text_bytes, tools);
  if (!text) {
    // Without ocrmypdf, whatever went wrong is reported with the OCR hint and the first message
    // kept in the details. With it installed, the failure is passed on unchanged.
    if (!resolve_tool_binary("ocrmypdf", tools))
      return make_error(fmt::format(
          "Could not extract text from this PDF. If it is a scanned/image PDF, OCR support (ocrmypdf) is not "
          "installed on this machine. (details: {})",
          text.error().message));
    return std::move(text).error();
  }
  // Runs before the general blank check in extract_desktop_document_text, so a blank PDF gets its
  // own wording.
  if (trim_whitespace(*text).empty()) return make_error("Could not extract any text from this PDF.");
  return std::move(*text);
}

Result<ExtractedDocument> extract_by_kind(const fs::path& path, const ToolEnvironment& tools) {
  const std::string extension = document_extension(path);
  if (extension == "pdf") {
    std::string text = TRY(extract_pdf(path, tools));
    return ExtractedDocument{std::move(text), markdown_content_type};
  }
  if (extension == "docx") {
    const std::string bytes = TRY(read_bounded(path, max_docx_file_bytes));
    std::string text = TRY(extract_docx_text_in_process(bytes, max_extracted_text_bytes));
    return ExtractedDocument{std::move(text), markdown_content_type};
  }
  if (extension == "md" || extension == "markdown" || extension == "txt") {
    std::string text = TRY(read_utf8_bounded(path, max_plain_text_file_bytes));
    // The content type is a view of a constant with static storage, so it stays valid however long
    // the document is kept.
    return ExtractedDocument{std::move(text), extension == "txt" ? plain_text_content_type : markdown_content_type};
  }
  return make_error(fmt::format("Unsupported file type '.{}'. Supported: pdf, docx, md, txt.", extension));
}

}  // namespace

std::string document_extension(const fs::path& path) {
  // ".profile" has none: std::filesystem agrees with the rule above.
  const std::string extension = path.filename().extension().string();
  // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name ending in a dot has the extension
  // ".", which becomes empty below.
  if (extension.empty() || !is_valid_utf8(extension)) return {};
  return ascii_lowercase(std::string_view(extension).substr(1));
}

Result<ExtractedDocument> extract_desktop_document_text(const fs::path& path, const ToolEnvironment& tools) {
  ExtractedDocument document = TRY(extract_by_kind(path, tools));
  TRY(check_not_blank(document.text));
  // Still needed after the extractors' own limits: the PDF path caps raw program output, and
  // replacing one bad byte with U+FFFD makes it three bytes.
  TRY(check_extracted_text_size(document.text));
  return document;
}

Result<std::string> read_bounded(const fs::path& path, std::size_t limit) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(fmt::format("read file: {}", platform::errno_text(errno)));
  // The extra byte tells a file of exactly the limit from a longer one: with limit 10, up to 11
  // bytes are read and 11 means too long. At npos the addition would wrap to 0 and nothing would
  // be read.
  const std::size_t wanted = limit == std::string::npos ? limit : limit + 1;
  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() < wanted) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, wanted - bytes.size()));
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(fmt::format("read file: {}", platform::errno_text(errno)));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit) return make_error(fmt::format("file exceeds the {}-byte limit", limit));
  return bytes;
}

Result<std::string> read_utf8_bounded(const fs::path& path, std::size_t limit) {
  std::string bytes = TRY(read_bounded(path, limit));
  if (!is_valid_utf8(bytes)) return make_error("file is not valid UTF-8 text");
  return bytes;
}

Status check_extracted_text_size(std::string_view text) {
  if (text.size() > max_extracted_text_bytes)
    return make_error(
        fmt::format("Extracted text is {} bytes; maximum is {} bytes.", text.size(), max_extracted_text_bytes));
  return ok();
}

}  // namespace tarvik::desktop::local::document_text
