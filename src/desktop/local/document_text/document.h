#pragma once
// A picked document's text for the knowledge upload, by its extension
// (ASCII letters lower-cased): "pdf" through the PDF tools, "docx" in
// process, "md" and "markdown" as Markdown, "txt" as plain text; nothing
// else. Every read is bounded and the text is checked before it is handed
// on. Blocking: run on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/local/document_text/tools.h"

namespace tarvik::desktop::local::document_text {

// The largest file a user may pick or upload; exactly this passes.
inline constexpr std::uint64_t max_document_bytes = 52428800;
// The most text an upload carries, before base64.
inline constexpr std::size_t max_extracted_text_bytes = 5242880;
inline constexpr std::size_t max_docx_file_bytes = 67108864;
inline constexpr std::size_t max_plain_text_file_bytes = 5242880;

inline constexpr std::string_view markdown_content_type = "text/markdown";
inline constexpr std::string_view plain_text_content_type = "text/plain";

struct ExtractedDocument {
  std::string text;
  std::string_view content_type;
};

// The extension as dispatched: after the last '.' of the final component
// (a leading '.' alone starts none), ASCII-lower-cased; empty when there is
// none or it is not UTF-8.
std::string document_extension(const std::filesystem::path& path);

// The file's text and its content type, or the failure the user is shown.
Result<ExtractedDocument> extract_desktop_document_text(const std::filesystem::path& path,
                                                        const ToolEnvironment& tools);

// At most limit + 1 bytes are read; "read file: {}", "file exceeds the
// {limit}-byte limit".
Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit);
// read_bounded, then strict UTF-8 (a byte-order mark is kept): "file is not
// valid UTF-8 text".
Result<std::string> read_utf8_bounded(const std::filesystem::path& path, std::size_t limit);

// "Extracted text is {} bytes; maximum is {} bytes." past the text limit.
Status check_extracted_text_size(std::string_view text);

}  // namespace tarvik::desktop::local::document_text
