/*
 * Wraps POSIX file calls so that failures come back as values: helpers such as write_all return 0
 * or an errno, and path_error turns that into a message with the action and the path. Descriptors
 * travel in UniqueFd, so an early return closes them. An atomic write goes through a temporary, a
 * sync, a rename and a directory sync, in that order. JSON Lines stores are read whole and split
 * in memory, and appended to with one buffer per record. A FileLock lasts as long as the
 * descriptor it owns.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/env.h"

namespace tarvik::platform {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::generic_category().message(error); }

// The kernel may take fewer bytes than it is offered, so each pass drops what was written: when 4
// of 10 bytes went out, the next call offers the last 6. Empty data returns 0 without a system
// call.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

Error path_error(std::string_view action, const fs::path& path, int error) {
  return make_error(fmt::format("failed to {} {}: {}", action, path.string(), errno_text(error)));
}

// `action` completes the text "failed to {action} {path}". `mode` counts only when `flags` holds
// O_CREAT, which is why read_file can pass 0.
Result<UniqueFd> open_file(const fs::path& path, int flags, mode_t mode, std::string_view action) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return path_error(action, path, errno);
  return UniqueFd(fd);
}


// Reads until end of file rather than up to a size taken beforehand, so a file that grows
// meanwhile is not cut at its old length. A failure drops what was gathered so far.
Result<std::string> read_all(int fd, const fs::path& path) {
  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error("read", path, errno);
    }
    if (n == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

// Makes a rename inside `dir` durable.
int sync_directory(const fs::path& dir) {
  // The parent path of a bare name such as "store.json" is empty, which open() would reject; it
  // stands for the current directory.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Some file systems cannot sync a directory at all; that is not a failure.
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

// Writes, syncs and closes the temporary; 0 or the failing errno.
int fill_temporary(UniqueFd fd, std::string_view contents, mode_t mode) {
  // The umask must not loosen or narrow a mode the caller chose on purpose.
  if (::fchmod(fd.get(), mode) != 0) return errno;
  if (const int error = write_all(fd.get(), contents)) return error;
  if (::fsync(fd.get()) != 0) return errno;
  // release() comes first so that the destructor does not close the same number again, which
  // another thread may have been given by then. The result counts because some file systems report
  // a failed write only at close.
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

// One level of make_directories; 0 or the errno.
int make_level(const fs::path& dir, mode_t mode) {
  // mkdir() takes the umask off `mode`, and chmod() puts back what it took: 0700 under a umask of
  // 0277 would otherwise stay 0500. The directory starts narrower than asked, not wider.
  if (::mkdir(dir.c_str(), mode) == 0) return ::chmod(dir.c_str(), mode) == 0 ? 0 : errno;
  // Kept aside because the stat() below may overwrite errno.
  const int error = errno;
  struct stat st = {};
  // EEXIST says only that the name is taken, perhaps by another process a moment ago. stat()
  // follows links, so a link to a directory passes, while a dangling link makes stat() fail and
  // reports EEXIST.
  if (error == EEXIST && ::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return error;
}

// The descriptor for an flock() lock on `file`.
Result<UniqueFd> open_lock_file(const fs::path& file) {
  return open_file(file, O_RDWR | O_CREAT, private_file_mode, "open lock file");
}

// true when locked, false when a conflicting lock is held elsewhere.
Result<bool> try_flock(int fd, LockKind kind, const fs::path& file) {
  // With LOCK_NB a conflict is reported at once instead of blocking, which lets FileLock::lock
  // check its time-out and token between attempts.
  const int operation = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return path_error("lock", file, errno);
  }
}

long long whole_milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// ---- UniqueFd ----

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone anyway.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---- Whole files ----

Result<std::string> read_file(const fs::path& file) {
  UniqueFd fd = TRY(open_file(file, O_RDONLY, 0, "read"));
  return read_all(fd.get(), file);
}

Status write_file(const fs::path& file, std::string_view contents, mode_t mode) {
  UniqueFd fd = TRY(open_file(file, O_WRONLY | O_CREAT | O_TRUNC, mode, "write"));
  if (const int error = write_all(fd.get(), contents)) return path_error("write", file, error);
  if (::close(fd.release()) != 0 && errno != EINTR) return path_error("write", file, errno);
  return ok();
}

Status write_file_atomic(const fs::path& file, std::string_view contents, mode_t mode) {
  // A name of its own per write, made afresh with O_EXCL: two writers (two
  // processes, say) never share or remove each other's temporary.
  std::string temporary = file.string() + ".tmp.XXXXXX";
  // mkostemp() writes the chosen letters over the X's in `temporary` itself, so the string then
  // names the real file for rename() and unlink(). The name extends that of `file`, which keeps
  // both in one directory, since rename() cannot cross file systems.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return path_error("write", file, errno);

  int error = fill_temporary(UniqueFd(fd), contents, mode);
  // Renamed only once the contents are synced: the other way round, a crash could leave `file`
  // empty or partly written.
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return path_error("write", file, error);
  }
  if (const int sync_error = sync_directory(file.parent_path()))
    return path_error("sync the directory of", file, sync_error);
  return ok();
}

Status write_private_file(const fs::path& file, std::string_view contents) {
  return write_file_atomic(file, contents, private_file_mode);
}

// ---- Private directories ----

UniqueFd open_no_follow(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

UniqueFd open_beneath(int dir_fd, const fs::path& relative, int flags) {
  // Zeroed because openat2 rejects a call whose unused fields, such as a mode without O_CREAT, are
  // not zero.
  struct open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  // Older kernels lack the call; some sandboxes refuse it with EPERM.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return open_beneath_by_components(dir_fd, relative, flags);
  return UniqueFd(static_cast<int>(fd));
}

// Walks down one directory at a time, each opened relative to the one before, so no step resolves
// more than a single name. "a/./b/" becomes the parts "a" and "b": "." and the empty part after a
// trailing slash are dropped.
UniqueFd open_beneath_by_components(int dir_fd, const fs::path& relative, int flags) {
  if (relative.is_absolute()) {
    errno = EXDEV;
    return {};
  }
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EXDEV;
      return {};
    }
    parts.push_back(part.string());
  }
  const auto open_at = [](int at, const char* name, int how) {
    int fd;
    do fd = ::openat(at, name, how | O_CLOEXEC | O_NOFOLLOW);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
  };
  // An empty path or "." means the starting directory itself, opened afresh with the caller's
  // flags.
  if (parts.empty()) return open_at(dir_fd, ".", flags);
  UniqueFd directory;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_PATH asks for no read permission on the directories in between; only the last part is
    // opened with the caller's flags. `dir_fd` is used for the first part and stays the caller's
    // to close.
    UniqueFd next = open_at(directory ? directory.get() : dir_fd, parts[i].c_str(), O_PATH | O_DIRECTORY);
    if (!next) return {};
    // With O_PATH and O_NOFOLLOW a link itself would open: it must be a directory.
    struct stat st = {};
    if (::fstat(next.get(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) {
      errno = ELOOP;
      return {};
    }
    // Closes the parent, which is no longer needed now that its child is open.
    directory = std::move(next);
  }
  return open_at(directory ? directory.get() : dir_fd, parts.back().c_str(), flags);
}

std::optional<ModeFailure> set_mode_through(int fd, mode_t mode) {
  constexpr mode_t permission_bits = 0777;
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return ModeFailure{ModeFailure::Step::inspect, errno};
  // Only the nine permission bits are compared: 0644 with 0600 asked for is changed, while 2755
  // with 0755 asked for counts as equal and is left alone.
  if ((st.st_mode & permission_bits) == (mode & permission_bits)) return std::nullopt;
  if (::fchmod(fd, mode & permission_bits) != 0) return ModeFailure{ModeFailure::Step::set, errno};
  return std::nullopt;
}

Status create_private_directory(const fs::path& dir, ExistingDirectory existing) {
  if (dir.empty()) return make_error("failed to create directory: empty path");
  struct stat st = {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The mask only takes bits away: 0755 becomes 0700 and 0550 becomes 0500, so an owner bit that
    // was missing stays missing.
    if (existing == ExistingDirectory::tighten_mode && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
      return path_error("restrict", dir, errno);
    return ok();
  }
  // Also reached when `dir` exists but is no directory; make_level then answers ENOTDIR.
  if (const int error = make_directories(dir, private_directory_mode))
    return path_error("create directory", dir, error);
  return ok();
}

// Grows `prefix` from the top so that each parent exists before its child: "/a/b/" tries "/a",
// then "/a/b", skipping the root and the empty part after the last slash. Levels made before a
// failure remain.
int make_directories(const fs::path& dir, mode_t mode) {
  fs::path prefix;
  for (const fs::path& part : dir) {
    prefix /= part;
    if (part == prefix.root_path() || part.empty()) continue;
    if (const int error = make_level(prefix, mode)) return error;
  }
  return 0;
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return make_error(fmt::format("failed to resolve {}: {}", path.string(), ec.message()));
  return resolved;
}

// ---- JSON Lines ----

Result<std::vector<BadLine>> read_lines(const fs::path& file,
                                        const std::function<Status(std::string_view line)>& accept) {
  // Opened directly rather than through open_file, because errno is needed to tell a missing file
  // from one that cannot be read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::vector<BadLine>{};
  if (!fd) return path_error("read", file, errno);
  const std::string text = TRY(read_all(fd.get(), file));

  std::vector<BadLine> bad;
  std::string_view rest = text;
  // Blank lines are skipped but still counted, so numbers match the file: in "x\n\ny" the line "y"
  // is number 3.
  for (std::size_t number = 1; !rest.empty(); ++number) {
    // Without a further line feed find() gives npos, and min() makes the rest of the text the last
    // line.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // A rejected line does not stop the reading. The view given to `accept` points into `text`, so
    // it must be copied if it is to outlive read_lines.
    if (Status accepted = accept(line); !accepted) bad.push_back({number, std::move(accepted).error().message});
  }
  return bad;
}

Status append_line(const fs::path& file, std::string_view line, mode_t mode) {
  if (line.find('\n') != std::string_view::npos)
    return make_error(fmt::format("failed to append to {}: the line contains a line feed", file.string()));
  // O_RDWR, not O_WRONLY, because the last byte is read back below.
  UniqueFd fd = TRY(open_file(file, O_RDWR | O_APPEND | O_CREAT, mode, "append to"));

  std::string record;
  // Starting as a line feed, it adds no separator when the file is empty or its last byte cannot
  // be read. A file ending in "{\"a\"" gets "\n", the new line and "\n".
  char last = '\n';
  struct stat st = {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
    record += '\n';
  record.append(line);
  record += '\n';
  if (const int error = write_all(fd.get(), record)) return path_error("append to", file, error);
  return ok();
}

// ---- Temporary directories ----

fs::path system_temp_directory() {
  const std::optional<std::string> configured = env_raw("TMPDIR");
  return configured && !configured->empty() ? fs::path(*configured) : fs::path("/tmp");
}

Result<TempDir> TempDir::create(std::string_view prefix) {
  // A '/' would move the directory elsewhere, and a NUL would end the C string early, before the
  // X's that mkdtemp() needs.
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos)
    return make_error(fmt::format("invalid temporary directory prefix `{}`", prefix));
  const fs::path base = system_temp_directory();
  std::string name = (base / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return path_error("create a temporary directory in", base, errno);
  return TempDir(fs::path(std::move(name)));
}

// Deletes the directory held so far, then leaves `other` with an empty path, which remove() takes
// as nothing to delete; otherwise both objects would delete the same tree.
TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;  // nothing useful can be done about a failure while dropping
  fs::remove_all(path_, ec);
  path_.clear();
}

// ---- Advisory locks ----

Result<std::optional<FileLock>> FileLock::try_lock(const fs::path& file, LockKind kind) {
  UniqueFd fd = TRY(open_lock_file(file));
  // When the lock is taken, returning closes the descriptor, so nothing stays open.
  if (!TRY(try_flock(fd.get(), kind, file))) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(file, std::move(fd)));
}

// Tries first and checks the limits afterwards, so a free lock is obtained even with a zero
// time-out or a token that has already fired. All attempts use the one descriptor opened here.
Result<FileLock> FileLock::lock(const fs::path& file, LockKind kind, const WaitLimits& limits) {
  UniqueFd fd = TRY(open_lock_file(file));
  const auto start = std::chrono::steady_clock::now();
  // flock() cannot time out or be interrupted safely, so the lock is retried
  // with short sleeps that a firing token cuts short.
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    if (TRY(try_flock(fd.get(), kind, file))) return FileLock(file, std::move(fd));
    if (limits.token && limits.token->is_cancelled())
      return make_error(fmt::format("cancelled while waiting for the lock on {}", file.string()));
    auto step = pause;
    if (limits.timeout) {
      const auto left = *limits.timeout - (std::chrono::steady_clock::now() - start);
      if (left <= left.zero())
        return make_error(fmt::format("timed out after {} ms waiting for the lock on {}",
                                      whole_milliseconds(*limits.timeout), file.string()));
      // Pauses run 1, 2, 4, 8, then 10 ms, cut to the time left: with a time-out of 5 ms the third
      // is about 2 ms instead of 4, and one last attempt follows it.
      step = std::min(step, left);
    }
    if (limits.token)
      limits.token->wait_for(step);
    else
      std::this_thread::sleep_for(step);
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, std::chrono::milliseconds(10));
  }
}

Result<FileLock> lock_beside(const fs::path& store, const WaitLimits& limits) {
  // The lock needs a file of its own: write_file_atomic puts a new file in the store's place, so a
  // lock on the store itself would stay with the old one. += extends the name, "a/s" to
  // "a/s.lock", where /= would go a level down.
  fs::path lock_file = store;
  lock_file += ".lock";
  return FileLock::lock(lock_file, LockKind::exclusive, limits);
}

}  // namespace tarvik::platform
