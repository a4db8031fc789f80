#pragma once
// Time on the monotonic clock: deadlines, sleeps that end when a token fires,
// periodic ticks, one-shot timers, and racing an operation against a token
// and a deadline.

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/cancellation.h"

namespace tarvik::platform {

using Clock = std::chrono::steady_clock;

// A point on the monotonic clock by which something must be done, or never.
class Deadline {
 public:
  // Saturates: a duration too long for the clock means never.
  static Deadline after(Clock::duration timeout);
  static Deadline at(Clock::time_point time) { return Deadline(time); }
  static Deadline never() { return Deadline(Clock::time_point::max()); }

  Clock::time_point time() const { return time_; }
  bool is_never() const { return time_ == Clock::time_point::max(); }
  bool expired() const { return !is_never() && Clock::now() >= time_; }
  // Zero once expired; Clock::duration::max() for never.
  Clock::duration remaining() const;

  auto operator<=>(const Deadline&) const = default;

 private:
  explicit Deadline(Clock::time_point time) : time_(time) {}
  Clock::time_point time_;
};

// Sleeps until the time passes or `token` fires, whichever is first; false
// when the token fired (also when it already had), true after a full sleep.
bool sleep_for(Clock::duration duration, const CancellationToken& token);
bool sleep_until(Deadline deadline, const CancellationToken& token);

// Ticks every `period` after construction. A tick that was missed because
// the holder was busy is skipped rather than delivered late in a burst.
class Interval {
 public:
  // A period below one millisecond is taken as one millisecond, so a loop
  // over wait_next() can never spin.
  explicit Interval(Clock::duration period);

  // Sleeps until the next tick; false when `token` fired first.
  bool wait_next(const CancellationToken& token);

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

// A callback that runs once on the shared timer thread when its deadline
// passes. Dropping the timer (or cancel()) unschedules it; once that returns
// the callback is not running and will not run. Callbacks must be short (fire
// a token, close a descriptor); an exception from one is swallowed.
class [[nodiscard]] Timer {
 public:
  static Timer at(Deadline deadline, std::function<void()> callback);

  Timer() = default;
  Timer(Timer&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();

 private:
  explicit Timer(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

enum class RaceOutcome { completed, cancelled, timed_out };

template <class T>
struct Raced {
  RaceOutcome outcome;
  T value;
};

template <>
struct Raced<void> {
  RaceOutcome outcome;
};

namespace detail {

// Fires `inner` for the first of the outer token and the deadline and
// remembers which one it was; finish() closes the race for both.
class RaceReferee {
 public:
  RaceReferee(const CancellationToken& outer, Deadline deadline);
  RaceReferee(const RaceReferee&) = delete;
  RaceReferee& operator=(const RaceReferee&) = delete;

  const CancellationToken& inner() const { return inner_; }
  // The outcome of the race; called once fn has returned.
  RaceOutcome finish();

 private:
  enum State : int { running, done, cancelled, timed_out };
  void fire(State reason);

  CancellationToken inner_;
  std::atomic<int> state_{running};
  // Declared last: dropped first, so no callback outlives the state above.
  CancellationToken::Registration outer_link_;
  Timer deadline_timer_;
};

}  // namespace detail

// Runs fn(token) on this thread with a token that fires when `token` fires or
// the deadline passes, and reports which came first; fn's value is returned
// either way (it is expected to stop early once its token fires). An outcome
// other than completed means the token fired before fn returned.
template <class F>
auto race(const CancellationToken& token, Deadline deadline, F&& fn)
    -> Raced<std::invoke_result_t<F, const CancellationToken&>> {
  detail::RaceReferee referee(token, deadline);
  if constexpr (std::is_void_v<std::invoke_result_t<F, const CancellationToken&>>) {
    std::invoke(std::forward<F>(fn), referee.inner());
    return {referee.finish()};
  } else {
    auto value = std::invoke(std::forward<F>(fn), referee.inner());
    return {referee.finish(), std::move(value)};
  }
}

template <class F>
auto race(const CancellationToken& token, F&& fn) {
  return race(token, Deadline::never(), std::forward<F>(fn));
}

}  // namespace tarvik::platform
