/*
 * Fetches a speech model over HTTP into a part file, proves it by size and SHA-256, and only then
 * renames it to its final name. download_whisper_model drives the steps: it returns early for a
 * target that already checks out, otherwise measures the part, lets fetch_into_part add the
 * missing bytes, and runs check_published before the rename. Resuming rests on the size of the
 * part on disk alone, which becomes the offset of the next range request. The expected size and
 * checksum come with the ModelDownload passed in.
 */
#include "transcription/model_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/env.h"
#include "base/version.h"
#include "platform/cancellation.h"
#include "platform/files.h"
#include "platform/http_client.h"

namespace tarvik::transcription {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// As published beside whisper.cpp's models (their LFS pointers).
constexpr std::array<PublishedModel, 3> published_models{{
    {"tiny.en-q5_1", 32'166'155, "c77c5766f1cef09b6b7d47f21b546cbddd4157886b3b5d6d4f709e91e66c7c2b"},
    {"base.en-q5_1", 59'721'011, "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f"},
    {"small.en-q5_1", 190'098'681, "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30"},
}};

// The base URL whisper.cpp's own models/download-ggml-model.sh uses.
constexpr std::string_view default_base_url = "https://huggingface.co/ggerganov/whisper.cpp";
constexpr std::string_view base_url_variable = "TARVIK_WHISPER_MODEL_BASE_URL";
constexpr std::size_t hash_block_bytes = 1 << 20;

// Nothing for a missing path or a directory, so callers can tell "no file" from an empty file of 0
// bytes. Links are followed.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> sha256_hex_of_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return make_error(fmt::format("cannot read {}: {}", path.string(), platform::errno_text(errno)));
  // The deleter frees the context on every return below, including the read failures.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return make_error("cannot compute a SHA-256 checksum");
  // One block is reused for the whole file, so memory stays at 1 MiB whatever the model's size;
  // 59,721,011 bytes take 57 reads when each fills the block.
  std::string block(hash_block_bytes, '\0');
  for (;;) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    // A signal may interrupt the read before any byte arrives; that is no failure, so the same
    // read is made again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error(fmt::format("cannot read {}: {}", path.string(), platform::errno_text(errno)));
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::string hex;
  // Two digits per byte keep leading zeros (10 gives "0a"), so 32 digest bytes make 64 lower-case
  // characters that compare directly with the published text.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Whether the file is the published one; a mismatch says how.
Status check_published(const fs::path& file, const PublishedModel& model) {
  // A missing file counts as 0 bytes and fails here. Comparing sizes first also spares hashing a
  // file that cannot match.
  const std::uint64_t size = regular_file_size(file).value_or(0);
  if (size != model.bytes)
    return make_error(fmt::format("size does not match: expected {} bytes, got {}", model.bytes, size));
  const std::string actual = TRY(sha256_hex_of_file(file));
  if (actual != model.sha256)
    return make_error(fmt::format("checksum does not match: expected SHA-256 {}, got {}", model.sha256, actual));
  return ok();
}

// The first byte of a 206 reply's "Content-Range: bytes FIRST-LAST/TOTAL".
std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> header) {
  if (!header || !header->starts_with("bytes ")) return std::nullopt;
  const std::string_view range = header->substr(6);
  std::uint64_t first = 0;
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  for (char c : range.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    first = first * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return first;
}

// Appends the reply's body to the part file from `have` bytes on (0: anew).
// A cut body leaves what arrived in the part, for the next run to resume.
Status fetch_into_part(const ModelDownload& download, const std::string& url, const fs::path& part,
                       std::uint64_t have) {
  platform::HttpClient client(platform::HttpClientOptions{.user_agent = fmt::format("tarvik-stt/{}", project_version)});
  platform::HttpRequest request = platform::HttpRequest::get(url);
  // The range is open-ended: with 1000 bytes in the part, "bytes=1000-" asks for everything from
  // the 1001st byte on.
  if (have > 0) request.header("Range", fmt::format("bytes={}-", have));
  const platform::CancellationToken never;
  platform::HttpStream stream = TRY(client.open_stream(request, never));
  if (stream.status() == 206) {
    // An absent or unreadable header compares unequal to any offset, so it is refused too.
    // Appending from another offset would corrupt the part.
    if (content_range_start(stream.headers().get("Content-Range")) != have)
      return make_error(fmt::format("the server resumed {} at another byte than {}", url, have));
  } else if (stream.status() == 200) {
    // The server ignored the range and sends the whole file, so the old part must be truncated
    // rather than appended to.
    have = 0;
  } else {
    return make_error(fmt::format("the server answered HTTP status {} for {}", stream.status(), url));
  }
  // Opened only once the status is accepted: an error reply leaves an earlier part untouched, and
  // `have` now decides between truncating and appending.
  const UniqueFd fd = platform::open_no_follow(part, O_WRONLY | O_CREAT | (have == 0 ? O_TRUNC : O_APPEND), 0644);
  if (!fd) return make_error(fmt::format("cannot write {}: {}", part.string(), platform::errno_text(errno)));
  // Reported before the first chunk, so that a resumed download starts from its true position
  // instead of zero.
  if (download.progress) download.progress(have, download.model.bytes);
  for (;;) {
    platform::HttpResult<std::optional<std::string>> chunk = stream.next_chunk();
    if (!chunk)
      return make_error(fmt::format("the download was cut off after {} of {} bytes ({}); run it again to resume",
                                    have, download.model.bytes, chunk.error().message));
    if (!*chunk) break;
    have += (*chunk)->size();
    // Checked before writing, so the part never grows past the published size through this loop.
    if (have > download.model.bytes)
      return make_error(fmt::format("the server sent more than the model's {} bytes", download.model.bytes));
    if (const int error = platform::write_all(fd.get(), **chunk); error != 0)
      return make_error(fmt::format("cannot write {}: {}", part.string(), platform::errno_text(error)));
    if (download.progress) download.progress(have, download.model.bytes);
  }
  // Flushes the data to disk before the caller can move the file to its final name.
  if (::fsync(fd.get()) != 0)
    return make_error(fmt::format("cannot write {}: {}", part.string(), platform::errno_text(errno)));
  return ok();
}

}  // namespace

