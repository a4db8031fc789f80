/*
 * Accepts TCP connections from this machine on a port the system picks, and reads and writes them
 * under time limits. Sockets are non-blocking: waiting is done in a poll that also watches a
 * cancellation token, and the socket call is tried again when it would block. The listener hands
 * out connections, and each object alone owns its descriptor, with -1 for none. Failures carry the
 * caller's texts, some with the system's reason filled in.
 */
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvik::platform {

namespace {

enum class Wait { ready, timed_out, cancelled, failed };

int poll_timeout_ms(Deadline deadline) {
  if (deadline.is_never()) return -1;
  // Rounded up: with 0.4 ms left, rounding down would give 0 and make the wait spin until the
  // deadline.
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
  // The upper bound, about 12 days, keeps the value within an int; a longer wait just polls again,
  // as wait_for checks the deadline itself.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(remaining.count(), 0, 1 << 30));
}

// Waits until `fd` has `events`, the deadline passes or the token fires;
// cancellation wins a tie. errno holds the cause of Wait::failed; when the
// token has no descriptor to wait on, `failed` names why in its "{}".
Result<Wait> wait_for(int fd, short events, Deadline deadline, const CancellationToken& cancel,
                      const std::string& failed) {
  auto cancel_fd = cancel.poll_fd();
  if (!cancel_fd) return make_error(fmt::format(fmt::runtime(failed), cancel_fd.error().message));
  for (;;) {
    if (cancel.is_cancelled()) return Wait::cancelled;
    pollfd fds[2] = {{fd, events, 0}, {*cancel_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, poll_timeout_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    // Checked before the socket, so that cancellation wins when both are ready.
    if (fds[1].revents != 0 || cancel.is_cancelled()) return Wait::cancelled;
    // Any event counts, an error or hang-up too; the socket call that follows reports which. Data
    // that arrives just at the deadline still counts as ready.
    if (fds[0].revents != 0) return Wait::ready;
    if (deadline.expired()) return Wait::timed_out;
  }
}

// The text with the system's reason for errno in its "{}", if it has one.
Error system_failure(const std::string& text) {
  return make_error(fmt::format(fmt::runtime(text), std::strerror(errno)));
}

// The failure a wait that did not end ready stands for.
Error wait_failure(Wait wait, const std::string& failed, const std::string& timed_out, const LoopbackTexts& texts) {
  switch (wait) {
    case Wait::timed_out:
      return make_error(timed_out, ErrorKind::timeout);
    case Wait::cancelled:
      return make_error(texts.cancelled, ErrorKind::cancelled);
    case Wait::ready:
    case Wait::failed:
      break;
  }
  return system_failure(failed);
}

// Accepts bare line feeds as well as CRLF. It needs all the text so far, since the blank line may
// be split between two reads.
bool holds_whole_head(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos || received.find("\n\n") != std::string_view::npos;
}

// Resetting to -1 makes a second call harmless, so close() followed by the destructor closes once.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- connection -------------------------------------------------------------------

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is to keep.
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() { close_fd(fd_); }

Result<std::string> LoopbackConnection::read_once(std::size_t limit, Deadline deadline,
                                                  const CancellationToken& cancel, const LoopbackTexts& texts) {
  std::string buffer(limit, '\0');
  for (;;) {
    if (const Wait wait = TRY(wait_for(fd_, POLLIN, deadline, cancel, texts.read)); wait != Wait::ready)
      return wait_failure(wait, texts.read, texts.read_timed_out, texts);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // For a non-zero `limit`, 0 bytes means that the peer has finished sending, which the caller
    // sees as an empty string.
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    // A socket reported ready may still have nothing to read; that, like a signal, leads back to
    // the wait under the same deadline.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return system_failure(texts.read);
  }
}

// Also returns what has come when the limit is reached or the peer stops sending, so a result need
// not hold a whole head; it may also run past the blank line. The one deadline covers all the
// reads.
Result<std::string> LoopbackConnection::read_head(std::size_t limit, Deadline deadline,
                                                  const CancellationToken& cancel, const LoopbackTexts& texts) {
  std::string received;
  while (received.size() < limit && !holds_whole_head(received)) {
    std::string part = TRY(read_once(limit - received.size(), deadline, cancel, texts));
    if (part.empty()) break;
    received += part;
  }
  return received;
}

Status LoopbackConnection::write_all(std::string_view bytes, std::chrono::milliseconds limit,
                                     const LoopbackTexts& texts) {
  const Deadline deadline = Deadline::after(limit);
  // The write takes no token from the caller, so only `limit`, counted over all the waits
  // together, ends a wait for the peer.
  const CancellationToken never;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return make_error(texts.write);
    auto writable = wait_for(fd_, POLLOUT, deadline, never, texts.write);
    if (!writable || *writable != Wait::ready) return make_error(texts.write);
  }
  return ok();
}

// Tells the peer that no more bytes follow, while this side can still read.
void LoopbackConnection::shut_down_writing() { ::shutdown(fd_, SHUT_WR); }

// ---- listener ---------------------------------------------------------------------

Result<LoopbackListener> LoopbackListener::bind(const LoopbackTexts& texts) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return system_failure(texts.bind);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    // Built before the close, which may overwrite errno.
    Error error = system_failure(texts.bind);
    ::close(fd);
    return error;
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Error error = system_failure(texts.inspect);
    ::close(fd);
    return error;
  }
  return LoopbackListener(fd, ntohs(address.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close_fd(fd_); }

void LoopbackListener::close() { close_fd(fd_); }

Result<LoopbackConnection> LoopbackListener::accept(Deadline deadline, const CancellationToken& cancel,
                                                    const LoopbackTexts& texts) const {
  for (;;) {
    if (const Wait wait = TRY(wait_for(fd_, POLLIN, deadline, cancel, texts.accept)); wait != Wait::ready)
      return wait_failure(wait, texts.accept, texts.accept_timed_out, texts);
    // Linux does not pass the listener's flags on to the new socket, and read_once and write_all
    // count on it being non-blocking.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return LoopbackConnection(fd);
    // The client may be gone before it is accepted; the next one is awaited under the same
    // deadline.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
    return system_failure(texts.accept);
  }
}

}  // namespace tarvik::platform
