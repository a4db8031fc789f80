#include "desktop/meeting_notes_workers/workers.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "desktop/meeting_notes/notes_hooks.h"
#include "desktop/meeting_notes_workers/background_work.h"
#include "desktop/meeting_notes_workers/notes_pipeline.h"
#include "desktop/meeting_notes_workers/notes_worker.h"
#include "desktop/meeting_notes_workers/rolling_summary_worker.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meeting_notes_workers {

namespace log = platform::log;

namespace {

// The stop token and the number of tasks still running.
struct Work {
  std::mutex mutex;
  std::condition_variable idle;
  platform::CancellationToken stop;  // guarded by mutex
  std::size_t running = 0;           // guarded by mutex
};

Work& work() {
  static Work state;
  return state;
}

// Counts one task from its start to its end.
class RunningTask {
 public:
  RunningTask() {
    const std::lock_guard lock(work().mutex);
    ++work().running;
  }
  RunningTask(const RunningTask&) = delete;
  RunningTask& operator=(const RunningTask&) = delete;
  ~RunningTask() {
    const std::lock_guard lock(work().mutex);
    if (--work().running == 0) work().idle.notify_all();
  }
};

}  // namespace

void spawn_background_work(std::function<void(const platform::CancellationToken& stop)> job) {
  // Counted from here, so that a stop right after the spawn still waits.
  auto running = std::make_shared<RunningTask>();
  const platform::CancellationToken stop = meeting_notes_work_stop_token();
  const Status submitted = platform::worker_pool().submit([running, stop, job = std::move(job)]() { job(stop); });
  if (!submitted)
    log::warn(notes_log_target, "meeting notes background task could not start",
              {{"error", submitted.error().message}});
}

void install_meeting_notes_workers() {
  {
    const std::lock_guard lock(work().mutex);
    if (work().stop.is_cancelled()) work().stop = platform::CancellationToken();
  }
  meetings::set_rolling_summary_update_starter(
      [](const meetings::MeetingCaptureTranscriptionTarget& target, bool final) {
        return meeting_notes_workers::spawn_meeting_capture_rolling_summary_update_for_target(target, final);
      });
  meetings::set_notes_generation_starter([](const meetings::MeetingCaptureTranscriptionTarget& target) {
    return meeting_notes_workers::spawn_meeting_capture_notes_generation_for_target(target);
  });
}

platform::CancellationToken meeting_notes_work_stop_token() {
  const std::lock_guard lock(work().mutex);
  return work().stop;
}

bool stop_meeting_notes_work(std::chrono::milliseconds grace) {
  meetings::set_rolling_summary_update_starter({});
  meetings::set_notes_generation_starter({});
  std::unique_lock lock(work().mutex);
  work().stop.cancel();
  return work().idle.wait_for(lock, grace, [] { return work().running == 0; });
}

}  // namespace tarvik::desktop::meeting_notes_workers
