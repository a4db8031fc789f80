/*
 * Lets one process per directory own a lock and a Unix socket, and lets later launches ask that
 * process to show its window. claim_instance either wins the lock and starts listening, or sends
 * one request line and waits for the answer, trying again while nobody serves the socket. The
 * holder answers from the default GLib main context once serve has been called, so the raise
 * callback runs in the main loop. The lock outlives the listener: stop_serving gives up only the
 * socket, and the lock stays with the object.
 */
#include "desktop/app/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tarvik::desktop {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view request_verb = "raise";
constexpr std::string_view answer_line = "ok\n";
// Tested after each read that brought no line end, so the buffer can reach 4096 + 512 = 4608 bytes
// before the connection is closed.
constexpr std::size_t max_request_bytes = 4096;
constexpr auto retry_interval = 50ms;

// The socket's address: its path when that fits, else the same file through
// /proc/self/fd of the open directory (sun_path holds 107 bytes).
struct SocketAddress {
  // Must stay open while the address is in use, since a /proc/self/fd path leads through it. Keep
  // the whole struct until bind, connect or unlink has returned.
  platform::UniqueFd dir_fd;
  sockaddr_un address{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
  const char* path() const { return address.sun_path; }
};

Result<SocketAddress> socket_address(const fs::path& dir) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string path = (dir / instance_socket_name).string();
  // sun_path has 108 bytes, one of them for the final zero: a path of 107 bytes is used as it is,
  // one of 108 takes the detour.
  if (path.size() >= sizeof out.address.sun_path) {
    out.dir_fd.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.dir_fd) return make_error(fmt::format("cannot open {}: {}", dir.string(), platform::errno_text(errno)));
    path = fmt::format("/proc/self/fd/{}/{}", out.dir_fd.get(), instance_socket_name);
  }
  std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

Result<platform::UniqueFd> listen_on(const fs::path& dir) {
  const SocketAddress address = TRY(socket_address(dir));
  // Reads errno, so it has to be called before anything else can change it.
  const auto failed = [&](std::string_view what) {
    return make_error(fmt::format("cannot {} {}: {}", what, (dir / instance_socket_name).string(),
                                  platform::errno_text(errno)));
  };
  // A killed holder's socket file; the lock says nobody serves it.
  if (::unlink(address.path()) != 0 && errno != ENOENT) return failed("remove");
  // Non-blocking, because on_incoming accepts until nothing is left; a blocking accept would then
  // stall the main loop.
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failed("create");
  if (::bind(fd.get(), address.get(), address.length) != 0) return failed("bind");
  if (::listen(fd.get(), 8) != 0) return failed("listen on");
  return fd;
}

// MSG_NOSIGNAL turns a peer that has gone into a false return; without it SIGPIPE could end the
// process. A short send goes on with the rest, while a full buffer on a non-blocking socket also
// gives false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Compares the peer's user, as the kernel recorded it, with this process's effective user. If the
// credentials cannot be read, the peer is refused.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

