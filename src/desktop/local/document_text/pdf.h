#pragma once
// A PDF's text through the outside programs (tools.h): the text layer with
// `pdftotext -layout`, an OCR'd copy made by ocrmypdf when that layer is
// blank, and the filled-in form fields read by python3 with pypdf. Blocking:
// run on the blocking pool. Output that is not UTF-8 is made so with U+FFFD.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/local/document_text/tools.h"

namespace tarvik::desktop::local::document_text {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds pdftotext_timeout = 60s;
inline constexpr std::chrono::seconds ocr_timeout = 300s;
inline constexpr std::chrono::seconds form_field_timeout = 30s;
inline constexpr std::size_t ocr_stdout_cap = 1048576;
// The OCR'd copy may be the larger of this and four times its input.
inline constexpr std::uint64_t ocr_output_floor = 16777216;
inline constexpr std::string_view ocr_temp_dir_prefix = "tarvik-ocr-";
inline constexpr std::string_view form_field_label = "PDF form field extraction";
// Newer ocrmypdf refuses a signed PDF without it; older ones (Debian 12's
// 14.0.1) neither refuse one nor know the option.
inline constexpr std::string_view invalidate_signatures_option = "--invalidate-digital-signatures";

// The text layer; more than `max_text` bytes fails with
// "pdftotext output exceeds {max_text} bytes".
Result<std::string> run_pdftotext(const std::filesystem::path& pdf, std::optional<std::size_t> max_text,
                                  const ToolEnvironment& tools);

// The text layer of an OCR'd copy, made in a private "tarvik-ocr-XXXXXX"
// directory that is gone when this returns, whatever the outcome.
Result<std::string> extract_pdf_ocr(const std::filesystem::path& pdf, std::optional<std::size_t> max_text,
                                    const ToolEnvironment& tools);

// The form-field script's output, untrimmed: empty without filled-in
// fields, else "\n--- FORM FIELDS ---\n" and one entry a line.
Result<std::string> extract_pdf_form_fields(const std::filesystem::path& pdf, std::optional<std::size_t> cap,
                                            const ToolEnvironment& tools);

// The text layer, OCR when it is blank, then the form fields within the
// bytes left of `max_text` (one kept for the joining newline; not run with
// one byte or none left). A form-field failure is logged and dropped.
Result<std::string> extract_pdf_text(const std::filesystem::path& pdf, std::optional<std::size_t> max_text,
                                     const ToolEnvironment& tools);

// The script python3 runs for the form fields (after "-c").
std::string_view form_field_script();

}  // namespace tarvik::desktop::local::document_text
