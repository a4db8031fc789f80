#pragma once
// The background tasks of the notes engine, counted so that stopping the
// work at exit can wait for them (workers.h).

#include <functional>

#include "platform/cancellation.h"

namespace tarvik::desktop::meeting_notes_workers {

// Runs `job` detached on the worker pool with the work's stop token; the
// task counts as running until `job` returns. A job that cannot be started
// is dropped with a warning.
void spawn_background_work(std::function<void(const platform::CancellationToken& stop)> job);

}  // namespace tarvik::desktop::meeting_notes_workers
