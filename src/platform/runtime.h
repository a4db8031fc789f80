#pragma once
// The task runtime: command bodies and background work run as plain
// functions on thread pools that grow whenever no worker is idle, so a task
// that blocks for minutes never holds up a short one. spawn() uses the worker
// pool; spawn_blocking() a separate pool for file, process and extraction
// work. Both are created on first use and live for the rest of the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/cancellation.h"
#include "platform/sync.h"
#include "platform/timer.h"

namespace tarvik::platform {

struct TaskPoolOptions {
  // Name of every thread of the pool (the kernel keeps 15 characters).
  std::string thread_name = "tarvik-worker";
  // Threads kept however long they stay idle; more are started on demand.
  std::size_t min_threads = 2;
  // How long a thread above the floor may stay idle before it ends.
  Clock::duration idle_timeout = std::chrono::seconds(30);
  // How long one thread that finished a job keeps looking for the next one
  // on its processor before it sleeps: a job queued meanwhile (the page's
  // next call) starts without a thread's wake-up, which costs about 20 µs
  // on a virtual machine. Zero: threads sleep at once.
  Clock::duration spin_for_next = Clock::duration::zero();
};

template <class T>
class TaskHandle;

// Runs jobs on threads of its own: a job submitted while no thread is idle
// starts a new one. Destroying the pool runs every job already submitted and
// waits for all of them; it must not be destroyed from one of its own jobs.
class TaskPool {
 public:
  explicit TaskPool(TaskPoolOptions options = {});
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // Queues a job. Fails with "task pool is shutting down" once destruction
  // has begun, or "failed to start a worker thread" when no thread is left
  // to run it. An exception escaping the job is dropped.
  Status submit(std::function<void()> job);

  // Runs fn(token) or fn() as a task; see TaskHandle.
  template <class F>
  auto spawn(F&& fn);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  void run_worker();
  // Looks for a job without sleeping, the lock released meanwhile; true
  // when one was queued or the pool is stopping.
  bool spin_for_work(std::unique_lock<std::mutex>& lock);
  // Whether the spinning thread looked for work a moment ago, so it is on a
  // processor and takes a job queued now without a wake-up.
  bool spinner_is_running() const;
  // Joins threads that have ended since the last call.
  void reap();

  const TaskPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;      // a job was queued or the pool is stopping
  std::condition_variable retired_;   // a thread ended
  std::deque<std::function<void()>> queue_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> ended_;    // threads that returned, to be joined
  std::size_t idle_ = 0;              // threads waiting for a job
  std::size_t spinning_ = 0;          // of them, looking without sleeping (at most one)
  std::atomic<std::size_t> queued_{0};              // queue_.size(), read while spinning
  std::atomic<Clock::rep> spinner_looked_{0};       // when the spinning thread last looked
  bool stopping_ = false;
};

// The process-wide pools behind spawn() and spawn_blocking().
TaskPool& worker_pool();
TaskPool& blocking_pool();

// Looks for `done` on this processor, about a microsecond between looks and
// yielding now and then, for up to `limit`: for a caller about to sleep on
// work that ends soon, as waking a sleeping thread costs tens of
// microseconds on a virtual machine. Whether it was seen.
bool spin_until(const std::atomic<bool>& done, Clock::duration limit);
// The same for any condition that is cheap to look at.
bool spin_until(const std::function<bool()>& seen, Clock::duration limit);

// A lock around a few instructions that several threads may want at the
// same moment: one that finds it held looks again on its processor
// (yielding now and then) instead of sleeping, as being woken would take
// far longer than the section it waits for.
class SpinLock {
 public:
  void lock() noexcept;
  void unlock() noexcept { held_.clear(std::memory_order_release); }

 private:
  std::atomic_flag held_;
};

namespace detail {

template <class T>
struct TaskState {
  CancellationToken token;
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<Result<T>> result;  // guarded by mutex
  bool taken = false;               // guarded by mutex: join handed it out

  void finish(Result<T> outcome) {
    std::lock_guard lock(mutex);
    result.emplace(std::move(outcome));
    finished.notify_all();
  }
};

}  // namespace detail

// The caller's side of a task: its result, its cancellation, its state.
// Dropping the handle detaches the task, which runs on to its end.
template <class T>
class TaskHandle {
 public:
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;

  // Fires the task's token; the task stops at its next check of it.
  void abort() const { state_->token.cancel(); }
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Waits for the task and hands out its result: the body's value or error,
  // "task was aborted" when abort() came before the body returned, an
  // exception's what() text, or "task was already joined" the second time.
  Result<T> join() {
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->result.has_value(); });
    return take();
  }

  // As join(), or nothing when the task is still running after `timeout`.
  std::optional<Result<T>> join_for(Clock::duration timeout) {
    std::unique_lock lock(state_->mutex);
    const Deadline deadline = Deadline::after(timeout);
    if (!state_->finished.wait_until(lock, deadline.time(), [&] { return state_->result.has_value(); }))
      return std::nullopt;
    return take();
  }

 private:
  friend class TaskPool;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  Result<T> take() {
    if (std::exchange(state_->taken, true)) return make_error("task was already joined");
    return std::move(*state_->result);
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class F>
auto TaskPool::spawn(F&& fn) {
  using Body = std::decay_t<F>;
  constexpr bool takes_token = std::is_invocable_v<Body&, const CancellationToken&>;
  static_assert(takes_token || std::is_invocable_v<Body&>, "a task takes a const CancellationToken& or nothing");
  using R = typename std::conditional_t<takes_token, std::invoke_result<Body&, const CancellationToken&>,
                                        std::invoke_result<Body&>>::type;
  using T = detail::unwrapped_t<R>;

  auto state = std::make_shared<detail::TaskState<T>>();
  // Shared so the job stays copyable for std::function whatever fn captures.
  auto body = std::make_shared<Body>(std::forward<F>(fn));
  Status queued = submit([state, body]() mutable {
    const auto run = [&]() -> Result<T> {
      // A task aborted before it started is not run at all.
      if (state->token.is_cancelled()) return make_error("task was aborted");
      if constexpr (takes_token)
        return detail::invoke_catching(*body, std::as_const(state->token));
      else
        return detail::invoke_catching(*body);
    };
    Result<T> outcome = run();
    body.reset();  // what the body holds is released before a joiner wakes
    state->finish(state->token.is_cancelled() ? Result<T>(make_error("task was aborted")) : std::move(outcome));
  });
  if (!queued) state->finish(std::move(queued).error());
  return TaskHandle<T>(std::move(state));
}

// Runs fn on the worker pool: command bodies and background tasks.
template <class F>
auto spawn(F&& fn) {
  return worker_pool().spawn(std::forward<F>(fn));
}

// Runs fn on the blocking pool: file, process and extraction work.
template <class F>
auto spawn_blocking(F&& fn) {
  return blocking_pool().spawn(std::forward<F>(fn));
}

}  // namespace tarvik::platform
