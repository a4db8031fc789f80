/*
 * Checks deadlines, cancellable sleeps, a periodic interval, one-shot timers and a race between a
 * function, a deadline and an outer token. Helper threads sleep briefly and then fire a token,
 * while the test measures how long the call under test takes. Lower bounds on time are exact,
 * because nothing may end early, whereas upper bounds leave slack for scheduling. Timer callbacks
 * run on another thread and write to the test's locals, so those are atomics or latches declared
 * before the timer.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, SaturatesAtBothEnds) {
  EXPECT_TRUE(Deadline::after(0s).expired());
  EXPECT_TRUE(Deadline::after(-5s).expired());
  // A passed deadline has zero time remaining, not a negative amount that callers would have to
  // guard against.
  EXPECT_EQ(Deadline::after(-5s).remaining(), Clock::duration::zero());

  // The current time plus the largest duration would overflow, so the result becomes the deadline
  // that never comes.
  const Deadline far = Deadline::after(Clock::duration::max());
  EXPECT_TRUE(far.is_never());
  EXPECT_FALSE(far.expired());
  EXPECT_EQ(far.remaining(), Clock::duration::max());

  const Deadline soon = Deadline::after(1h);
  EXPECT_FALSE(soon.expired());
  EXPECT_GT(soon.remaining(), 59min);
  EXPECT_LE(soon.remaining(), 1h);
  EXPECT_LT(soon, Deadline::never());
}

TEST(Sleep, RunsItsFullLengthWhenNotCancelled) {
  const CancellationToken token;
  const auto start = Clock::now();
  // Sleeps return true when they ran to their end and false when the token cut them short.
  EXPECT_TRUE(sleep_for(30ms, token));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_TRUE(sleep_until(Deadline::after(0s), token));
}

TEST(Sleep, EndsWithinMillisecondsOfTheTokenFiring) {
  const CancellationToken token;
  std::thread firer([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(sleep_for(900s, token));
  // The token fires after 20 ms, and 50 ms more are allowed for waking up.
  EXPECT_LT(Clock::now() - start, 20ms + 50ms);
  firer.join();
  // Once fired, even a zero-length sleep reports the cancellation.
  EXPECT_FALSE(sleep_for(0s, token));
  EXPECT_FALSE(sleep_until(Deadline::never(), token));
}

TEST(Interval, SkipsTicksMissedWhileBusy) {
  const CancellationToken token;
  // Taken before the interval is created, so a tick cannot come earlier than its multiple of 20 ms
  // counted from here.
  const auto start = Clock::now();
  Interval interval(20ms);
  EXPECT_TRUE(interval.wait_next(token));
  EXPECT_GE(Clock::now() - start, 20ms);

  // The first tick came at about 20 ms, so this ends near 75 ms with the 40 and 60 ms ticks
  // missed. They count as one overdue tick, and the next is due at 80 ms, not 20 ms after the late
  // one.
  std::this_thread::sleep_for(55ms);  // busy past the ticks at 40 and 60 ms
  const auto late = Clock::now();
  EXPECT_TRUE(interval.wait_next(token));  // the overdue tick, at once
  EXPECT_LT(Clock::now() - late, 15ms);
  EXPECT_TRUE(interval.wait_next(token));  // then back on the grid, at 80 ms
  EXPECT_GE(Clock::now() - start, 80ms);

  token.cancel();
  EXPECT_FALSE(interval.wait_next(token));
}

TEST(Timer, FiresOnceAtItsDeadline) {
  std::atomic<int> runs{0};
  std::latch fired(1);
  const auto start = Clock::now();
  std::atomic<Clock::duration> when{};
  // The handle must stay in a variable, since dropping it would unschedule the callback.
  Timer timer = Timer::at(Deadline::after(30ms), [&] {
    when = Clock::now() - start;
    ++runs;
    fired.count_down();
  });
  fired.wait();
  EXPECT_GE(when.load(), 30ms);
  // Gives a wrongly repeated callback time to show up in runs.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 1);
}

TEST(Timer, DroppingOneUnschedulesIt) {
  std::atomic<bool> ran{false};
  std::latch later_fired(1);
  {
    Timer dropped = Timer::at(Deadline::after(20ms), [&] { ran = true; });
  }
  Timer cancelled = Timer::at(Deadline::after(20ms), [&] { ran = true; });
  cancelled.cancel();
  // Due after the other two, so once it has fired their turn has passed and ran can be checked.
  Timer later = Timer::at(Deadline::after(40ms), [&] { later_fired.count_down(); });
  later_fired.wait();  // the timer thread has gone past both
  EXPECT_FALSE(ran);
}

TEST(Timer, DroppingOneWaitsForItsRunningCallback) {
  std::atomic<bool> started{false}, finished{false};
  std::optional<Timer> timer = Timer::at(Deadline::after(0s), [&] {
    started = true;
    std::this_thread::sleep_for(40ms);
    finished = true;
  });
  while (!started) std::this_thread::yield();
  // The callback has started but sleeps for 40 ms. Only a reset that waits for it can find
  // finished set, and without that wait the callback could write to locals that are gone.
  timer.reset();
  EXPECT_TRUE(finished);
}

struct RaceCase {
  const char* name;
  bool outer_fired_before;
  std::optional<Clock::duration> deadline;  // none: no deadline
  std::optional<Clock::duration> fire_outer_after;
  // The function returns true if its token fires within this time, false if it works to the end
  // undisturbed.
  Clock::duration work;  // how long fn waits for its token
  RaceOutcome expected;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class Race : public ::testing::TestWithParam<RaceCase> {};

TEST_P(Race, ReportsWhatCameFirst) {
  const RaceCase& c = GetParam();
  const CancellationToken outer;
  if (c.outer_fired_before) outer.cancel();
  std::thread firer;
  if (c.fire_outer_after)
    firer = std::thread([outer, after = *c.fire_outer_after] {
      std::this_thread::sleep_for(after);
      outer.cancel();
    });
  const Deadline deadline = c.deadline ? Deadline::after(*c.deadline) : Deadline::never();

  const auto start = Clock::now();
  const Raced<bool> raced = race(outer, deadline, [&](const CancellationToken& token) {
    return token.wait_for(c.work);
  });
  // Less than the 5 s of work in the cases that are cut short, so a race that let the function run
  // on would fail here.
  EXPECT_LT(Clock::now() - start, 2s);
  if (firer.joinable()) firer.join();

  EXPECT_EQ(raced.outcome, c.expected);
  // fn's token fired exactly when something beat it.
  EXPECT_EQ(raced.value, c.expected != RaceOutcome::completed);
}

// The last case has both reasons present from the start and fixes their rank: cancellation is
// reported ahead of the deadline.
INSTANTIATE_TEST_SUITE_P(
    Winners, Race,
    ::testing::Values(
        RaceCase{"completes_without_deadline", false, std::nullopt, std::nullopt, 5ms, RaceOutcome::completed},
        RaceCase{"completes_before_deadline", false, 5s, std::nullopt, 5ms, RaceOutcome::completed},
        RaceCase{"completes_before_cancellation", false, std::nullopt, 200ms, 5ms, RaceOutcome::completed},
        RaceCase{"cancelled_midway", false, 5s, 20ms, 5s, RaceOutcome::cancelled},
        RaceCase{"deadline_passes", false, 30ms, std::nullopt, 5s, RaceOutcome::timed_out},
        RaceCase{"already_cancelled", true, 5s, std::nullopt, 5s, RaceOutcome::cancelled},
        RaceCase{"deadline_already_passed", false, 0s, std::nullopt, 5s, RaceOutcome::timed_out},
        RaceCase{"cancellation_beats_a_passed_deadline", true, 0s, std::nullopt, 5s, RaceOutcome::cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RaceWithoutValue, ReportsTheOutcome) {
  const CancellationToken outer;
  int runs = 0;
  // The function waits without a limit, so race can return only because the deadline fires the
  // token it passed in.
  const Raced<void> raced = race(outer, Deadline::after(20ms), [&](const CancellationToken& token) {
    ++runs;
    token.wait();
  });
  EXPECT_EQ(raced.outcome, RaceOutcome::timed_out);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(outer.is_cancelled());  // a deadline fires only fn's token
}

}  // namespace
}  // namespace tarvik::platform
