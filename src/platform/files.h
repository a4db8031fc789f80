#pragma once
// Files as the desktop client keeps them: whole-file reads and writes, atomic
// replacement, private files and directories, JSON Lines stores, temporary
// directories and advisory locks. Every failure names the path and the
// operating system's reason.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/json.h"
#include "platform/cancellation.h"

namespace tarvik::platform {

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int error);

// Writes all of `data` to `fd`, resuming after interruptions and short
// writes; 0, or the errno of the write that failed.
int write_all(int fd, std::string_view data);

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// How long a blocking call may wait: until `timeout` passes or `token` fires,
// whichever comes first; without either it waits as long as it takes.
struct WaitLimits {
  std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt;
  std::optional<CancellationToken> token = std::nullopt;
};

inline constexpr mode_t private_file_mode = 0600;
inline constexpr mode_t private_directory_mode = 0700;

Result<std::string> read_file(const std::filesystem::path& file);

// Truncates or creates `file` in place; `mode` applies (less the umask) only
// when the file is created. Readers may see it half-written: prefer
// write_file_atomic for anything that is read back.
Status write_file(const std::filesystem::path& file, std::string_view contents, mode_t mode = 0644);

// Replaces `file` as a whole: writes a temporary of a unique name,
// "<file>.tmp.XXXXXX", next to it with exactly `mode`, syncs it, renames it
// over `file` and syncs the directory. On failure `file` keeps its old
// content and the temporary is removed. Writers at the same time each
// publish a whole file, the last rename winning: a read-modify-write holds a
// FileLock from its read to its write.
Status write_file_atomic(const std::filesystem::path& file, std::string_view contents, mode_t mode = 0644);

// An atomic write readable by the owner only (0600).
Status write_private_file(const std::filesystem::path& file, std::string_view contents);

// ---- Private files that never follow a link at their last component ----

// Opens `path` with O_CLOEXEC and O_NOFOLLOW added to `flags`, retrying when
// interrupted; empty, with errno set, on failure (ELOOP for a link).
UniqueFd open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Opens `relative` beneath the directory open as `dir_fd` without following
// a symbolic link at any component, so a link swapped in on the way cannot
// lead elsewhere: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where
// the kernel offers it, else open_beneath_by_components. O_CLOEXEC is added
// to `flags`. Empty, with errno set, on failure (ELOOP at a link, EXDEV for
// a ".." leading out).
UniqueFd open_beneath(int dir_fd, const std::filesystem::path& relative, int flags);

// The same with one openat per component, each with O_NOFOLLOW; ".." and
// an absolute path are refused with EXDEV.
UniqueFd open_beneath_by_components(int dir_fd, const std::filesystem::path& relative, int flags);

// Which step of set_mode_through failed, and its errno.
struct ModeFailure {
  enum class Step { inspect, set } step;
  int error;
};

// Sets the nine permission bits of the file open as `fd` to exactly `mode`
// (set-id and sticky bits cleared) unless they already are. Working through
// the descriptor, a link swapped in after the open cannot redirect it.
std::optional<ModeFailure> set_mode_through(int fd, mode_t mode);

// Creates `dir` and every missing parent, each with exactly `mode` whatever
// the umask, so no level is ever open wider, even for a moment; an existing
// directory (or a link to one) is left as it is. 0, or the errno of the
// level that failed (ENOTDIR for something else in the way).
int make_directories(const std::filesystem::path& dir, mode_t mode);

enum class ExistingDirectory { keep_mode, tighten_mode };

// Creates `dir` and its missing parents with mode 0700. An existing directory
// keeps its mode unless `existing` asks to drop its group and other bits.
Status create_private_directory(const std::filesystem::path& dir,
                                ExistingDirectory existing = ExistingDirectory::keep_mode);

// The absolute path without ".", ".." or symbolic links; fails when any part
// of it does not exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// ---- JSON Lines: one compact JSON record per line ----

// A line that could not be read: its 1-based number and the reader's text.
// The line itself is left out, because stores may hold private data.
struct BadLine {
  std::size_t line_number = 0;
  std::string error;

  bool operator==(const BadLine&) const = default;
};

template <class T>
struct JsonLines {
  std::vector<T> records;
  std::vector<BadLine> bad_lines;
};

// Calls `accept` with every line of `file` that is not blank (without its line
// feed) and returns the lines it rejected. A missing file has no lines.
Result<std::vector<BadLine>> read_lines(const std::filesystem::path& file,
                                        const std::function<Status(std::string_view line)>& accept);

// Appends `line` and a line feed with a single write to `file` opened for
// appending (created with `mode`), so concurrent appenders never interleave
// within a line. When the file ends in a line cut short by a crash, a line
// feed is put first so the new line stays readable.
Status append_line(const std::filesystem::path& file, std::string_view line, mode_t mode = private_file_mode);

// Every record that reads as T, and the lines that do not.
template <class T>
Result<JsonLines<T>> read_json_lines(const std::filesystem::path& file) {
  JsonLines<T> out;
  out.bad_lines = TRY(read_lines(file, [&](std::string_view line) -> Status {
    Result<T> record = json::from_text<T>(line);
    if (!record) return std::move(record).error();
    out.records.push_back(std::move(record).value());
    return ok();
  }));
  return out;
}

template <class T>
Status append_json_line(const std::filesystem::path& file, const T& record, mode_t mode = private_file_mode) {
  return append_line(file, json::to_string(record), mode);
}

// Replaces the whole store atomically (see write_file_atomic).
template <class T>
Status rewrite_json_lines(const std::filesystem::path& file, const std::vector<T>& records,
                          mode_t mode = private_file_mode) {
  std::string text;
  for (const T& record : records) {
    text += json::to_string(record);
    text += '\n';
  }
  return write_file_atomic(file, text, mode);
}

// ---- Temporary directories ----

// $TMPDIR, or /tmp when that is unset or empty.
std::filesystem::path system_temp_directory();

// A fresh directory (mode 0700) under $TMPDIR, or /tmp when that is unset or
// empty; removed with everything in it when dropped.
class TempDir {
 public:
  // `prefix` starts the directory's name; it must not contain '/'.
  static Result<TempDir> create(std::string_view prefix = "tarvik-");

  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

// ---- Advisory locks ----

enum class LockKind { shared, exclusive };

// An flock() lock on a file (created with mode 0600 when missing), held until
// dropped. Locks belong to the open descriptor: two FileLocks on one file
// contend even within one process.
class FileLock {
 public:
  // Waits for the lock within `limits`; fails when the time passes or the
  // token fires first.
  static Result<FileLock> lock(const std::filesystem::path& file, LockKind kind, const WaitLimits& limits = {});
  // nullopt when a conflicting lock is held elsewhere.
  static Result<std::optional<FileLock>> try_lock(const std::filesystem::path& file, LockKind kind);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;  // closing it releases the lock
};

// The exclusive lock on "<store>.lock" beside `store`: every read-modify-write
// of a store that two processes may change holds it from its read to its
// write, and reads the store again once it has it.
Result<FileLock> lock_beside(const std::filesystem::path& store, const WaitLimits& limits = {});

}  // namespace tarvik::platform
