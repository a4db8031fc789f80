#include "desktop/meetings/capture/pipeline.h"

#include <utility>

#include "desktop/meetings/capture/capture_runtime.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meetings::capture {

Seams Pipeline::seams() const {
  const std::lock_guard lock(mutex_);
  return seams_;
}

void Pipeline::change_seams(const std::function<void(Seams&)>& change) {
  const std::lock_guard lock(mutex_);
  change(seams_);
}

void Pipeline::spawn(std::function<void(Pipeline& pipeline, const platform::CancellationToken& stop)> job) {
  {
    // Counted from here, so that a shut-down right after the spawn still waits.
    const std::lock_guard lock(mutex_);
    ++running_;
  }
  // Ends the count once, when the last copy of the job goes.
  class Counted {
   public:
    explicit Counted(std::shared_ptr<Pipeline> pipeline) : pipeline(std::move(pipeline)) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { pipeline->task_ended(); }
    const std::shared_ptr<Pipeline> pipeline;
  };
  auto counted = std::make_shared<Counted>(shared_from_this());
  const Status submitted = platform::worker_pool().submit(
      [counted, job = std::move(job)]() { job(*counted->pipeline, counted->pipeline->stop_); });
  if (!submitted)
    platform::log::warn(capture_runtime_log_target, "meeting background task could not start",
                        {{"error", submitted.error().message}});
}

void Pipeline::task_ended() {
  const std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

std::size_t Pipeline::running_tasks() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

bool Pipeline::shut_down(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(mutex_);
    // A task a later call finds still running (one started since) is waited
    // for as the first call waits: the caller's true means none is left.
    if (shut_down_) return idle_.wait_for(lock, grace, [this] { return running_ == 0; });
    shut_down_ = true;
    seams_.live_transcription = {};
    seams_.rolling_summary = {};
    seams_.notes = {};
  }
  // The recording first, ended as the end action ends it; then the stop:
  // a pass that ends queues notes.
  if (auto held = registry.lock(); !held)
    platform::log::warn(capture_runtime_log_target, "meeting capture could not end at exit",
                        {{"error", held.error().message}});
  else if ((*held)->active && meetings::is_unfinished((*held)->active->phase))
    end_active_capture(recorder, **held);
  if (Status stopped = recorder.stop(); !stopped)  // a recording the registry no longer knows
    platform::log::warn(capture_runtime_log_target, "meeting capture could not end at exit",
                        {{"error", stopped.error().message}});
  stop_.cancel();
  calendar_client.close();
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, grace, [this] { return running_ == 0; });
}

}  // namespace tarvik::desktop::meetings::capture
