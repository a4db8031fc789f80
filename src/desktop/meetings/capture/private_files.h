#pragma once
// The file operations through which every writer of a capture directory makes
// its directories (mode 0700) and files (mode 0600), the atomic writer of the
// pretty-printed JSON artifacts, and the preparation of a new capture
// directory. Failures are short texts naming the path and the system's reason.
//
// A symbolic link at the last component is never followed: files are opened
// with O_NOFOLLOW and directories through an O_DIRECTORY|O_NOFOLLOW
// descriptor, and the mode is read and set through that descriptor, so a link
// planted in a capture directory cannot widen or redirect what is written.
// Links among the ancestors are followed. Descriptors are close-on-exec.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr mode_t private_directory_mode = 0700;
inline constexpr mode_t private_file_mode = 0600;

// Creates the directory and its missing ancestors, each with exactly 0700
// (existing ancestors keep their mode), then brings the directory itself to
// exactly 0700.
// "failed to create directory {}: {}", or a text of harden_permissions.
Status ensure_private_directory(const std::filesystem::path& directory);

// Opens `path` without following a link there and sets its nine permission
// bits to exactly `mode` (set-id and sticky bits cleared) unless they already
// are. `kind` is "file" or "directory" and only names the path in the texts
// "failed to inspect private {kind} permissions {path}: {}" and
// "failed to set private {kind} permissions on {path}: {}".
Status harden_permissions(const std::filesystem::path& path, mode_t mode, std::string_view kind);

// Each makes the parent private first (its text passed on), opens the file
// (created 0600) and hardens it to 0600; a file that cannot be hardened is
// closed and the failure returned, the file staying on disk.
// Write-only, truncating: "failed to create private file {}: {}".
Result<platform::UniqueFd> create_private_file(const std::filesystem::path& path);
// Appending, never truncated: "failed to open private file {} for append: {}".
// The descriptor can also read, so an appender can see whether the file ends
// in a line cut short (see append_line_to).
Result<platform::UniqueFd> open_private_append_file(const std::filesystem::path& path);
// Read and write, never truncated: "failed to open private file {} for read/write: {}".
Result<platform::UniqueFd> open_private_read_write_file(const std::filesystem::path& path);

// Writes `line` and a line feed with one write-all call on a descriptor from
// open_private_append_file. When the file ends in a line cut short (a crash in
// the middle of an append), a line feed goes first so that this line stays
// readable. 0 on success, else the errno of the failed write.
int append_line_to(int append_fd, std::string_view line);

// Replaces `target` in one rename with `pretty_json`: the parent is made
// private, the text goes into "<temporary_stem>.<uuid v4>" beside the target
// (mode 0600, not synced), which is renamed over it. Texts:
// "failed to create temp JSON file {}: {}", "failed to write temp JSON file {}: {}",
// "failed to publish JSON file {}: {}". A failed write or rename leaves the
// temporary file behind.
Status write_pretty_json_text_atomic(const std::filesystem::path& target, std::string_view temporary_stem,
                                     std::string_view pretty_json);

// The record as pretty JSON (two-space indent, no final newline), written as
// write_pretty_json_text_atomic does.
template <class T>
Status write_pretty_json_atomic(const std::filesystem::path& target, std::string_view temporary_stem,
                                const T& record) {
  return write_pretty_json_text_atomic(target, temporary_stem, json::to_string_pretty(record));
}

// Makes `<root>/<capture_id>` with "mic" and "system" (each 0700, in that
// order; the first failure ends it) and returns the capture's paths. Without
// a root the user's own capture root is used (the "meetings/captures" of the
// user data's output directory), never a shared temporary directory.
Result<meetings::MeetingCaptureOutput> prepare_capture_output(const std::optional<std::filesystem::path>& root,
                                                              std::string_view capture_id);

}  // namespace tarvik::desktop::meetings::capture
