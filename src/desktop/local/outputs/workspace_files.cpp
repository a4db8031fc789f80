/*
 * Resolves paths inside the workspace, reads and replaces whole files, and works out MIME types,
 * data URLs and download names. A read takes two steps: resolve_workspace_image_path turns the
 * given text into a canonical path by way of look_up_in_workspace, then read_workspace_file opens
 * that path relative to the root and checks the open descriptor. Both steps derive the canonical
 * root through the same helper, so the result of the first fits the second. The functions keep no
 * state between calls.
 */
#include "desktop/local/outputs/workspace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"
#include "base/uuid.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::local::outputs {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_as_held(const fs::path& root) {
  std::error_code failure;
  fs::path canonical = fs::canonical(root, failure);
  return failure ? root : canonical;
}

// Compares whole components, so /w/ab does not lie under /w/a, while the root itself counts as
// lying under itself. Passing both ends keeps a path shorter than the root from being read past
// its end.
bool lies_under(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The root's own text without dot segments or a trailing separator, which
// would otherwise count as one more component.
fs::path textual_root(const fs::path& root) {
  // "/w/./a/" normalises to "/w/a/", which has no filename, and its parent path is "/w/a". "/" has
  // no filename either, but also no relative part, so it is kept.
  const fs::path normal = root.lexically_normal();
  return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

}  // namespace

WorkspaceLookup look_up_in_workspace(const fs::path& root, std::string_view path) {
  const fs::path given(path);
  std::vector<fs::path> candidates;
  if (given.is_absolute()) {
    candidates.push_back(given.lexically_normal());
  } else {
    candidates.push_back((root / given).lexically_normal());
    // With root /w, "../x" gives /x, which is refused, and then /w/x, because the assistant folder
    // takes up the dot segment. The second candidate can therefore succeed where the first lies
    // outside.
    candidates.push_back((root / assistant_subfolder / given).lexically_normal());
  }
  const fs::path held_root = textual_root(root);
  const fs::path canonical_root = canonical_or_as_held(root);
  WorkspaceLookup lookup;
  for (const fs::path& candidate : candidates) {
    if (!lies_under(candidate, held_root) && !lies_under(candidate, canonical_root)) {
      // The whole lookup is replaced each time, so a text left by an earlier candidate never
      // stands beside this flag.
      lookup = {.outside = true};
      continue;
    }
    std::error_code failure;
    const fs::path resolved = fs::canonical(candidate, failure);
    if (failure) {
      lookup = {.os_error = failure.message()};
    } else if (lies_under(resolved, canonical_root)) {
      return {.found = resolved};
    } else {
      lookup = {.outside = true};
    }
  }
  return lookup;
}

Result<fs::path> resolve_workspace_image_path(const fs::path& root, std::string_view raw) {
  WorkspaceLookup lookup = look_up_in_workspace(root, trim_whitespace(raw));
  // A lookup that found nothing has either the flag or a system text set, as there is at least one
  // candidate.
  if (lookup.found) return std::move(*lookup.found);
  if (lookup.outside) return make_error("Path is outside the workspace");
  return make_error("Cannot resolve path: " + lookup.os_error);
}

std::optional<std::string> path_extension(const fs::path& path) {
  // path::extension is "" for ".name", "." for "name.", ".ext" otherwise.
  const std::string extension = path.extension().string();
  // A non-empty extension starts with its dot, so dropping one character is valid even for
  // "name.", which gives "". For "a.tar.gz" the result is "gz".
  if (extension.empty() || !is_valid_utf8(extension)) return std::nullopt;
  return extension.substr(1);
}

std::string mime_type_for_path(const fs::path& path, MimeFallback fallback) {
  // Full Unicode lower-casing would match no more of these than ASCII's:
  // no other character lower-cases to one of their letters.
  const std::string extension = ascii_lowercase(path_extension(path).value_or(""));
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "gif") return "image/gif";
  if (extension == "svg") return "image/svg+xml";
  // Tested by name although it is also a fallback: with octet_stream as the fallback a png file
  // must still get its own type.
  if (extension == "png") return "image/png";
  return fallback == MimeFallback::image_png ? "image/png" : "application/octet-stream";
}

json::RawValue data_url_reply(std::string_view mime_type, std::string_view bytes) {
  // The type may come from the front end, so it is escaped; base64 never is.
  std::string text = json::to_string("data:" + std::string(mime_type) + ";base64,");
  text.pop_back();  // the closing quote, written again after the bytes
  // Padded base64 takes four characters for each started group of three bytes: 5 bytes need (5 +
  // 2) / 3 * 4 = 8. The last 1 is for the closing quote.
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4 + 1);
  base64_encode_append(text, bytes);
  text.push_back('"');
  return {std::move(text)};
}

