/*
 * Checks how Locked<T> hands out its value, through a guard from lock() or a function given to
 * with_lock(), and when it stops doing so. A holder that ends by an exception, or calls poison(),
 * leaves the lock poisoned, and later attempts return the text given at construction.
 * fail_while_holding() brings that state about and expect_poisoned() checks it through both ways
 * in. Guards that hold the lock are confined to inner blocks, so that it is free before the same
 * thread asks again.
 */
#include "base/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvik {
namespace {

constexpr const char* failure_text = "failed to lock test state";

// Throws from inside a guard's lifetime, so the guard is destroyed unwinding.
void fail_while_holding(Locked<int>& state) {
  try {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    **guard = -1;
    // The guard belongs to the try block, so it is destroyed before the handler runs, while the
    // exception is still unwinding.
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
}

void expect_poisoned(Locked<int>& state) {
  // Two rounds show that a refusal does not clear the poison. The refused guard is still alive
  // when with_lock() runs, so a refusal must not keep the mutex held.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto guard = state.lock();
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), make_error(failure_text));
    const Result<int> read = state.with_lock([](int& v) { return v; });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), make_error(failure_text));
  }
}

TEST(Locked, GivesAccessUnderTheLock) {
  // Arguments after the text construct the value as in std::vector<int>(3, 7): three sevens, so
  // the later push_back makes four elements. Brace construction would give two and end at three.
  Locked<std::vector<int>> numbers{failure_text, 3, 7};
  {
    auto guard = numbers.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(8);
  }
  const Result<size_t> size = numbers.with_lock([](std::vector<int>& v) { return v.size(); });
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 4u);
}

TEST(Locked, SerialisesThreads) {
  Locked<long> counter{failure_text};
  constexpr int threads = 8;
  constexpr int rounds = 5000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&counter, t] {
      for (int i = 0; i < rounds; ++i) {
        if (t % 2 == 0) {
          EXPECT_TRUE(counter.with_lock([](long& n) { ++n; }));
        } else {
          auto guard = counter.lock();
          ASSERT_TRUE(guard);
          const long before = **guard;
          // Yielding between the read and the write gives other threads a chance to run in the
          // gap; without mutual exclusion their increments could be lost and the total would fall
          // short of 8 * 5000 = 40000.
          std::this_thread::yield();
          **guard = before + 1;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(*counter.with_lock([](long& n) { return n; }), long{threads} * rounds);
}

TEST(Locked, UnwindingPastAGuardPoisonsForGood) {
  Locked<int> state{failure_text};
  fail_while_holding(state);
  expect_poisoned(state);
}

TEST(Locked, ExplicitPoisonRefusesLaterLocks) {
  Locked<int> state{failure_text};
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  expect_poisoned(state);
}

TEST(Locked, ExceptionsHandledWithinTheGuardsLifetimeDoNotPoison) {
  Locked<int> state{failure_text};
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  // A guard that lives and dies within a destructor run by unwinding is a
  // normal use, even though an exception is in flight all along.
  struct UsesStateWhileUnwinding {
    Locked<int>& state;
    // An exception is in flight both when this guard is made and when it dies. A guard that only
    // asked whether one is in flight would poison the state here; what counts is unwinding that
    // began during its lifetime.
    ~UsesStateWhileUnwinding() {
      auto guard = state.lock();
      if (guard) ++**guard;
    }
  };
  try {
    UsesStateWhileUnwinding user{state};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  const Result<int> value = state.with_lock([](int& v) { return v; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 1);
}

TEST(Locked, PoisonReachesThreadsWaitingForTheLock) {
  Locked<int> state{failure_text};
  constexpr int waiters = 6;
  // Waiters start only after the holder has its guard, so none of them can get the lock before the
  // failure.
  std::latch holding{1};
  std::atomic<int> refused{0};
  std::thread holder([&] {
    try {
      auto guard = state.lock();
      ASSERT_TRUE(guard);
      holding.count_down();
      // Give the waiters time to block on the mutex; they must be refused
      // whether or not they got there first.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  });
  holding.wait();
  std::vector<std::thread> others;
  for (int i = 0; i < waiters; ++i) {
    others.emplace_back([&] {
      const auto guard = state.lock();
      if (!guard && guard.error().message == failure_text) ++refused;
    });
  }
  holder.join();
  for (std::thread& t : others) t.join();
  EXPECT_EQ(refused.load(), waiters);
  expect_poisoned(state);
}

TEST(WithLock, ReturnsTheResultOfTheFunction) {
  Locked<std::string> name{failure_text, "tarvik"};
  const Result<size_t> length = name.with_lock([](std::string& s) { return s.size(); });
  static_assert(std::is_same_v<decltype(name.with_lock([](std::string&) {})), Status>);
  EXPECT_TRUE(name.with_lock([](std::string& s) { s += "!"; }));

  // A Result-returning function passes its Result through unwrapped.
  auto check = [](std::string& s) -> Result<int> {
    if (s.empty()) return make_error("empty");
    return static_cast<int>(s.size());
  };
  static_assert(std::is_same_v<decltype(name.with_lock(check)), Result<int>>);
  const Result<int> checked = name.with_lock(check);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, 7);

  // A returned error is the function's answer, not a failure of the holder.
  EXPECT_TRUE(name.with_lock([](std::string& s) { s.clear(); }));
  const Result<int> refused = name.with_lock(check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), make_error("empty"));
  const Status reset = name.with_lock([](std::string& s) -> Status {
    s = "reset";
    return ok();
  });
  EXPECT_TRUE(reset);
  EXPECT_EQ(*name.with_lock([](std::string& s) { return s; }), "reset");
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 6u);
}

TEST(WithLock, TurnsAnExceptionIntoAnErrorAndPoisons) {
  Locked<int> state{failure_text};
  const Result<int> thrown = state.with_lock([](int& v) -> int {
    v = 42;
    throw std::out_of_range("index 7 out of range");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), make_error("index 7 out of range"));
  expect_poisoned(state);

  Locked<int> other{failure_text};
  // An int has no what() to take a message from, so the error falls back to the lock's own text.
  const Status odd = other.with_lock([](int&) { throw 7; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), make_error(failure_text));
  expect_poisoned(other);
}

TEST(WithLock, SurvivesAThrowingThreadAmongWorkingOnes) {
  Locked<int> state{failure_text};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Status done = state.with_lock([&](int& n) {
          if (t == 3 && i == 100) throw std::runtime_error("worker failed");
          ++n;
        });
        if (!done) ++failed;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  // Thread 3 fails in round 100 and is refused in its remaining 99, so at least 100 failures are
  // certain; how many the others add depends on scheduling.
  EXPECT_GT(failed.load(), 0);
  expect_poisoned(state);
}

Status increment_with_try(Locked<int>& state) {
  // TRY either returns the lock's error from this function or yields the guard itself, so one star
  // reaches the int where a plain lock() result needs two. The guard dies at return, which lets
  // the next call lock again.
  auto guard = TRY(state.lock());
  ++*guard;
  return ok();
}

TEST(Locked, WorksWithTry) {
  Locked<int> state{failure_text};
  EXPECT_TRUE(increment_with_try(state));
  EXPECT_TRUE(increment_with_try(state));
  EXPECT_EQ(*state.with_lock([](int& n) { return n; }), 2);
  fail_while_holding(state);
  EXPECT_EQ(increment_with_try(state).error(), make_error(failure_text));
}

}  // namespace
}  // namespace tarvik
