/*
 * Pulls the text out of a DOCX held in memory, in three steps: open the bytes as a zip, inflate
 * the one document part up to a limit, and feed that part to expat. The parser's callbacks gather
 * text in a TextCollector, which also stops the parse once the text grows too long. The archive
 * only borrows the caller's bytes, so they must outlive it. Library handles sit in owning
 * wrappers, which release them on early returns as well.
 */
#include "desktop/local/document_text/docx.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"

namespace tarvik::desktop::local::document_text {

namespace {

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which suits one opened only for
  // reading.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ParserFreer {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;
using ArchiveFile = std::unique_ptr<zip_file_t, ZipFileCloser>;
using Parser = std::unique_ptr<XML_ParserStruct, ParserFreer>;

// Owns a libzip error for the length of a scope. The message from zip_error_strerror belongs to
// the error object, so text() copies it into a string. Copying the object itself is barred because
// two copies would release the same message.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

Result<Archive> open_archive(std::string_view docx) {
  ZipError error;
  // The 0 tells libzip not to free the buffer. It does not copy it either, so `docx` has to stay
  // alive as long as the archive.
  zip_source_t* source = zip_source_buffer_create(docx.data(), docx.size(), 0, error.get());
  if (source == nullptr) return make_error(fmt::format("invalid .docx (not a zip): {}", error.text()));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
  if (archive == nullptr) {
    // A successful open takes over the source, but a failed one leaves it with the caller, so it
    // is freed only on this path.
    zip_source_free(source);
    return make_error(fmt::format("invalid .docx (not a zip): {}", error.text()));
  }
  return Archive(archive);
}

// At most limit + 1 bytes of the document part, so a part past its limit is
// told apart without inflating all of it.
Result<std::string> read_document_part(zip_t* archive, std::uint64_t limit) {
  // libzip wants a terminated C string. data() serves here because the constant views a whole
  // string literal.
  const zip_int64_t index = zip_name_locate(archive, docx_document_part.data(), 0);
  // A negative index means the part was not found. It becomes a null file, so both a missing part
  // and a failed open end in the one error below.
  ArchiveFile file(index < 0 ? nullptr : zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return make_error(fmt::format(".docx missing {}: {}", docx_document_part, zip_strerror(archive)));
  // One byte past the limit is enough to prove the part too long. At the largest value, adding one
  // would wrap to 0, so the limit is used as it is.
  const std::uint64_t wanted = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::string part;
  // The size is only what the archive declares, so it serves as a hint and is capped at `wanted`.
  // The loop below counts the bytes really inflated.
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
    part.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stat.size, wanted)));
  char buffer[64 * 1024];
  while (part.size() < wanted) {
    const std::uint64_t room = wanted - part.size();
    const zip_int64_t n = zip_fread(file.get(), buffer, std::min<std::uint64_t>(sizeof buffer, room));
    if (n < 0) return make_error(fmt::format("read {}: {}", docx_document_part, zip_file_strerror(file.get())));
    if (n == 0) break;
    part.append(buffer, static_cast<std::size_t>(n));
  }
  if (part.size() > limit) return make_error(fmt::format(".docx {} exceeds {} bytes", docx_document_part, limit));
  // Checked before parsing because expat also accepts other encodings, such as UTF-16, which are
  // refused here.
  if (!is_valid_utf8(part))
    return make_error(fmt::format("read {}: stream did not contain valid UTF-8", docx_document_part));
  return part;
}

