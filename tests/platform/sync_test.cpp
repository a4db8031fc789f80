/*
 * Checks a semaphore, a one-at-a-time flag, a cell filled once and a lock whose waits can be
 * cancelled, both step by step and with threads racing for them. Permits and guards give back what
 * they hold when destroyed, so scopes, moves and optional resets in the tests decide when a
 * release happens. Failed waits must report their reason and leave the primitive usable. Threads
 * are lined up with latches or by polling the number of waiters, and are joined before the final
 * state is checked.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;

// Polls every millisecond with no time limit, so a condition that stays false hangs the test.
void wait_until(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(1ms);
}

TEST(Semaphore, CountsPermitsAndReturnsThemOnDrop) {
  Semaphore semaphore(2);
  std::optional<Semaphore::Permit> first = semaphore.try_acquire();
  std::optional<Semaphore::Permit> second = semaphore.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(semaphore.try_acquire());

  // Ownership moves to the new permit, but the optional stays engaged with an empty permit that
  // reset() then destroys.
  Semaphore::Permit moved = std::move(*first);
  first.reset();  // a moved-from permit gives nothing back
  EXPECT_EQ(semaphore.available(), 0u);
  // The count goes from 0 to 1: the permit second held before is returned, and the moved one stays
  // out.
  second = std::move(moved);  // assigning over a permit returns the old one
  EXPECT_EQ(semaphore.available(), 1u);
  second.reset();
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held = semaphore.try_acquire();
  ASSERT_TRUE(held);

  constexpr int waiters = 8;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  const CancellationToken token;
  for (int i = 0; i < waiters; ++i) {
    // i is captured by value, as the loop changes it while the thread is still waiting.
    threads.emplace_back([&, i] {
      Result<Semaphore::Permit> permit = semaphore.acquire(token);
      ASSERT_TRUE(permit);
      // Declared after permit and so destroyed before it: the entry is recorded before the next
      // waiter can be served.
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Start the next thread only when this one is in line. For i = 0 that means one waiter, and so
    // the arrival order is 0 to 7.
    wait_until([&] { return semaphore.waiting() == static_cast<std::size_t>(i) + 1; });
  }
  EXPECT_FALSE(semaphore.try_acquire());  // no barging past the line
  held.reset();
  for (std::thread& t : threads) t.join();

  std::vector<int> expected(waiters);
  for (int i = 0; i < waiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(semaphore.available(), 1u);
}

struct FailedWait {
  const char* name;
  bool fired_before;
  std::optional<Clock::duration> fire_after;
  // A function rather than a value, because the cases are built before the tests run. A ready-made
  // 30 ms deadline could have passed by the time its test starts.
  Deadline (*deadline)();
  const char* expected;
};

void PrintTo(const FailedWait& c, std::ostream* os) { *os << c.name; }

class SemaphoreWait : public ::testing::TestWithParam<FailedWait> {};

TEST_P(SemaphoreWait, EndsWithItsReason) {
  const FailedWait& c = GetParam();
  Semaphore semaphore(1);
  // Takes the only permit, so the acquire below cannot succeed and has to end for one of the
  // listed reasons.
  auto held = semaphore.try_acquire();
  const CancellationToken token;
  if (c.fired_before) token.cancel();
  std::thread firer;
  // The thread gets its own copy of the token. Copies share one state, so cancelling the copy
  // wakes the waiter.
  if (c.fire_after)
    firer = std::thread([token, after = *c.fire_after] {
      std::this_thread::sleep_for(after);
      token.cancel();
    });

  const auto start = Clock::now();
  const Result<Semaphore::Permit> permit = semaphore.acquire(token, c.deadline());
  EXPECT_LT(Clock::now() - start, 1s);
  // Join before the first ASSERT: returning with a joinable std::thread would terminate the
  // process.
  if (firer.joinable()) firer.join();
  ASSERT_FALSE(permit);
  EXPECT_EQ(permit.error().message, c.expected);
  // The failed waiter must have left the line. Otherwise the permit returned next could go to it
  // and be lost.
  EXPECT_EQ(semaphore.waiting(), 0u);
  held.reset();
  EXPECT_EQ(semaphore.available(), 1u);
}

// The first two cases expect the same message, so a token fired beforehand reads just like one
// fired during the wait.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SemaphoreWait,
    ::testing::Values(
        FailedWait{"cancelled_while_waiting", false, 20ms, Deadline::never, "cancelled while waiting for a permit"},
        FailedWait{"cancelled_before", true, std::nullopt, Deadline::never, "cancelled while waiting for a permit"},
        FailedWait{"deadline_passes", false, std::nullopt, [] { return Deadline::after(30ms); },
                   "timed out waiting for a permit"},
        FailedWait{"deadline_already_passed", false, std::nullopt, [] { return Deadline::after(0s); },
                   "timed out waiting for a permit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Semaphore, ACancelledWaiterLeavesTheLine) {
  Semaphore semaphore(1);
  auto held = semaphore.try_acquire();
  const CancellationToken leaving;
  std::thread quitter([&] { EXPECT_FALSE(semaphore.acquire(leaving)); });
  // Waiting for each thread in turn puts the quitter at the head of the line, the place where a
  // stale entry would block the stayer.
  wait_until([&] { return semaphore.waiting() == 1; });
  std::thread stayer([&] { EXPECT_TRUE(semaphore.acquire_for(5s)); });
  wait_until([&] { return semaphore.waiting() == 2; });

  leaving.cancel();
  quitter.join();
  held.reset();  // goes to the one still waiting
  stayer.join();
  EXPECT_EQ(semaphore.available(), 1u);
  // A permit that is free is taken at once even with a timeout of zero.
  EXPECT_TRUE(semaphore.acquire_for(0s));
}

// Permits taken and given back without the lock while others line up for
// them: never more out than there are, and no waiter is left asleep beside
// a free permit (a lost wake-up hangs the waits until their long deadline).
TEST(Semaphore, ParallelTakersNeverExceedThePermitsAndNoWaiterIsForgotten) {
  constexpr std::size_t permits = 3;
  constexpr int threads_count = 12;
  constexpr int rounds = 3000;
  Semaphore semaphore(permits);
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> most_held{0};
  std::atomic<int> timed_out{0};
  // Called with a permit in hand. It counts the holders including itself and raises most_held to
  // that number if it is higher. A failed exchange reloads seen: with now = 2 and another thread
  // storing 3, seen becomes 3 and the loop stops.
  const auto hold = [&] {
    const std::size_t now = held.fetch_add(1) + 1;
    std::size_t seen = most_held.load();
    while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
    }
    held.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_count; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // In each round threads with even and odd t do opposite things, and they swap in the next.
        // Lock-free takers and queued waiters therefore keep meeting.
        if ((i + t) % 2 == 0) {
          if (auto permit = semaphore.try_acquire()) hold();
          continue;
        }
        // The timeout is there to make a forgotten waiter show up as a count in timed_out instead
        // of hanging the test.
        auto permit = semaphore.acquire_for(10s);
        if (!permit) {
          timed_out.fetch_add(1);
          continue;
        }
        // hold() is finished before the permit is destroyed, so held does not count a permit that
        // has already been returned.
        hold();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(timed_out.load(), 0);
  EXPECT_LE(most_held.load(), permits);
  EXPECT_EQ(semaphore.available(), permits);
  EXPECT_EQ(semaphore.waiting(), 0u);
}

TEST(OneInFlight, HandsOutOneGuardAtATime) {
  OneInFlight flag;
  {
    std::optional<OneInFlight::Guard> guard = flag.try_begin();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(flag.in_flight());
    EXPECT_FALSE(flag.try_begin());
    // The flag now belongs to moved, which clears it at the end of this scope.
    OneInFlight::Guard moved = std::move(*guard);
    guard.reset();  // the moved-from guard releases nothing
    EXPECT_TRUE(flag.in_flight());
  }
  EXPECT_FALSE(flag.in_flight());
  EXPECT_TRUE(flag.try_begin());
}

TEST(OneInFlight, OnlyOneOfManyRacingThreadsBegins) {
  OneInFlight flag;
  constexpr int threads = 16;
  std::latch start(threads);
  // Without this second latch a fast racer could drop its guard before a slow one tries. The slow
  // one would then rightly begin too, and began would reach 2.
  std::latch tried(threads);
  std::atomic<int> began{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < threads; ++i) {
    racers.emplace_back([&] {
      start.arrive_and_wait();
      auto guard = flag.try_begin();
      if (guard) ++began;
      tried.arrive_and_wait();  // every guard is held until all have tried
    });
  }
  for (std::thread& t : racers) t.join();
  EXPECT_EQ(began, 1);
  EXPECT_FALSE(flag.in_flight());
}

TEST(OnceCell, ManyRacingCallersShareOneInit) {
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  constexpr int threads = 32;
  std::latch start(threads);
  std::atomic<int> inits{0};
  std::vector<const std::string*> seen(threads);
  std::vector<std::thread> callers;
  for (int i = 0; i < threads; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      Result<const std::string*> value = cell.get_or_init([&] {
        ++inits;
        // Keeps the init running long enough for the other callers to arrive while it is under
        // way.
        std::this_thread::sleep_for(20ms);
        return std::string("settings");
      });
      ASSERT_TRUE(value);
      // Each thread writes its own element of a vector sized in advance, so no lock is needed.
      seen[i] = *value;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(inits, 1);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "settings");
  // Compares addresses, not text: every caller must get a pointer to the one value in the cell.
  for (const std::string* value : seen) EXPECT_EQ(value, cell.get());
}

TEST(OnceCell, AFailedInitLeavesItEmptyForTheNextCaller) {
  OnceCell<int> cell;
  std::latch failing_started(1);
  std::latch release(1);
  std::atomic<int> inits{0};
  std::thread first([&] {
    const Result<const int*> value = cell.get_or_init([&]() -> Result<int> {
      ++inits;
      failing_started.count_down();
      release.wait();
      return make_error("config unreadable");
    });
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "config unreadable");
  });
  // From here on the first init is known to be running, so the waiters cannot start one of their
  // own.
  failing_started.wait();
  std::vector<std::thread> waiters;
  std::atomic<int> got_value{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      const Result<const int*> value = cell.get_or_init([&] {
        ++inits;
        return 11;
      });
      if (value && **value == 11) ++got_value;
    });
  }
  std::this_thread::sleep_for(20ms);  // let the waiters queue up behind the first
  release.count_down();
  first.join();
  for (std::thread& t : waiters) t.join();
  // One failed init plus one good one. After the failure a single waiter runs its function and the
  // other three share the 11, even if some arrive late.
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(got_value, 4);

  // The exception comes back as an error, so no pointer into the temporary cell is kept.
  const Result<const int*> thrown = OnceCell<int>().get_or_init([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "boom");
}

TEST(OnceCell, SetFillsOnlyAnEmptyCell) {
  OnceCell<int> cell;
  EXPECT_TRUE(cell.set(1));
  const Status again = cell.set(2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "value is already set");
  bool ran = false;
  // The cell is already filled, so the function must not be called and the first value, 1, is
  // returned.
  const Result<const int*> value = cell.get_or_init([&] {
    ran = true;
    return 3;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(**value, 1);
}

// On its own this text reports a poisoned lock. A wait that is cancelled or times out adds its
// reason after a colon.
constexpr const char* failure_text = "failed to lock upload state";

TEST(CancellableLocked, AWaitForAHeldLockEndsWithTheTokenOrDeadline) {
  CancellableLocked<int> state{failure_text, 5};
  {
    auto held = state.lock();
    ASSERT_TRUE(held);
    **held = 6;

    const CancellationToken token;
    std::thread firer([token] {
      std::this_thread::sleep_for(20ms);
      token.cancel();
    });
    // The thread waits for a lock it holds itself, so nothing but the token can end this wait.
    const auto cancelled = state.lock(token);
    firer.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "failed to lock upload state: cancelled");

    // The token has already fired, so this reports the lock's error in place of a value from the
    // function.
    const Result<int> skipped = state.with_lock(token, [](int& v) { return v; });
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message, "failed to lock upload state: cancelled");

    // A fresh token that nobody fires leaves the deadline as the one way out.
    const auto timed_out = state.lock(CancellationToken(), Deadline::after(20ms));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "failed to lock upload state: timed out");
  }
  // Failed waits leave the lock usable.
  const Result<int> read = state.with_lock(CancellationToken(), [](int& v) { return v; });
  ASSERT_TRUE(read);
  // The 6 written through the guard replaced the initial 5 and outlived the failed waits.
  EXPECT_EQ(*read, 6);
}

TEST(CancellableLocked, AHolderThatFailsPoisonsItForWaitersToo) {
  CancellableLocked<int> state{failure_text};
  std::latch holding(1);
  std::thread holder([&] {
    const Status failed = state.with_lock(CancellationToken(), [&](int& v) {
      v = -1;
      // Counted down while the lock is held, so the main thread starts its wait during the 30 ms
      // before the throw.
      holding.count_down();
      std::this_thread::sleep_for(30ms);
      throw std::runtime_error("half-written");
    });
    // The holder gets its own exception's message, while others see the lock's failure text.
    EXPECT_EQ(failed.error().message, "half-written");
  });
  holding.wait();
  const auto waited = state.lock(CancellationToken());  // queued behind the failing holder
  holder.join();
  ASSERT_FALSE(waited);
  // No reason is appended, which tells poisoning apart from a cancelled wait.
  EXPECT_EQ(waited.error().message, failure_text);
  const auto poisoned = state.lock();
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message, failure_text);
}

}  // namespace
}  // namespace tarvik::platform
