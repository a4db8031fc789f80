// The knowledge upload's text extraction against the bare work under it:
//   - a DOCX whose generated document part is 4 MiB (deflated, as word
//     processors write it), extracted in process, against a bare expat parse
//     of the same part without handlers (target: within 2x);
//   - a 40-page text PDF through the runner (run_pdftotext: lookup, spawn,
//     both pipes drained under the cap and time-out) against a bare
//     posix_spawn of `pdftotext -layout` read to its end (target: 1.1x).
//
// Not part of the test suite: `make bench` runs it.

#include <expat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/local/document_text/docx.h"
#include "desktop/local/document_text/document.h"
#include "desktop/local/document_text/pdf.h"
#include "platform/files.h"
#include "support/pdf_writer.h"

// Makes a DOCX and a PDF in memory, then times the text extraction of each against the least work
// that could do the same job. Each fixture is first run once through both sides, and a failure or
// a mismatch ends the program with 1 before anything is timed. The two sides then run in
// alternation and their medians give the printed ratio. The benchmark library serves here only to
// keep results from being optimised away; its runner and flags are not used.
extern char** environ;

namespace tarvik::bench {
namespace {

using namespace desktop::local::document_text;

constexpr std::size_t part_bytes = 4 << 20;

// Each paragraph has an entity, a tab and a second run with preserved space, so the extractor
// meets more than plain character data.
std::string document_part() {
  std::string part =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // Stops at the first size of 4,194,240 bytes or more, and the closing tags add 22. The last
  // paragraph can carry the part slightly past 4 MiB.
  for (int i = 0; part.size() < part_bytes - 64; ++i)
    part += fmt::format(
        "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph {} of the "
        "handbook &amp; its rules.</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\"> Continued text.</w:t>"
        "</w:r></w:p>",
        i);
  part += "</w:body></w:document>";
  return part;
}

std::string deflated_docx(const std::string& part) {
  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty memory source that grows as the archive is written into it.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // The archive takes over the source and releases it on close. This extra reference keeps the
  // buffer alive so that it can be read afterwards.
  zip_source_keep(buffer);
  // The part is not copied here: libzip reads it during zip_close, so it must live until then.
  // Compression is left at the library's default, deflate.
  zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, part.data(), part.size(), 0), 0);
  // The archive's bytes are produced here, so the size below can be asked for only after this
  // call.
  zip_close(archive);
  zip_stat_t stat;
  zip_source_stat(buffer, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  // Gives back the reference taken by zip_source_keep.
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

bool bare_expat_parse(const std::string& part) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  // XML_TRUE marks this as the last chunk, so an unfinished document counts as an error. The
  // length must fit an int, which 4 MiB does.
  const bool parsed = XML_Parse(parser, part.data(), static_cast<int>(part.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return parsed;
}

std::string many_page_pdf(int pages, int lines) {
  // Objects 1 to 3: the catalog, the page tree (filled in below), the font.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    // Object numbers are the vector index plus one. With three objects in place the first page is
    // 4 and its content 5, the next pair 6 and 7; 40 pages end at object 83.
    const std::size_t page_id = objects.size() + 1;
    // Starts at height 760 and steps down 14 a line, so the last of 50 lines sits at 760 - 49 * 14
    // = 74, still on the page.
    std::string content = "BT /F1 11 Tf 14 TL 50 760 Td";
    for (int line = 0; line < lines; ++line)
      content += fmt::format(" (Page {} line {}: the quarterly figures and their notes.) Tj T*", page, line);
    content += " ET";
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        page_id + 1));
    // The length covers the content alone, not the line breaks that set it off from the stream
    // keywords.
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    kids += fmt::format("{} 0 R ", page_id);
  }
  // The page tree can be written only now, when all page numbers are known.
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  return test_support::pdf_document(objects);
}

