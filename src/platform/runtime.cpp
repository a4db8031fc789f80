#include "platform/runtime.h"

#include <pthread.h>

#include <system_error>

namespace tarvik::platform {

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
  // Woken after the unlock, the idle thread does not block on the mutex
  // first: a call's body starts one wake-up sooner.
  lock.unlock();
  work_.notify_one();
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
      const bool woken = work_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken && threads_.size() > options_.min_threads) break;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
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
  static TaskPool* const pool = new TaskPool({.thread_name = "tarvik-worker", .min_threads = 4});
  return *pool;
}

TaskPool& blocking_pool() {
  static TaskPool* const pool = new TaskPool({.thread_name = "tarvik-blocking", .min_threads = 1});
  return *pool;
}

}  // namespace tarvik::platform