std::span<const PublishedModel> published_whisper_models() { return published_models; }

std::optional<PublishedModel> published_whisper_model(std::string_view name) {
  for (const PublishedModel& model : published_models)
    if (model.name == name) return model;
  return std::nullopt;
}

std::string whisper_model_base_url() {
  // All trailing slashes go, because the download URL adds its own before "resolve".
  std::string base = env_setting(base_url_variable).value_or(std::string(default_base_url));
  while (base.ends_with('/')) base.pop_back();
  return base;
}

Result<fs::path> user_model_directory() {
  const std::string home = env_raw("HOME").value_or("");
  if (home.empty()) return make_error("HOME is not set: there is no model folder to download into");
  return fs::path(home) / ".local/share/whisper-models";
}

Result<fs::path> download_whisper_model(const ModelDownload& download) {
  const std::string file_name = fmt::format("ggml-{}.bin", download.model.name);
  const fs::path target = download.directory / file_name;
  const fs::path part = download.directory / (file_name + ".part");
  // A target that fails the check is no error: the download goes on, and the rename at the end
  // replaces it.
  if (regular_file_size(target) && check_published(target, download.model)) return target;
  std::error_code error;
  fs::create_directories(download.directory, error);
  if (error) return make_error(fmt::format("cannot create {}: {}", download.directory.string(), error.message()));

  const std::string url = fmt::format("{}/resolve/main/{}", download.base_url, file_name);
  std::uint64_t have = regular_file_size(part).value_or(0);
  // A part longer than the model cannot be a beginning of it, so it is fetched anew. One of
  // exactly the full size skips the network and goes straight to the check.
  if (have > download.model.bytes) have = 0;
  if (have < download.model.bytes) TRY(fetch_into_part(download, url, part, have));
  if (Status matches = check_published(part, download.model); !matches) {
    // A part that failed must go: at full size it would otherwise be checked and refused again on
    // every run, without a new download.
    fs::remove(part, error);
    return make_error(fmt::format("the download of {} was refused: {}", url, matches.error().message));
  }
  // Both names are in the same directory, so the rename replaces the target in one step and
  // readers see no half-written model.
  fs::rename(part, target, error);
  if (error) return make_error(fmt::format("cannot move the model to {}: {}", target.string(), error.message()));
  return target;
}

}  // namespace tarvik::transcription
