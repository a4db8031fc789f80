/*
 * Gets a PDF's text by running outside programs one after another and joining their output. The
 * text layer comes first; if it is blank, an OCR'd copy is made and read the same way, and form
 * fields are added from whatever room is left. Each program runs through run_to_success, which
 * starts it, captures its output and checks its exit. A failure in the text or OCR step ends the
 * extraction, whereas a form-field failure costs only the fields.
 */
#include "desktop/local/document_text/pdf.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"
#include "platform/log.h"

namespace tarvik::desktop::local::document_text {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "tarvik_core::tool::builtin::extract_text";
// Asking ocrmypdf which options it knows.
constexpr std::chrono::seconds ocr_help_timeout = 30s;

// Passed to python3 with -c, so the PDF's path is sys.argv[1]. Names are sorted to keep the output
// order stable, and unsigned signature fields and blank values are left out. If pypdf cannot be
// imported the script exits non-zero, which extract_pdf_text treats as a form-field failure.
constexpr std::string_view script = R"PY(import sys
from pypdf import PdfReader
from pypdf.generic import IndirectObject


def resolved(value):
    return value.get_object() if isinstance(value, IndirectObject) else value


fields = PdfReader(sys.argv[1]).get_fields() or {}
entries = []
for name in sorted(fields):
    field = fields[name]
    value = resolved(field.get("/V"))
    if field.get("/FT") == "/Sig":
        if value is None:
            continue
        lines = [name + " (signature)"]
        signer = str(value.get("/Name") or "")
        reason = str(value.get("/Reason") or "")
        if signer:
            lines.append("  Signer: " + signer)
        if reason:
            lines.append("  Reason: " + reason)
        entries.append("\n".join(lines))
    else:
        text = "" if value is None else str(value).strip()
        if text:
            entries.append(name + ": " + text)
if entries:
    print()
    print("--- FORM FIELDS ---")
    for entry in entries:
        print(entry)
)PY";

// A run of `name` from spawn to a zero exit; its stdout.
Result<std::string> run_to_success(std::string_view name, const std::vector<std::string>& arguments,
                                   std::optional<std::size_t> cap, std::chrono::nanoseconds timeout,
                                   std::string_view label, std::string_view spawn_failure,
                                   const ToolEnvironment& tools) {
  platform::Child child = TRY(spawn_tool(name, arguments, tools, spawn_failure));
  CapturedRun run = TRY(run_tool_capturing(child, cap, timeout, label, tools));
  // The exit is judged only after the capture succeeded, so a time-out or too much output is
  // reported as such and not as a bad exit.
  TRY(require_success(run, label));
  return std::move(run.out);
}

// Whether the installed ocrmypdf lists the option in its help; asked once
// per OCR step, and any failure counts as no (the OCR run itself then
// reports what is wrong with the program).
bool ocrmypdf_accepts(std::string_view option, const ToolEnvironment& tools) {
  auto help = run_to_success("ocrmypdf", {"--help"}, ocr_stdout_cap, ocr_help_timeout, "ocrmypdf",
                             "Failed to spawn ocrmypdf", tools);
  return help && help->find(option) != std::string::npos;
}

// A file that cannot be examined counts as 0 bytes. For the input that leaves the floor as the
// limit; for the output it passes the size check, and pdftotext then reports the file it cannot
// read.
std::uint64_t size_or_zero(const fs::path& file) {
  struct stat st = {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint64_t ocr_output_limit(std::uint64_t input_size) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A 10 MiB input allows 40 MiB of output. A 1 MiB input would allow 4 MiB, so the 16 MiB floor
  // applies. Sizes whose product would overflow get the largest value.
  const std::uint64_t scaled = input_size > max / 4 ? max : input_size * 4;
  return std::max(ocr_output_floor, scaled);
}

}  // namespace

std::string_view form_field_script() { return script; }