// "w:p" gives "p", and a name without a prefix is returned whole. The view points into expat's
// string, so it is used only within the callback.
std::string_view local_name(const XML_Char* name) {
  const std::string_view full(name);
  const std::size_t colon = full.find(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// The parse's state, reached from expat's callbacks.
class TextCollector {
 public:
  // Registers its own address with the parser, so the object must stay where it is until parsing
  // ends.
  TextCollector(XML_Parser parser, std::size_t max_text) : parser_(parser), max_text_(max_text) {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &TextCollector::on_start, &TextCollector::on_end);
    XML_SetCharacterDataHandler(parser, &TextCollector::on_text);
    XML_SetCdataSectionHandler(parser, &TextCollector::on_cdata_start, &TextCollector::on_cdata_end);
  }

  bool overflowed() const { return overflowed_; }
  // Moves the text out, so it is called once, after the parse.
  std::string take_text() { return std::move(text_); }

 private:
  static TextCollector& of(void* data) { return *static_cast<TextCollector*>(data); }

  static void on_start(void* data, const XML_Char* name, const XML_Char**) {
    if (local_name(name) == "t") of(data).in_text_ = true;
  }
  static void on_end(void* data, const XML_Char* name) {
    TextCollector& self = of(data);
    // expat reports <x/> as a start and an end with no bytes of its own: a
    // self-closing element is no paragraph end.
    if (XML_GetCurrentByteCount(self.parser_) == 0) return;
    const std::string_view local = local_name(name);
    if (local == "t") self.in_text_ = false;
    if (local == "p") self.text_ += '\n';
  }
  static void on_text(void* data, const XML_Char* text, int length) {
    TextCollector& self = of(data);
    // Callbacks may still arrive after XML_StopParser, and the overflow flag makes them add
    // nothing.
    if (!self.in_text_ || self.in_cdata_ || self.overflowed_) return;
    // expat may deliver one stretch of text in several calls, so each piece is appended. The
    // pieces are not zero-terminated, hence the length.
    self.text_.append(text, static_cast<std::size_t>(length));
    if (self.text_.size() > self.max_text_) {
      self.overflowed_ = true;
      // XML_FALSE makes the stop final. XML_Parse then returns an error, and collect_text looks at
      // overflowed() to tell it from malformed XML.
      XML_StopParser(self.parser_, XML_FALSE);
    }
  }
  static void on_cdata_start(void* data) { of(data).in_cdata_ = true; }
  static void on_cdata_end(void* data) { of(data).in_cdata_ = false; }

  XML_Parser parser_;
  std::size_t max_text_;
  std::string text_;
  bool in_text_ = false;
  bool in_cdata_ = false;
  bool overflowed_ = false;
};

Result<std::string> collect_text(std::string_view xml, std::size_t max_text) {
  Parser parser(XML_ParserCreate(nullptr));
  if (!parser) return make_error("parse .docx xml: out of memory");
  TextCollector collector(parser.get(), max_text);
  // XML_Parse takes its length as an int, so the part is fed in pieces of 1 MiB. A part of 2.5 MiB
  // takes three calls, and only the third is marked last.
  constexpr std::size_t chunk = 1 << 20;
  // The body runs at least once, so an empty part still reaches expat as a final piece and is
  // reported as a parse error.
  do {
    const std::size_t n = std::min(chunk, xml.size());
    const bool last = n == xml.size();
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
      if (collector.overflowed()) return make_error(fmt::format(".docx extracted text exceeds {} bytes", max_text));
      return make_error(fmt::format("parse .docx xml: {} at line {} column {}",
                                    XML_ErrorString(XML_GetErrorCode(parser.get())),
                                    XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get())));
    }
    xml.remove_prefix(n);
  } while (!xml.empty());
  return collector.take_text();
}

}  // namespace

std::uint64_t docx_part_limit(std::size_t max_text) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A text limit of 5242880 gives 41943040 bytes, while 100000 gives 800000 and is raised to the
  // floor of 1048576. The division beforehand catches a product that would overflow and uses the
  // largest value instead.
  const std::uint64_t scaled = max_text > max / 8 ? max : static_cast<std::uint64_t>(max_text) * 8;
  return std::max(docx_part_floor, scaled);
}

Result<std::string> extract_docx_text_in_process(std::string_view docx, std::size_t max_text) {
  const Archive archive = TRY(open_archive(docx));
  const std::string part = TRY(read_document_part(archive.get(), docx_part_limit(max_text)));
  return collect_text(part, max_text);
}

}  // namespace tarvik::desktop::local::document_text