// A startup id goes on one line after one blank: anything else is dropped.
std::string request_line(const RaiseRequest& request) {
  // "abc_TIME7" is sent as "raise abc_TIME7", while "a b" leaves a bare "raise", so the window is
  // still raised. The unsigned type keeps UTF-8 bytes above 0x7F from comparing as negative and
  // being taken for control characters.
  const bool sendable = std::none_of(request.startup_id.begin(), request.startup_id.end(),
                                     [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
  std::string line(request_verb);
  if (sendable && !request.startup_id.empty()) line += " " + request.startup_id;
  return line + "\n";
}

std::optional<RaiseRequest> parse_request(std::string_view line) {
  if (line == request_verb) return RaiseRequest{};
  // "raise x" gives the id "x". "raise " with nothing after the blank and "raised" are both
  // refused.
  if (line.size() > request_verb.size() + 1 && line.starts_with(request_verb) && line[request_verb.size()] == ' ')
    return RaiseRequest{std::string(line.substr(request_verb.size() + 1))};
  return std::nullopt;
}

// nobody_listens is no failure: it tells claim_instance to try the lock again.
enum class Asked { answered, nobody_listens };

// Sends the request to the holder and waits until `deadline` for its answer.
Result<Asked> ask_to_raise(const fs::path& dir, const RaiseRequest& request, Clock::time_point deadline) {
  const SocketAddress address = TRY(socket_address(dir));
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return make_error(fmt::format("cannot create a socket: {}", platform::errno_text(errno)));
  if (::connect(fd.get(), address.get(), address.length) != 0) {
    // Not listening yet, or gone since the lock was tried.
    if (errno == ECONNREFUSED || errno == ENOENT) return Asked::nobody_listens;
    return make_error(fmt::format("cannot reach the running instance: {}", platform::errno_text(errno)));
  }
  const std::string not_answered = fmt::format(
      "tarvik-desktop is already running for {}, but it did not answer the request to show its window", dir.string());
  // A connection closed unanswered comes from a holder that is going away:
  // the lock is tried again.
  if (!send_all(fd.get(), request_line(request))) return Asked::nobody_listens;
  std::string answer;
  while (answer.find('\n') == std::string::npos && answer.size() < answer_line.size()) {
    // Worked out anew on each turn, so interruptions do not extend the wait. Rounding up makes a
    // remaining 0.4 ms a poll of 1 ms; once the deadline has passed, poll is skipped and the
    // request counts as unanswered.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fd.get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return make_error(not_answered);
    char chunk[16];
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Asked::nobody_listens;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  if (answer != answer_line) return make_error(not_answered);
  return Asked::answered;
}

}  // namespace

// The listener and the connections being read, on the default main context.
struct PrimaryInstance::Watch {
  // GLib keeps a plain pointer to this object as callback data, so it lives on the heap and its
  // address survives the move into the map.
  struct Connection {
    Watch* owner;
    platform::UniqueFd fd;
    std::string received;
    guint source = 0;
  };

  int listener;
  std::function<void(const RaiseRequest&)> raise;
  guint source = 0;
  std::map<int, std::unique_ptr<Connection>> connections;

  // The sources go here, before the members are destroyed and the connections' descriptors close.
  // Finished connections have already left the map, so no source is removed twice.
  ~Watch() {
    if (source != 0) g_source_remove(source);
    for (auto& [fd, connection] : connections) g_source_remove(connection->source);
  }

  static gboolean on_incoming(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    for (;;) {
      platform::UniqueFd fd(::accept4(watch->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return G_SOURCE_CONTINUE;  // none left (EAGAIN), or nothing to be done now
      }
      if (!peer_is_this_user(fd.get())) continue;
      auto connection = std::make_unique<Connection>(Connection{watch, std::move(fd), {}, 0});
      // Read before the move below empties the pointer. An open descriptor's number is unique in
      // the process, which makes it a usable key.
      const int key = connection->fd.get();
      connection->source = g_unix_fd_add(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         &Watch::on_readable, connection.get());
      watch->connections.emplace(key, std::move(connection));
    }
  }

  // Reads what has come; a whole line is answered, anything else closed.
  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    Watch* watch = connection->owner;
    char chunk[512];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // A partial line stays in received until more bytes make the descriptor readable again.
      if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
      if (got <= 0) break;  // closed before a whole line
      connection->received.append(chunk, static_cast<std::size_t>(got));
      const auto end = connection->received.find('\n');
      if (end != std::string::npos) {
        // Only the first line counts; bytes after it are ignored. The callback returns before the
        // answer is sent, so "ok" means that the request was carried out.
        if (const auto request = parse_request(std::string_view(connection->received).substr(0, end))) {
          watch->raise(*request);
          send_all(fd, answer_line);
        }
        break;
      }
      if (connection->received.size() > max_request_bytes) break;
    }
    // This destroys the object behind connection, which must not be touched afterwards.
    watch->connections.erase(fd);  // closes it; the source goes with the return
    return G_SOURCE_REMOVE;
  }
};

PrimaryInstance::PrimaryInstance(platform::FileLock lock, platform::UniqueFd listener, fs::path dir)
    : lock_(std::move(lock)), listener_(std::move(listener)), dir_(std::move(dir)) {}

// The watch is a separate heap object, so the pointer GLib holds to it stays valid when the
// instance moves.
PrimaryInstance::PrimaryInstance(PrimaryInstance&&) noexcept = default;

PrimaryInstance::~PrimaryInstance() { stop_serving(); }

void PrimaryInstance::stop_serving() {
  // The sources go first, while the listener they poll is still open. A second call, such as the
  // destructor's after an explicit one, finds no listener and returns.
  watch_.reset();
  if (!listener_) return;
  // Still holding the lock: nobody else can have bound a new one.
  if (auto address = socket_address(dir_)) ::unlink(address->path());
  listener_.reset();
}

// Call it before stop_serving, which closes the listener. Launches that connected since the claim
// wait in the socket's queue and are handled once the main loop runs.
void PrimaryInstance::serve(std::function<void(const RaiseRequest&)> raise) {
  watch_ = std::make_unique<Watch>();
  watch_->listener = listener_.get();
  watch_->raise = std::move(raise);
  watch_->source = g_unix_fd_add(listener_.get(), G_IO_IN, &Watch::on_incoming, watch_.get());
}

// An empty optional means that another instance answered and this launch can end. The deadline
// covers all tries together: with a wait of 200 ms and nobody listening, tries come about every 50
// ms until the time is up. The lock is tried at least once, even with no wait at all.
Result<std::optional<PrimaryInstance>> claim_instance(const fs::path& dir, const RaiseRequest& request,
                                                      std::chrono::milliseconds answer_wait) {
  const auto deadline = Clock::now() + answer_wait;
  for (;;) {
    auto lock = TRY(platform::FileLock::try_lock(dir / instance_lock_name, platform::LockKind::exclusive));
    if (lock) {
      platform::UniqueFd listener = TRY(listen_on(dir));
      return std::optional<PrimaryInstance>(std::in_place, std::move(*lock), std::move(listener), dir);
    }
    // An error from the request ends the claim at once; only nobody_listens leads to another turn.
    if (TRY(ask_to_raise(dir, request, deadline)) == Asked::answered) return std::optional<PrimaryInstance>();
    if (Clock::now() >= deadline)
      return make_error(fmt::format("tarvik-desktop is already running for {}, but it does not take requests",
                                    dir.string()));
    std::this_thread::sleep_for(retry_interval);
  }
}

// The first variable that is set and not empty wins; an empty one counts as unset.
std::string launch_startup_id() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return {};
}

}  // namespace tarvik::desktop