// pdftotext started and read with nothing around it.
std::size_t bare_pdftotext(const std::string& pdf) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // posix_spawn takes pointers to mutable characters, so the arguments live in local strings. The
  // final dash sends the text to standard output.
  std::string program = "/usr/bin/pdftotext", layout = "-layout", path = pdf, dash = "-";
  char* argv[] = {program.data(), layout.data(), path.data(), dash.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now. Were it still open, the read below would never see
  // the end of the output.
  std::size_t total = 0;
  char buffer[64 * 1024];
  for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status = 0;
  // Reaps the child after the pipe is drained. Waiting first could hang, as a child with a full
  // pipe cannot exit.
  if (spawned == 0) ::waitpid(pid, &status, 0);
  return total;
}

// The medians of `a` and `b` timed in turn, so that the machine's load
// changes weigh on both alike.
template <class A, class B>
std::pair<double, double> interleaved_medians(A&& a, B&& b, int runs) {
  std::vector<double> as, bs;
  const auto time = [](auto& f) {
    const auto start = std::chrono::steady_clock::now();
    // The result is destroyed within this statement, so freeing it is timed on both sides.
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < runs; ++i) {
    as.push_back(time(a));
    bs.push_back(time(b));
  }
  std::sort(as.begin(), as.end());
  std::sort(bs.begin(), bs.end());
  // With 21 runs this is index 10, with ten samples on either side. runs must be at least 1.
  return {as[as.size() / 2], bs[bs.size() / 2]};
}

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  using namespace tarvik::bench;
  const std::string part = document_part();
  const std::string docx = deflated_docx(part);
  // The text is kept for its size, which is printed below.
  const auto extracted = extract_docx_text_in_process(docx, max_extracted_text_bytes);
  if (!extracted || !bare_expat_parse(part)) {
    std::fprintf(stderr, "DOCX fixture failed: %s\n", extracted ? "expat" : extracted.error().message.c_str());
    return 1;
  }
  const auto [docx_time, expat_time] = interleaved_medians(
      [&] { return extract_docx_text_in_process(docx, max_extracted_text_bytes); }, [&] { return bare_expat_parse(part); },
      21);
  std::printf("DOCX, %.2f MiB part (%.2f MiB deflated), %.2f MiB text: extraction %.2f ms, bare expat parse %.2f ms; "
              "ratio %.2f (target <= 2.0)\n",
              static_cast<double>(part.size()) / (1 << 20), static_cast<double>(docx.size()) / (1 << 20),
              static_cast<double>(extracted->size()) / (1 << 20), docx_time * 1e3, expat_time * 1e3,
              docx_time / expat_time);

  auto dir = platform::TempDir::create("document-text-bench-");
  if (!dir) return 1;
  const std::string pdf = (dir->path() / "handbook.pdf").string();
  if (!platform::write_file(pdf, many_page_pdf(40, 50))) return 1;
  // Read once here, so gathering the environment stays out of the timed calls.
  const ToolEnvironment tools = ToolEnvironment::of_this_process();
  const auto text = run_pdftotext(pdf, max_extracted_text_bytes, tools);
  // A failed bare run returns 0 or a short count, so equal sizes show that both sides read the
  // same amount of text.
  if (!text || text->size() != bare_pdftotext(pdf)) {
    std::fprintf(stderr, "PDF fixture failed: %s\n", text ? "sizes differ" : text.error().message.c_str());
    return 1;
  }
  const auto [runner_time, bare_time] = interleaved_medians(
      [&] { return run_pdftotext(pdf, max_extracted_text_bytes, tools); }, [&] { return bare_pdftotext(pdf); }, 41);
  // The target is printed for the reader and does not affect the exit code.
  std::printf("PDF, 40 pages, %.1f KiB of text: runner %.2f ms, bare pdftotext -layout %.2f ms; ratio %.3f "
              "(target <= 1.1)\n",
              static_cast<double>(text->size()) / 1024, runner_time * 1e3, bare_time * 1e3, runner_time / bare_time);
}
