#include "platform/runtime.h"

#include <pthread.h>

#include <system_error>

namespace tarvik::platform {

namespace {

// Tells the processor this is a wait loop: it saves power and leaves the
// memory bus to the thread it waits for.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

TaskPool::TaskPool(TaskPoolOptions options) : options_(std::move(options)) {}

TaskPool::~TaskPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    retired_.wait(lock, [&] { return threads_.empty(); });
  }
  reap();
}

Status TaskPool::submit(std::function<void()> job) {
  reap();
  std::unique_lock lock(mutex_);
  if (stopping_) return make_error("task pool is shutting down");
  queue_.push_back(std::move(job));
  queued_.store(queue_.size(), std::memory_order_release);
  // Every idle thread takes one queued job; any job beyond them gets a new
  // thread, so nothing waits behind a task that blocks.
  if (queue_.size() > idle_) {
    try {
      std::thread thread([this] { run_worker(); });
      const std::thread::id id = thread.get_id();
      threads_.emplace(id, std::move(thread));
    } catch (const std::system_error&) {
      // Out of threads for now: the job waits for a busy thread to come free.
      if (threads_.empty()) {
        queue_.pop_back();
        return make_error("failed to start a worker thread");
      }
    }
  }
  // A spinning thread on its processor takes the job without a wake-up; one
  // that was preempted meanwhile might take long to come back, so a sleeping
  // thread is woken too (whichever locks first runs the job). Woken after
  // the unlock, a sleeping thread does not block on the mutex first.
  const bool spinner_takes_it = queue_.size() <= spinning_ && spinner_is_running();
  lock.unlock();
  if (!spinner_takes_it) work_.notify_one();
  return ok();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t TaskPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void TaskPool::run_worker() {
  pthread_setname_np(pthread_self(), options_.thread_name.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = spin_for_work(lock) ||
                         work_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken && threads_.size() > options_.min_threads) break;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A raw job has nobody to report to; spawned tasks catch their own.
    }
    job = nullptr;  // its captures are released outside the lock
    lock.lock();
  }
  auto self = threads_.extract(std::this_thread::get_id());
  ended_.push_back(std::move(self.mapped()));
  retired_.notify_all();
}

bool TaskPool::spin_for_work(std::unique_lock<std::mutex>& lock) {
  if (options_.spin_for_next <= Clock::duration::zero() || spinning_ > 0) return false;
  ++spinning_;
  lock.unlock();
  const Clock::time_point deadline = Clock::now() + options_.spin_for_next;
  for (int look = 1;; ++look) {
    const Clock::time_point now = Clock::now();
    spinner_looked_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    if (queued_.load(std::memory_order_acquire) > 0 || now >= deadline) break;
    for (int i = 0; i < 32; ++i) cpu_relax();  // about a microsecond between looks
    // Now and then the processor goes to any thread waiting for it, the
    // main loop's above all, which would otherwise wait behind this one.
    // Meanwhile this thread counts as gone, so a job queued then also wakes
    // a sleeping one.
    if (look % 8 == 0) {
      spinner_looked_.store(0, std::memory_order_relaxed);
      std::this_thread::yield();
    }
  }
  lock.lock();
  // Given up under the lock, before the queue is looked at again: a job
  // queued since is either seen here or woken for.
  --spinning_;
  return !queue_.empty() || stopping_;
}

bool spin_until(const std::atomic<bool>& done, Clock::duration limit) {
  return spin_until([&done] { return done.load(std::memory_order_acquire); }, limit);
}

bool spin_until(const std::function<bool()>& seen, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (int look = 1;; ++look) {
    if (seen()) return true;
    if (Clock::now() >= deadline) return false;
    for (int i = 0; i < 32; ++i) cpu_relax();
    // The thread it waits for may be waiting for this processor.
    if (look % 8 == 0) std::this_thread::yield();
  }
}

void SpinLock::lock() noexcept {
  for (int look = 1; held_.test_and_set(std::memory_order_acquire); ++look) {
    cpu_relax();
    // The holder may be waiting for this processor.
    if (look % 64 == 0) std::this_thread::yield();
  }
}

bool TaskPool::spinner_is_running() const {
  // Several looks fit in this; a thread that missed them all lost its
  // processor.
  constexpr auto recent = std::chrono::microseconds(3);
  const Clock::time_point looked{Clock::duration(spinner_looked_.load(std::memory_order_relaxed))};
  return Clock::now() - looked < recent;
}

void TaskPool::reap() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (std::thread& thread : ended) thread.join();
}

TaskPool& worker_pool() {
  // Never destroyed: detached tasks may still be running when the process exits.
  // A page's next call comes a few hundred microseconds after the answer to
  // the last one reached it: the spin covers that, and costs at most a
  // millisecond of one processor after the last call of a burst.
  static TaskPool* const pool = new TaskPool(
      {.thread_name = "tarvik-worker", .min_threads = 4, .spin_for_next = std::chrono::milliseconds(1)});
  return *pool;
}

TaskPool& blocking_pool() {
  // Jobs that come in bursts (a listing's page readings, a few hundred
  // microseconds apart) start on the spinning thread without a wake-up; the
  // spin costs at most half a millisecond of one processor after a burst.
  static TaskPool* const pool = new TaskPool(
      {.thread_name = "tarvik-blocking", .min_threads = 1, .spin_for_next = std::chrono::microseconds(500)});
  return *pool;
}

}  // namespace tarvik::platform
