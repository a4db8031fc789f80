/*
 * Creates, opens and replaces the files and directories of a capture, giving each its private mode
 * on the way. Both openings for writing and the hardening of an existing path end in the same
 * step, which sets the mode through a descriptor already held, so the object checked is the object
 * changed. File creation first prepares the parent directory, and the atomic JSON writer builds on
 * file creation, then renames the finished temporary over the target. No state is shared between
 * calls; errors travel back as a Status or Result, except that the line appender returns a bare
 * errno.
 */
#include "desktop/meetings/capture/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/uuid.h"
#include "desktop/core/common/paths.h"
#include "desktop/meetings/capture/layout.h"
#include "json/format.h"

namespace tarvik::desktop::meetings::capture {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// The common last step, on a descriptor opened without following a link.
Status harden_descriptor(int fd, const fs::path& path, mode_t mode, std::string_view kind) {
  const std::optional<platform::ModeFailure> failure = platform::set_mode_through(fd, mode);
  if (!failure) return ok();
  const std::string reason = platform::errno_text(failure->error);
  if (failure->step == platform::ModeFailure::Step::inspect)
    return make_error(fmt::format("failed to inspect private {} permissions {}: {}", kind, path.string(), reason));
  return make_error(fmt::format("failed to set private {} permissions on {}: {}", kind, path.string(), reason));
}

Result<UniqueFd> open_private(const fs::path& path, int flags, std::string_view open_failure) {
  // A bare name such as "a.json" has no parent path, so this step is skipped rather than run on an
  // empty path.
  if (path.has_parent_path()) TRY(ensure_private_directory(path.parent_path()));
  UniqueFd fd = platform::open_no_follow(path, flags | O_CREAT, private_file_mode);
  if (!fd) return make_error(fmt::vformat(open_failure, fmt::make_format_args(path.string(), platform::errno_text(errno))));
  // The mode passed to open counts only for a file it creates, and the umask can narrow it; a file
  // that already existed with 0644 gets its 0600 here.
  TRY(harden_descriptor(fd.get(), path, private_file_mode, "file"));
  return fd;
}

}  // namespace

Status ensure_private_directory(const fs::path& directory) {
  if (const int error = platform::make_directories(directory, private_directory_mode))
    return make_error(
        fmt::format("failed to create directory {}: {}", directory.string(), platform::errno_text(error)));
  return harden_permissions(directory, private_directory_mode, "directory");
}

Status harden_permissions(const fs::path& path, mode_t mode, std::string_view kind) {
  // O_DIRECTORY makes the open fail on anything but a directory. For files, O_NONBLOCK keeps a
  // FIFO without a writer from blocking the open, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const int flags = kind == "directory" ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd = platform::open_no_follow(path, flags);
  if (!fd)
    return make_error(fmt::format("failed to inspect private {} permissions {}: {}", kind, path.string(),
                                  platform::errno_text(errno)));
  return harden_descriptor(fd.get(), path, mode, kind);
}

Result<UniqueFd> create_private_file(const fs::path& path) {
  return open_private(path, O_WRONLY | O_TRUNC, "failed to create private file {}: {}");
}

Result<UniqueFd> open_private_append_file(const fs::path& path) {
  return open_private(path, O_RDWR | O_APPEND, "failed to open private file {} for append: {}");
}

Result<UniqueFd> open_private_read_write_file(const fs::path& path) {
  return open_private(path, O_RDWR, "failed to open private file {} for read/write: {}");
}

int append_line_to(int append_fd, std::string_view line) {
  std::string record;
  record.reserve(line.size() + 2);
  struct stat st = {};
  char last = '\n';
  // An empty file or a failed read leaves `last` at its line feed, so nothing is put in front. A
  // file of 6 bytes ending in "1" is read at offset 5, and the record becomes line feed, line,
  // line feed: the two extra bytes reserved above.
  if (::fstat(append_fd, &st) == 0 && st.st_size > 0 && ::pread(append_fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n')
    record += '\n';
  record.append(line);
  record += '\n';
  return platform::write_all(append_fd, record);
}

Status write_pretty_json_text_atomic(const fs::path& target, std::string_view temporary_stem,
                                     std::string_view pretty_json) {
  if (target.has_parent_path()) TRY(ensure_private_directory(target.parent_path()));
  // The temporary stays in the target's directory because rename cannot cross file systems; the
  // fresh UUID keeps concurrent writers off each other's temporary.
  const fs::path temporary =
      fs::path(target).replace_filename(fmt::format("{}.{}", temporary_stem, Uuid::new_v4().to_string()));
  Result<UniqueFd> file = create_private_file(temporary);
  if (!file)
    return make_error(fmt::format("failed to create temp JSON file {}: {}", temporary.string(), file.error().message));
  int error = platform::write_all(file->get(), pretty_json);
  // Closed by hand before the rename, since close can report a late write error that the
  // destructor could not return. release() gives up ownership first, so the descriptor is not
  // closed twice.
  if (error == 0 && ::close(file->release()) != 0 && errno != EINTR) error = errno;
  if (error != 0)
    return make_error(fmt::format("failed to write temp JSON file {}: {}", temporary.string(), platform::errno_text(error)));
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return make_error(fmt::format("failed to publish JSON file {}: {}", target.string(), platform::errno_text(errno)));
  return ok();
}

Result<meetings::MeetingCaptureOutput> prepare_capture_output(const std::optional<fs::path>& root,
                                                              std::string_view capture_id) {
  // The id names one directory directly under the root, nothing else.
  if (capture_id.empty() || capture_id == "." || capture_id == ".." || capture_id.find('/') != std::string_view::npos)
    return make_error(fmt::format("invalid meeting capture id {}", json::quote_for_message(capture_id)));
  const fs::path capture_root = root ? *root : paths::meeting_captures_dir(paths::output_dir(paths::user_data_dir()));
  // Joining an id with a leading slash would discard the root, and ".." would climb out of it, so
  // this line relies on the check above.
  const fs::path directory = capture_root / capture_id;
  TRY(ensure_private_directory(directory));
  TRY(ensure_private_directory(directory / microphone_chunk_directory));
  TRY(ensure_private_directory(directory / system_audio_chunk_directory));
  return capture_output_for_directory(directory);
}

}  // namespace tarvik::desktop::meetings::capture
