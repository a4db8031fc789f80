/*
 * Turns SIGTERM, SIGINT and SIGHUP into a state that waiting code can poll for. The handler
 * records the signal and writes to a pipe, whose read end wait() watches beside the caller's
 * descriptors. install() has to run first, as it creates that pipe.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace tarvik::platform::stop_signals {
namespace {

std::atomic<int> first_signal{0};
// The wake-up pipe: the handler writes a byte, the waits poll the read end.
int wake_read = -1;
int wake_write = -1;

extern "C" void on_stop_signal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  // Succeeds only while the value is 0, so the first signal stays: SIGTERM (15) followed by SIGINT
  // (2) still reads 15.
  first_signal.compare_exchange_strong(none, signal);
  const char byte = 0;
  // Non-blocking: once the pipe is full it wakes the waits anyway.
  [[maybe_unused]] const auto written = ::write(wake_write, &byte, 1);
  // The write may have changed errno under the code that was interrupted.
  errno = saved_errno;
}

}  // namespace

Status install() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return make_error(fmt::format("failed to create the signal pipe: {}", std::strerror(errno)));
  // Both ends are stored before any handler is installed, so the handler finds a valid descriptor.
  wake_read = ends[0];
  wake_write = ends[1];
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    if (::sigaction(signal, &action, nullptr) != 0)
      return make_error(fmt::format("failed to handle signal {}: {}", signal, std::strerror(errno)));
  return ok();
}

int wake_fd() { return wake_read; }

std::optional<int> received() {
  const int signal = first_signal.load();
  return signal != 0 ? std::optional(signal) : std::nullopt;
}

Wake wait(std::initializer_list<int> fds, std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> watched = {{wake_read, POLLIN, 0}};
  for (const int fd : fds) watched.push_back({fd, POLLIN, 0});
  for (;;) {
    if (received()) return Wake::stopped;
    const int ready = ::poll(watched.data(), watched.size(), timeout ? static_cast<int>(timeout->count()) : -1);
    if (ready < 0 && errno == EINTR) continue;
    // Looked at again after the poll, so a stop wins over a timeout or readable data.
    if (received()) return Wake::stopped;
    if (ready == 0) return Wake::timed_out;
    // A failed poll counts as readable: the read that follows reports it.
    return Wake::readable;
  }
}

// The braces select the list overload; a plain fd would call this function again.
Wake wait(int fd, std::optional<std::chrono::milliseconds> timeout) { return wait({fd}, timeout); }

}  // namespace tarvik::platform::stop_signals
