#include "platform/timer.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvik::platform {

namespace {

// Longest single wait handed to the standard library, whose timed waits
// overflow when now() plus the timeout passes the clock's end.
constexpr Clock::duration longest_wait = std::chrono::hours(24);

// The one thread that runs every Timer's callback, started on first use and
// kept for the rest of the process.
class TimerQueue {
 public:
  static TimerQueue& shared() {
    // Never destroyed: timers may still be dropped while statics are torn down.
    static TimerQueue* const queue = start();
    return *queue;
  }

  std::uint64_t add(Clock::time_point due, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    callbacks_.emplace(id, Entry{due, std::move(callback)});
    schedule_.emplace(due, id);
    changed_.notify_one();
    return id;
  }

  void remove(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (auto found = callbacks_.find(id); found != callbacks_.end()) {
      schedule_.erase(find_scheduled(found->second.due, id));
      callbacks_.erase(found);
    }
    // A callback may drop its own timer; waiting for itself would never end.
    if (std::this_thread::get_id() != thread_.get_id())
      changed_.wait(lock, [&] { return running_id_ != id; });
  }

 private:
  struct Entry {
    Clock::time_point due;
    std::function<void()> callback;
  };

  TimerQueue() : thread_([this] { run(); }) {}

  static TimerQueue* start() {
    try {
      return new TimerQueue;
    } catch (const std::system_error&) {
      std::abort();  // no thread for timers: no deadline could ever be kept
    }
  }

  std::multimap<Clock::time_point, std::uint64_t>::iterator find_scheduled(Clock::time_point due,
                                                                           std::uint64_t id) {
    auto [first, last] = schedule_.equal_range(due);
    while (first->second != id) ++first;
    return first;
  }

  void run() {
    pthread_setname_np(pthread_self(), "tarvik-timer");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (schedule_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto [due, id] = *schedule_.begin();
      if (Clock::now() < due) {
        changed_.wait_until(lock, std::min(due, Clock::now() + longest_wait));
        continue;
      }
      schedule_.erase(schedule_.begin());
      auto node = callbacks_.extract(id);
      running_id_ = id;
      lock.unlock();
      try {
        node.mapped().callback();
      } catch (...) {
        // Nobody is left to report to; the timer still counts as fired.
      }
      node = {};  // the callback's captures go before anyone is told it is done
      lock.lock();
      running_id_ = 0;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Entry> callbacks_;
  std::multimap<Clock::time_point, std::uint64_t> schedule_;
  std::uint64_t next_id_ = 1;
  std::uint64_t running_id_ = 0;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

Deadline Deadline::after(Clock::duration timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout <= Clock::duration::zero()) return Deadline(now);
  if (timeout >= Clock::time_point::max() - now) return never();
  return Deadline(now + timeout);
}

Clock::duration Deadline::remaining() const {
  if (is_never()) return Clock::duration::max();
  return std::max(time_ - Clock::now(), Clock::duration::zero());
}

bool sleep_until(Deadline deadline, const CancellationToken& token) {
  for (;;) {
    if (token.is_cancelled()) return false;
    if (deadline.expired()) return true;
    if (token.wait_for(std::min(deadline.remaining(), longest_wait))) return false;
  }
}

bool sleep_for(Clock::duration duration, const CancellationToken& token) {
  return sleep_until(Deadline::after(duration), token);
}

Interval::Interval(Clock::duration period)
    : period_(std::max<Clock::duration>(period, std::chrono::milliseconds(1))), next_(Clock::now() + period_) {}

bool Interval::wait_next(const CancellationToken& token) {
  if (!sleep_until(Deadline::at(next_), token)) return false;
  const Clock::time_point now = Clock::now();
  next_ += period_;
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  return true;
}

Timer Timer::at(Deadline deadline, std::function<void()> callback) {
  return Timer(TimerQueue::shared().add(deadline.time(), std::move(callback)));
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Timer::cancel() {
  if (id_ != 0) TimerQueue::shared().remove(std::exchange(id_, 0));
}

namespace detail {

RaceReferee::RaceReferee(const CancellationToken& outer, Deadline deadline) {
  outer_link_ = outer.on_cancel([this] { fire(cancelled); });
  if (deadline.expired())
    fire(timed_out);
  else if (!deadline.is_never())
    deadline_timer_ = Timer::at(deadline, [this] { fire(timed_out); });
}

void RaceReferee::fire(State reason) {
  int expected = running;
  if (state_.compare_exchange_strong(expected, reason)) inner_.cancel();
}

RaceOutcome RaceReferee::finish() {
  int expected = running;
  if (state_.compare_exchange_strong(expected, done)) return RaceOutcome::completed;
  return expected == cancelled ? RaceOutcome::cancelled : RaceOutcome::timed_out;
}

}  // namespace detail

}  // namespace tarvik::platform
