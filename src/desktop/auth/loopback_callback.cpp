#include "desktop/auth/loopback_callback.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/url.h"

namespace tarvik::desktop::auth {

namespace {

using platform::CancellationToken;
using platform::Deadline;

// How long the browser may take to accept the page once it is sent.
constexpr std::chrono::milliseconds page_write_limit{5000};

enum class Wait { ready, timed_out, cancelled, failed };

// Gives poll its timeout: -1 waits without limit. Rounding up matters, since 0.4 ms left must
// become 1 and not 0, which would make wait_for spin until the deadline. The cap of 1 << 30 ms,
// about 12 days, keeps the value inside an int; a longer deadline is simply polled again.
int poll_timeout_ms(Deadline deadline) {
  if (deadline.is_never()) return -1;
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), 1 << 30));
}

// Waits until `fd` has `events`, the deadline passes or the token fires;
// cancellation wins a tie. errno holds the cause of a failure.
Wait wait_for(int fd, short events, Deadline deadline, const CancellationToken& cancel) {
  for (;;) {
    if (cancel.is_cancelled()) return Wait::cancelled;
    // The second entry wakes the poll when the token fires; without it a cancel would go unnoticed
    // until the socket stirred or the timeout ran out.
    pollfd fds[2] = {{fd, events, 0}, {cancel.poll_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, poll_timeout_ms(deadline));
    if (ready < 0) {
      // A signal cut the wait short. The next round works out the timeout from the deadline again,
      // so interruptions do not lengthen the wait.
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    if (fds[1].revents != 0 || cancel.is_cancelled()) return Wait::cancelled;
    // A hang-up or socket error also sets revents and counts as ready; the caller's next socket
    // call then finds out what happened. Looking here before the deadline lets input that arrives
    // at the last moment still count.
    if (fds[0].revents != 0) return Wait::ready;
    if (deadline.expired()) return Wait::timed_out;
  }
}

Error failure_with_errno(std::string_view text) {
  return make_error(fmt::format("{}: {}", text, std::strerror(errno)));
}

// A blank line ends the head, with CRLF or bare LF line ends. A body is not waited for.
bool holds_whole_head(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos || received.find("\n\n") != std::string_view::npos;
}

// Resetting to -1 makes a second call, or one on a moved-from owner, close nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string_view request_line(std::string_view request) {
  // Without a newline find gives npos, and the whole text is taken as the line.
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The target of "METHOD TARGET VERSION" as a URL on the loopback origin.
std::optional<platform::Url> request_target(std::string_view line) {
  const auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(first_space + 1);
  target = target.substr(0, target.find(' '));
  if (target.empty() || target.front() != '/') return std::nullopt;
  auto url = platform::Url::parse("http://127.0.0.1" + std::string(target));
  if (!url) return std::nullopt;
  return std::move(*url);
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The first of several equal names wins: "state=a&state=b" gives "a". The pointer leads into
// `pairs`, which must outlive it.
const std::string* first_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs)
    if (name == key) return &value;
  return nullptr;
}

// `failure` goes to the caller of the sign-in, `page_message` to the browser; a refusal carries no
// code.
CallbackVerdict refuse(std::string failure, std::string page_message) {
  return {std::nullopt, make_error(std::move(failure)), CallbackPage::failed(std::move(page_message))};
}

CallbackVerdict unreadable(std::string failure) {
  return refuse(std::move(failure), "The desktop sign-in callback could not be read.");
}

}  // namespace

// ---- connection ---------------------------------------------------------------

