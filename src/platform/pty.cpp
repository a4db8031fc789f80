/*
 * Opens a pseudo-terminal, starts a command on it, and moves bytes through its master side without
 * ever blocking inside read() or write(). The pair from open_pty goes to spawn_on_pty, while the
 * reader and the writer each take their own duplicate of the master. Both try the transfer first
 * and, on EAGAIN, sleep in a poll() that also watches the stop token.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace tarvik::platform {

namespace {

winsize to_winsize(TerminalSize size) { return {size.rows, size.cols, size.pixel_width, size.pixel_height}; }

// Reads the present flags first, so that F_SETFD or F_SETFL adds one flag and keeps the others.
Status set_flag(int fd, int get, int set, int flag) {
  const int flags = ::fcntl(fd, get);
  if (flags < 0 || ::fcntl(fd, set, flags | flag) != 0) return make_error(errno_text(errno));
  return ok();
}

Result<UniqueFd> duplicate(const UniqueFd& fd) {
  // The copy gets the lowest free number from 3 up, never a standard stream's. It shares the
  // master's open file description, so O_NONBLOCK set in open_pty holds for it too.
  UniqueFd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!copy) return make_error(errno_text(errno));
  return copy;
}

// Waits until `fd` is ready for `events` or `stop` fires (an error then).
Status wait_ready(int fd, short events, const CancellationToken& stop) {
  for (;;) {
    if (stop.is_cancelled()) return make_error("the terminal was closed");
    const int stop_fd = TRY(stop.poll_fd());
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) return make_error(errno_text(errno));
    // Any event counts, POLLHUP and POLLERR included: the caller's next read or write then reports
    // the cause. If only the stop descriptor woke the poll, the loop goes round to the check at
    // its top.
    if (ready > 0 && fds[0].revents != 0) return ok();
  }
}

}  // namespace

Result<PtyPair> open_pty(TerminalSize size) {
  int master = -1, terminal = -1;
  winsize window = to_winsize(size);
  if (::openpty(&master, &terminal, nullptr, nullptr, &window) != 0) return make_error(errno_text(errno));
  PtyPair pair{UniqueFd(master), UniqueFd(terminal), {}};
  // Children of this program start with every descriptor above 2 closed
  // (process.h), so the moment before close-on-exec is set leaks nothing.
  TRY(set_flag(master, F_GETFD, F_SETFD, FD_CLOEXEC));
  TRY(set_flag(terminal, F_GETFD, F_SETFD, FD_CLOEXEC));
  TRY(set_flag(master, F_GETFL, F_SETFL, O_NONBLOCK));
  char name[128];
  // ptsname_r returns the error number, hence no look at errno.
  if (const int error = ::ptsname_r(master, name, sizeof name)) return make_error(errno_text(error));
  pair.terminal_path = name;
  return pair;
}

Result<Child> spawn_on_pty(Command command, PtyPair& pair) {
  command.controlling_terminal(pair.terminal_path);
  Result<Child> child = command.spawn();
  pair.terminal.reset();
  return child;
}

Result<TerminalSize> terminal_size(int fd) {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0) return make_error(errno_text(errno));
  return TerminalSize{window.ws_row, window.ws_col, window.ws_xpixel, window.ws_ypixel};
}

Status set_terminal_size(int master, TerminalSize size) {
  const winsize window = to_winsize(size);
  // When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
  // group.
  if (::ioctl(master, TIOCSWINSZ, &window) != 0) return make_error(errno_text(errno));
  return ok();
}

Result<PtyReader> PtyReader::open(const UniqueFd& master, CancellationToken stop) {
  return PtyReader(TRY(duplicate(master)), std::move(stop));
}

Result<std::size_t> PtyReader::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return make_error(errno_text(errno));
    // Only when there is nothing to read: a busy terminal costs no poll().
    TRY(wait_ready(fd_.get(), POLLIN, stop_));
  }
}

Result<PtyWriter> PtyWriter::open(const UniqueFd& master, CancellationToken stop) {
  return PtyWriter(TRY(duplicate(master)), std::move(stop));
}

Status PtyWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      // The terminal may take only part: of 10 bytes with 4 taken, the last 6 go round again.
      // After EINTR nothing is removed and the same bytes are retried.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      TRY(wait_ready(fd_.get(), POLLOUT, stop_));
    } else if (n < 0 && errno != EINTR) {
      return make_error(errno_text(errno));
    }
  }
  return ok();
}

}  // namespace tarvik::platform
