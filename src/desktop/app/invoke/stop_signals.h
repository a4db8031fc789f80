#pragma once
// SIGTERM and SIGINT for tarvik-invoke: once installed, a signal only
// records itself and wakes the waits below, so the tool can stop as it does
// at the end of input. The handlers stay for the life of the process: a
// second signal during the shut-down is recorded too, never fatal.

#include <chrono>
#include <optional>

#include "base/result.h"

namespace tarvik::desktop::stop_signals {

// Installs the handlers; once per process.
Status install();

// The first stop signal received, if any.
std::optional<int> received();

enum class Wake { readable, timed_out, stopped };

// Waits until `fd` can be read without blocking (none when negative), the
// time-out passes (none: no time-out) or a stop signal has come, which wins
// over the others.
Wake wait(int fd, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace tarvik::desktop::stop_signals