Result<std::string> run_pdftotext(const fs::path& pdf, std::optional<std::size_t> max_text,
                                  const ToolEnvironment& tools) {
  // The final "-" sends the text to stdout, where the cap applies to the raw bytes.
  std::string out = TRY(run_to_success("pdftotext", {"-layout", pdf.string(), "-"}, max_text, pdftotext_timeout,
                                       "pdftotext", "Failed to spawn pdftotext", tools));
  // The result can be longer than the cap, since each replacement character takes three bytes.
  // Callers must not assume it fits `max_text`.
  return utf8_lossy(out);
}

Result<std::string> extract_pdf_ocr(const fs::path& pdf, std::optional<std::size_t> max_text,
                                    const ToolEnvironment& tools) {
  auto made = platform::TempDir::create(ocr_temp_dir_prefix);
  if (!made) return make_error(fmt::format("create OCR temp dir: {}", made.error().message));
  // Held by name to the end of the function, because run_pdftotext below still reads the copy
  // inside the directory.
  const platform::TempDir dir = std::move(*made);  // removed on every way out
  const fs::path output = dir.path() / "ocr.pdf";

  std::vector<std::string> arguments{"--force-ocr"};
  if (ocrmypdf_accepts(invalidate_signatures_option, tools)) arguments.emplace_back(invalidate_signatures_option);
  arguments.insert(arguments.end(), {"--quiet", pdf.string(), output.string()});
  // Only success matters here; the captured stdout is dropped, as the result is the file at
  // `output`.
  TRY(run_to_success("ocrmypdf", arguments, ocr_stdout_cap, ocr_timeout, "ocrmypdf", "Failed to spawn ocrmypdf",
                     tools));

  // Checked before pdftotext opens the copy. Without a text limit the copy's size is not limited
  // either.
  if (max_text) {
    const std::uint64_t limit = ocr_output_limit(size_or_zero(pdf));
    const std::uint64_t size = size_or_zero(output);
    if (size > limit) return make_error(fmt::format("OCR output PDF is {} bytes; exceeds the {}-byte limit", size, limit));
  }
  return run_pdftotext(output, max_text, tools);
}

Result<std::string> extract_pdf_form_fields(const fs::path& pdf, std::optional<std::size_t> cap,
                                            const ToolEnvironment& tools) {
  std::string out = TRY(run_to_success("python3", {"-c", std::string(script), pdf.string()}, cap, form_field_timeout,
                                       form_field_label, "Failed to spawn python3 for form fields", tools));
  return utf8_lossy(out);
}

Result<std::string> extract_pdf_text(const fs::path& pdf, std::optional<std::size_t> max_text,
                                     const ToolEnvironment& tools) {
  std::string text = TRY(run_pdftotext(pdf, max_text, tools));
  if (trim_whitespace(text).empty()) {
    platform::log::info(log_target, "pdftotext returned empty, falling back to OCR", {{"path", pdf.string()}});
    // A failure here is returned to the caller, so a PDF with a blank text layer fails when OCR
    // does, even if it has form fields.
    text = TRY(extract_pdf_ocr(pdf, max_text, tools));
  }
  std::optional<std::size_t> cap;
  if (max_text) {
    // The min keeps the unsigned subtraction from wrapping when the text is already longer than
    // the limit. With a limit of 100, a text of 90 leaves 10 and a cap of 9, while a text of 99
    // leaves 1 and is returned without running the script.
    const std::size_t remaining = *max_text - std::min(*max_text, text.size());
    if (remaining <= 1) return text;
    cap = remaining - 1;  // one byte for the joining newline
  }
  // Reads the original file, even when the text came from the OCR'd copy.
  auto fields = extract_pdf_form_fields(pdf, cap, tools);
  // Output past the cap is a failure too, so fields that do not fit are dropped whole and never
  // cut in the middle.
  if (!fields) {
    platform::log::warn(log_target, "PDF form field extraction failed (non-fatal)", {{"error", fields.error().message}});
    return text;
  }
  if (!trim_whitespace(*fields).empty()) {
    // The script's output begins with a newline of its own, so an empty line appears before the
    // heading when the text does not end in one.
    text += '\n';
    text += *fields;
  }
  return text;
}

}  // namespace tarvik::desktop::local::document_text
