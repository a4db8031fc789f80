/*
 * Creates files and directories that only their owner may use, by making the entry first and then
 * setting its exact mode through an open descriptor. Both creation functions end in
 * harden_permissions, whose path form opens the entry without following a link and hands over to
 * the descriptor form.
 */
#include "transcription/private_artifact.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/uuid.h"

namespace tarvik::transcription {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr int max_temp_directory_attempts = 8;

Error inspect_failure(const fs::path& path, std::string_view kind, int error) {
  return make_error(fmt::format("Failed to inspect private {} {}: {}", kind, path.string(), platform::errno_text(error)));
}

}  // namespace

// The failed step, inspecting or setting, selects the error text; `path` serves only that text,
// since the work is done on `fd`.
Status harden_permissions(int fd, const fs::path& path, mode_t mode, std::string_view kind) {
  const std::optional<platform::ModeFailure> failure = platform::set_mode_through(fd, mode);
  if (!failure) return ok();
  if (failure->step == platform::ModeFailure::Step::inspect) return inspect_failure(path, kind, failure->error);
  return make_error(fmt::format("Failed to set private {} permissions on {}: {}", kind, path.string(),
                                platform::errno_text(failure->error)));
}

Status harden_permissions(const fs::path& path, mode_t mode, std::string_view kind) {
  // The kind also selects how the path is opened: "directory" rejects anything else. For other
  // kinds, O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int flags = kind == "directory" ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
  const UniqueFd fd = platform::open_no_follow(path, flags);
  if (!fd) return inspect_failure(path, kind, errno);
  return harden_permissions(fd.get(), path, mode, kind);
}

Result<UniqueFd> create_private_file(const fs::path& path) {
  UniqueFd fd = platform::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, platform::private_file_mode);
  if (!fd)
    return make_error(fmt::format("Failed to create private file {}: {}", path.string(), platform::errno_text(errno)));
  // The umask can clear bits of the mode given to open (0600 under umask 0200 becomes 0400), so
  // the exact mode is set afterwards.
  TRY(harden_permissions(fd.get(), path, platform::private_file_mode, "file"));
  return fd;
}

Result<fs::path> create_private_temp_directory(std::string_view prefix) {
  return create_private_temp_directory(prefix, [] { return Uuid::new_v4().to_string(); });
}

Result<fs::path> create_private_temp_directory(std::string_view prefix,
                                               const std::function<std::string()>& next_suffix) {
  const fs::path base = platform::system_temp_directory();
  for (int attempt = 0; attempt < max_temp_directory_attempts; ++attempt) {
    const fs::path candidate = base / fmt::format("{}{}", prefix, next_suffix());
    if (::mkdir(candidate.c_str(), 0777) != 0) {
      // Only a taken name is worth another suffix; other errors, such as a missing base directory,
      // end the loop at once.
      if (errno == EEXIST) continue;
      return make_error(fmt::format("Failed to create private temp directory {}: {}", candidate.string(),
                                    platform::errno_text(errno)));
    }
    if (Status hardened = harden_permissions(candidate, platform::private_directory_mode, "directory"); !hardened) {
      std::error_code ignored;
      // Uses its own error code, so a failed removal does not hide the hardening error returned
      // next.
      fs::remove_all(candidate, ignored);
      return hardened.error();
    }
    return candidate;
  }
  return make_error("Failed to create a unique private temp directory.");
}

}  // namespace tarvik::transcription