CallbackConnection::CallbackConnection(CallbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CallbackConnection& CallbackConnection::operator=(CallbackConnection&& other) noexcept {
  // Without this check a self-assignment would close the very descriptor it is meant to keep.
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

CallbackConnection::~CallbackConnection() { close_fd(fd_); }

// Returns what has arrived once the head is whole, the limit is reached or the peer stops sending,
// so the text may be a partial head. An empty result means the peer closed without sending
// anything, which await_desktop_auth_callback relies on.
Result<std::string> CallbackConnection::read_request(Deadline deadline, const CancellationToken& cancel) {
  std::string received;
  char buffer[callback_read_limit];
  while (received.size() < callback_read_limit && !holds_whole_head(received)) {
    switch (wait_for(fd_, POLLIN, deadline, cancel)) {
      case Wait::ready:
        break;
      case Wait::timed_out:
        return make_error("timed out reading Google sign-in callback");
      case Wait::cancelled:
        return make_error(std::string(cancelled_sign_in_text));
      case Wait::failed:
        return failure_with_errno("failed to read Google sign-in callback");
    }
    // Asking only for the room that is left keeps `received` within the limit and the buffer.
    const ssize_t n = ::recv(fd_, buffer, callback_read_limit - received.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      // Readiness is only a hint; when nothing can be read after all, the loop goes back to
      // waiting.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return failure_with_errno("failed to read Google sign-in callback");
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

Status CallbackConnection::write_page(const CallbackPage& page) {
  const std::string response = callback_response(page);
  // One limit for the whole page, not for each send, so a browser that reads slowly cannot stretch
  // it.
  const Deadline deadline = Deadline::after(page_write_limit);
  // Nothing cancels this token, so a sign-in cancelled by now still gets its page delivered.
  const CancellationToken never;
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL turns a browser that has gone away into an error return; a SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd_, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // Only a full send buffer is waited out. Another error, or a wait that does not end in ready,
    // gives up on the page.
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || wait_for(fd_, POLLOUT, deadline, never) != Wait::ready)
      return make_error("failed to write Google sign-in callback response");
  }
  ::shutdown(fd_, SHUT_WR);
  return ok();
}

// ---- listener -------------------------------------------------------------------

Result<CallbackListener> CallbackListener::bind_loopback() {
  const auto fail = [] { return failure_with_errno("failed to bind Google sign-in callback listener"); };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one, in network
  // byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The error is built before the close, which could overwrite errno.
    Error error = fail();
    ::close(fd);
    return error;
  }
  return CallbackListener(fd, ntohs(address.sin_port));
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

CallbackListener::~CallbackListener() { close_fd(fd_); }

std::string CallbackListener::redirect_uri() const {
  return fmt::format("http://127.0.0.1:{}{}", port_, callback_path);
}

Result<CallbackConnection> CallbackListener::accept(Deadline deadline, const CancellationToken& cancel) const {
  for (;;) {
    switch (wait_for(fd_, POLLIN, deadline, cancel)) {
      case Wait::ready:
        break;
      case Wait::timed_out:
        return make_error("timed out waiting for Google sign-in callback");
      case Wait::cancelled:
        return make_error(std::string(cancelled_sign_in_text));
      case Wait::failed:
        return failure_with_errno("failed to accept Google sign-in callback");
    }
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again; the read and write loops depend on it.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return CallbackConnection(fd);
    // A connection the client dropped before it was taken leaves nothing to accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
    return failure_with_errno("failed to accept Google sign-in callback");
  }
}

// ---- verdict --------------------------------------------------------------------

CallbackVerdict judge_callback_request(std::string_view request, std::string_view expected_state) {
  if (!is_valid_utf8(request)) return unreadable("Google sign-in callback was not valid UTF-8");
  if (request.empty()) return unreadable("Google sign-in callback request was empty");
  const auto target = request_target(request_line(request));
  if (!target) return unreadable("invalid Google sign-in callback request");
  if (target->path() != callback_path)
    return refuse("Google sign-in callback path did not match",
                  "The callback path did not match the desktop sign-in request.");
  auto pairs = platform::parse_query(target->query().value_or(""), platform::QueryEncoding::form);
  if (!pairs) return unreadable("invalid Google sign-in callback request");
  // The state is checked before `error` and `code` are looked at, so a request that does not
  // belong to this sign-in can supply neither a message nor a code. A missing state is refused
  // like a wrong one.
  const std::string* state = first_value(*pairs, "state");
  if (state == nullptr || !constant_time_equal(*state, expected_state))
    return refuse("Google sign-in callback state did not match",
                  "The callback state did not match the desktop sign-in request.");
  // An error wins over a code sent along with it. "error=access_denied" alone fails with "Google
  // sign-in was rejected: access_denied" and a general page text; a description replaces both.
  if (const std::string* error = first_value(*pairs, "error")) {
    const std::string* description = first_value(*pairs, "error_description");
    return refuse(fmt::format("Google sign-in was rejected: {}", description ? *description : *error),
                  description ? *description : "The auth service rejected the desktop sign-in callback.");
  }
  const std::string* code = first_value(*pairs, "code");
  if (code == nullptr || code->empty())
    return refuse("Google sign-in callback did not include a code", "The callback did not include a sign-in code.");
  return {*code, std::nullopt, CallbackPage::complete()};
}

Result<std::string> await_desktop_auth_callback(const CallbackListener& listener, std::string_view expected_state,
                                                Deadline deadline, const CancellationToken& cancel) {
  // Browsers open connections ahead of use and may close one unused; such a
  // connection carries no request and is not the callback.
  CallbackConnection connection = TRY(listener.accept(deadline, cancel));
  std::string request = TRY(connection.read_request(deadline, cancel));
  while (request.empty()) {
    // The assignment closes the unused connection. The deadline stays the same one, so empty
    // connections do not extend the wait; the first connection that brings any bytes decides the
    // outcome.
    connection = TRY(listener.accept(deadline, cancel));
    request = TRY(connection.read_request(deadline, cancel));
  }
  CallbackVerdict verdict = judge_callback_request(request, expected_state);
  // The page is sent for refusals too, before the result is returned, so the browser is told
  // either way.
  const Status answered = connection.write_page(verdict.page);
  // The reason the sign-in failed matters more than a browser that left.
  if (verdict.failure) return std::move(*verdict.failure);
  if (!answered) return answered.error();
  // A verdict without a failure holds a code, so the dereference is sound here.
  return std::move(*verdict.code);
}

}  // namespace tarvik::desktop::auth
