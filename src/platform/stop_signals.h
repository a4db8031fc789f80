#pragma once
// The stop signals, SIGTERM, SIGINT and SIGHUP (the end of the user's
// session), for both programs: once installed, a signal only records itself
// and wakes the waits below (and whoever watches wake_fd()), so that the
// program stops in order whenever it comes, even before it has anything to
// stop. The handlers stay for the life of the process: a second signal
// during the shut-down is recorded too, never fatal.

#include <chrono>
#include <initializer_list>
#include <optional>

#include "base/result.h"

namespace tarvik::platform::stop_signals {

// Installs the handlers; once per process, first thing.
Status install();

// Readable once a stop signal has come (never drained), for a main loop to
// watch.
int wake_fd();

// The first stop signal received, if any.
std::optional<int> received();

enum class Wake { readable, timed_out, stopped };

// Waits until `fd` can be read without blocking (none when negative), the
// time-out passes (none: no time-out) or a stop signal has come, which wins
// over the others.
Wake wait(int fd, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The same for any of `fds`.
Wake wait(std::initializer_list<int> fds, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace tarvik::platform::stop_signals