std::string safe_download_filename(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its character is written already
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    // "é a.txt" becomes "-_a.txt" here: the first byte of "é" gives "-", its second is skipped and
    // the blank gives "_". The trimming below then leaves "a.txt".
    safe += kept ? c : blank ? '_' : '-';
  }
  const auto first = safe.find_first_not_of("-._");
  // A name such as "..." has nothing left to keep; without this return, substr would be given npos
  // as its start and throw.
  if (first == std::string::npos) return {};
  return safe.substr(first, safe.find_last_not_of("-._") - first + 1);
}

bool is_html_file(const fs::path& path) {
  const std::string extension = ascii_lowercase(path_extension(path).value_or(""));
  return extension == "htm" || extension == "html";
}

namespace {

Error file_too_large(std::string_view read_failure, std::uint64_t size, std::uint64_t limit) {
  return make_error(fmt::format("{}: file is {} bytes; maximum is {} bytes", read_failure, size, limit));
}

// Answers 0 when the size cannot be told; the caller takes the larger of this and the count
// already read, so its message still names a size above the limit.
std::uint64_t current_size(int fd) {
  struct stat st = {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The bytes of the regular file open as `fd`, from its offset to its end,
// `size_at_open` being its size when it was judged.
Result<std::string> read_open_file(int fd, std::uint64_t size_at_open, std::uint64_t limit,
                                   std::string_view read_failure) {
  if (size_at_open > limit) return file_too_large(read_failure, size_at_open, limit);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_at_open));
  char buffer[1 << 16];
  for (;;) {
    // One byte past the limit tells a file that grew above it.
    const std::uint64_t room = limit + 1 - bytes.size();
    // The room is at least 1, since the loop returns as soon as the limit is passed. A result of 0
    // therefore means the end of the file and never an empty request.
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room)));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(fmt::format("{}: {}", read_failure, platform::errno_text(errno)));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit)
      return file_too_large(read_failure, std::max<std::uint64_t>(current_size(fd), bytes.size()), limit);
  }
  // Only a shorter result is refused. A file that grew while it was read, yet stayed within the
  // limit, is returned with the added bytes.
  if (bytes.size() < size_at_open)
    return make_error(fmt::format("{}: file shrank from {} to {} bytes while it was read", read_failure, size_at_open,
                                  bytes.size()));
  return bytes;
}

}  // namespace

Result<std::string> read_workspace_file(const fs::path& root, const fs::path& file, std::string_view read_failure) {
  const auto failed = [&](int error) {
    return make_error(fmt::format("{}: {}", read_failure, platform::errno_text(error)));
  };
  const fs::path canonical_root = canonical_or_as_held(root);
  // The descriptor serves only as the anchor for the open below; O_PATH needs no read permission
  // on the directory itself.
  const platform::UniqueFd root_fd(::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return failed(errno);
  // The file's path is canonical, so it must be made relative to the canonical root: against a
  // root still holding a link, the relative path could begin with "..". O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  const platform::UniqueFd fd = platform::open_beneath(root_fd.get(), file.lexically_relative(canonical_root),
                                                       O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return failed(errno);
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return make_error(fmt::format("{}: not a regular file", read_failure));
  // Comes after the directory test because directories commonly have more than one link and would
  // otherwise get this message instead of their own.
  if (st.st_nlink > 1) return make_error("Path is outside the workspace");
  return read_open_file(fd.get(), static_cast<std::uint64_t>(st.st_size), workspace_read_limit, read_failure);
}

Status save_whole_file(const fs::path& target, std::string_view bytes) {
  // The suffix is joined to the file name, so the temporary lies in the target's directory and the
  // rename stays within one filesystem, where it replaces the target in one step.
  const fs::path temporary = fs::path(target).concat(".tarvik-save-" + Uuid::new_v4().to_string());
  const platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return make_error(platform::errno_text(errno));
  // Each step runs only if those before it succeeded, and the first error is kept in a variable
  // because unlink may change errno. The sync comes before the rename, so that after a crash the
  // target's name does not stand for data that never reached the disk.
  int failure = platform::write_all(fd.get(), bytes);
  if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return make_error(platform::errno_text(failure));
  }
  return ok();
}

}  // namespace tarvik::desktop::local::outputs
