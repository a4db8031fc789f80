#pragma once
// Work handed to the blocking pool that the caller does itself when no
// pool thread has begun it by the time the caller wants its answer: on a
// loaded machine a thread's start can take longer than the work, and the
// caller never waits for a thread that has not started. For work whose
// answer does not depend on the thread that runs it.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime.h"

namespace tarvik::platform {

// One job, run once: by a thread of the blocking pool, or by take() when
// none has begun it. The job may hold references to the caller's objects:
// take() returns only after the job has ended, and a thread that starts
// later finds it taken and leaves it alone. take() must be called once
// (and is, by the destructor, when it was not).
template <class R>
class SharedJob {
 public:
  explicit SharedJob(std::function<R()> job) : state_(std::make_shared<State>()) {
    state_->job = std::move(job);
    // A pool that cannot start it leaves it to take().
    (void)spawn_blocking([state = state_] { run(*state); });
  }
  SharedJob(const SharedJob&) = delete;
  SharedJob& operator=(const SharedJob&) = delete;
  ~SharedJob() {
    if (!taken_) wait_for(*state_);
  }

  // The job's answer; an exception of the job is thrown here. `spin`: how
  // long to look for the end of a job under way before sleeping on it
  // (spin_until), for a caller with nothing else to do meanwhile.
  R take(Clock::duration spin = Clock::duration::zero()) {
    taken_ = true;
    wait_for(*state_, spin);
    if (state_->failure) std::rethrow_exception(state_->failure);
    return std::move(*state_->answer);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool begun = false;  // guarded by mutex
    std::atomic<bool> done = false;  // set under mutex; read without it by a taker that spins
    std::function<R()> job;
    std::optional<R> answer;
    std::exception_ptr failure;
  };

  static void run(State& state) {
    {
      const std::lock_guard lock(state.mutex);
      if (std::exchange(state.begun, true)) return;
    }
    std::optional<R> answer;
    std::exception_ptr failure;
    try {
      answer.emplace(state.job());
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(state.mutex);
    state.job = nullptr;  // what it refers to is released before take() returns
    state.answer = std::move(answer);
    state.failure = failure;
    state.done.store(true, std::memory_order_release);
    state.ended.notify_all();
  }

  // Runs the job here when no thread has begun it, then waits for its end.
  static void wait_for(State& state, Clock::duration spin = Clock::duration::zero()) {
    run(state);
    if (spin > Clock::duration::zero()) (void)spin_until(state.done, spin);
    std::unique_lock lock(state.mutex);
    state.ended.wait(lock, [&] { return state.done.load(std::memory_order_relaxed); });
  }

  std::shared_ptr<State> state_;
  bool taken_ = false;
};

// Calls run(begin, end) for consecutive runs of [0, count), at most
// `max_runs` of them and none shorter than `min_run` but the whole range;
// the first on the calling thread, the others shared with the blocking
// pool. Returns once every run has returned; each writes only its own slots.
template <class Run>
void for_each_run(std::size_t count, std::size_t min_run, std::size_t max_runs, const Run& run) {
  const std::size_t runs = std::clamp<std::size_t>(count / std::max<std::size_t>(min_run, 1), 1, max_runs);
  const auto bounds = [&](std::size_t part) { return std::pair{count * part / runs, count * (part + 1) / runs}; };
  std::vector<std::unique_ptr<SharedJob<bool>>> others;
  others.reserve(runs - 1);
  for (std::size_t part = 1; part < runs; ++part)
    others.push_back(std::make_unique<SharedJob<bool>>([&run, range = bounds(part)] {
      run(range.first, range.second);
      return true;
    }));
  if (count > 0) run(std::size_t{0}, bounds(0).second);
  for (const auto& other : others) other->take();
}

// Calls job(i) once for every i in [0, count), the caller and up to
// `helpers` threads of the blocking pool each taking the next index left
// whenever it comes free: a thread that starts late or runs slowly takes
// fewer, and the caller waits only for calls already begun. The caller
// hands over to one helper, and each helper that starts while indices are
// left hands over to up to two more, so waking the helpers (several
// microseconds each on a virtual machine) is shared out, not the caller's.
// Returns once every call has returned; a job that throws terminates.
void for_each_claimed(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& job);

// Readies up to `helpers` threads of the blocking pool for a for_each_claimed
// expected within `patience`, such as the check of a long reply whose body
// is on its way: each looks for it on its processor meanwhile and joins the
// next one to begin as one of the helpers it may have, so that work starts
// on threads already running rather than on threads still being woken one
// by one. One thread is woken here and each wakes up to two more, who share
// the rest, so the last starts after a few wake-ups. A thread that
// sees none begin within `patience` ends, having cost that much of one
// processor.
void ready_claim_helpers(std::size_t helpers, Clock::duration patience);

struct ParallelClaims;

// Calls job(i) once for every i of indices that become ready one after
// another, such as spans of a reply's body while it arrives: the helpers
// readied for it (ready_claim_helpers) take each as it comes, looking for
// the next on their processor for `patience` before they leave, and
// finish() takes the rest with up to `helpers` of them. Jobs run while this
// lives: a job may hold references to what the owner keeps alive as long.
class ArrivingClaims {
 public:
  ArrivingClaims(std::size_t helpers, Clock::duration patience, std::function<void(std::size_t)> job);
  ArrivingClaims(const ArrivingClaims&) = delete;
  ArrivingClaims& operator=(const ArrivingClaims&) = delete;
  ~ArrivingClaims();  // abandon() when neither that nor finish() was called

  // Indices [0, count) are ready; from one thread, the count never falling.
  void make_ready(std::size_t count);
  // No more are to come: the ones left are taken here and by the helpers;
  // returns once every job has returned.
  void finish();
  // No more are to begin: returns once the jobs begun have returned.
  void abandon();

 private:
  std::function<void(std::size_t)> job_;
  std::shared_ptr<ParallelClaims> claims_;
  bool posted_ = false;  // shown to the readied helpers
};

// Destroys `value` on the blocking pool: a caller done with a large
// structure need not wait for its frees. A pool that cannot take it leaves
// it to be destroyed here.
template <class T>
void release_in_background(T value) {
  auto held = std::make_shared<T>(std::move(value));
  (void)blocking_pool().submit([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace tarvik::platform
