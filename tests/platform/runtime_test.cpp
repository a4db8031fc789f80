/*
 * Runs pools and free-standing tasks on real threads and checks who runs a job, when it ends and
 * what its join yields. Most tests park jobs on a latch or a CancellationToken, wait until the
 * jobs have started, and then look at thread counts, thread names or joined results. Jobs mostly
 * capture the test's locals by reference, so tasks are joined, or the pool destroyed, before those
 * locals go away. Where a handle is dropped on purpose, the shared state is held by shared_ptr
 * instead. Timed joins turn a stuck job into a failed expectation rather than a hang.
 */
#include "support/eventually.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;

// Linux limits a thread name to 16 bytes with its terminator, so "tarvik-blocking", at 15
// characters, just fits. The zeroed buffer is still a valid empty string if the call fails without
// writing.
std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

using test_support::eventually;

TEST(TaskPool, TasksBlockedForLongDoNotHoldUpAShortOne) {
  // Two threads against 64 sleepers: the pool has to grow far past its minimum before the short
  // task gets a turn.
  TaskPool pool({.thread_name = "test-pool", .min_threads = 2});
  std::atomic<int> sleeping{0};
  std::vector<TaskHandle<void>> blocked;
  for (int i = 0; i < 64; ++i) {
    // The sleep watches the token passed to the body, which abort() fires further down. Without it
    // the joins would last the full 900 s.
    blocked.push_back(pool.spawn([&](const CancellationToken& token) {
      ++sleeping;
      sleep_for(900s, token);
    }));
  }
  EXPECT_TRUE(eventually([&] { return sleeping == 64; }));

  // The clock starts once the sleepers are in place, so the 500 ms bound covers just the short
  // task and not the growth to 64 threads.
  const auto start = Clock::now();
  auto short_task = pool.spawn([] { return current_thread_name(); });
  // Two layers: an empty optional means the wait timed out, while an error inside the Result means
  // the task itself failed.
  const std::optional<Result<std::string>> name = short_task.join_for(2s);
  EXPECT_LT(Clock::now() - start, 500ms);
  // 64 sleeping threads plus the one that ran the short task make 65.
  EXPECT_GE(pool.thread_count(), 65u);
  // Abort them all before joining the first, so the sleepers wind down side by side.
  for (auto& task : blocked) task.abort();
  for (auto& task : blocked) EXPECT_EQ(task.join().error().message, "task was aborted");

  // This check comes after the joins because ASSERT returns from the test at once, which earlier
  // on would leave the 64 sleepers unaborted.
  ASSERT_TRUE(name.has_value() && *name);
  EXPECT_EQ(**name, "test-pool");
}

// One thread still looking for work after its job, the others asleep: jobs
// queued together, each waiting for all of them to start, must each get a
// thread of their own, not wait behind the spinning one.
TEST(TaskPool, JobsQueuedBesideASpinningThreadStillWakeSleepingOnes) {
  constexpr int together = 4;
  TaskPool pool({.thread_name = "test-pool", .min_threads = together, .spin_for_next = 200ms});
  std::vector<TaskHandle<void>> warm_up;
  // No warm-up job can return until four have arrived, which forces four threads to exist at the
  // same time.
  std::latch warm(together);
  for (int i = 0; i < together; ++i) warm_up.push_back(pool.spawn([&] { warm.arrive_and_wait(); }));
  for (auto& task : warm_up) ASSERT_TRUE(task.join());
  // Twice the 200 ms spin, so even the thread that finished last has had time to give up.
  std::this_thread::sleep_for(400ms);     // all asleep now
  ASSERT_TRUE(pool.spawn([] {}).join());  // one thread spins after it

  std::atomic<int> started{0};
  // Serves as a broadcast event rather than a cancellation: the last job to start fires it and
  // frees the others.
  const CancellationToken all_started;
  std::vector<TaskHandle<bool>> jobs;
  for (int i = 0; i < together; ++i)
    jobs.push_back(pool.spawn([&] {
      if (++started == together) all_started.cancel();
      // Yields true if the token fired in time. If one job were stuck behind another, started
      // would stop at 3 and the waiting jobs would return false after 5 s.
      return all_started.wait_for(5s);
    }));
  for (auto& job : jobs) EXPECT_TRUE(job.join().value()) << "a job waited behind another";
}

// Jobs queued one after another, at every moment of the spin after the last
// one, including just as the thread gives up: each runs although nobody
// wakes a thread that was spinning when it was queued.
TEST(TaskPool, NoJobIsLeftBehindAThreadThatStopsSpinning) {
  TaskPool pool({.thread_name = "test-pool", .min_threads = 1, .spin_for_next = 20us});
  for (int i = 0; i < 3000; ++i) {
    // Pauses run from 0 to 40 us and then start over, so they cover both sides of the 20 us spin.
    // 3000 rounds make about 73 sweeps.
    const auto pause_until = Clock::now() + std::chrono::microseconds(i % 41);
    // Busy waiting, because a sleep is too coarse to hit steps of one microsecond.
    while (Clock::now() < pause_until) {
    }
    const std::optional<Result<int>> ran = pool.spawn([i] { return i; }).join_for(5s);
    ASSERT_TRUE(ran.has_value()) << "job " << i << " was never run";
    EXPECT_EQ(**ran, i);
  }
}

// The result tells the two endings apart: true when the flag was seen, false when the time ran
// out. The 10 s limit leaves ample room for a flag set after 5 ms.
TEST(SpinUntil, SeesAFlagSetMeanwhileAndGivesUpOnOneNeverSet) {
  std::atomic<bool> never = false;
  EXPECT_FALSE(spin_until(never, 1ms));
  std::atomic<bool> soon = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    soon = true;
  });
  EXPECT_TRUE(spin_until(soon, 10s));
  setter.join();
}

// hardware_concurrency may return 0, so max guarantees at least four threads. With 8 processors,
// 16 threads add 20,000 each and the total must be 320,000.
TEST(SpinLock, KeepsThreadsThatWantItTogetherOutOfEachOther) {
  // More threads than processors too, so that a holder is preempted.
  const unsigned threads = 2 * std::max(2u, std::thread::hardware_concurrency());
  constexpr int rounds = 20'000;
  SpinLock lock;
  long long total = 0;  // a plain value: only the lock keeps the additions whole
  std::vector<std::thread> adders;
  for (unsigned t = 0; t < threads; ++t)
    adders.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        const std::lock_guard held(lock);
        // Read, add and write are separate steps. If two threads overlapped here, one addition
        // would be lost and the total would come out too small.
        total = total + 1;
      }
    });
  for (std::thread& adder : adders) adder.join();
  EXPECT_EQ(total, static_cast<long long>(threads) * rounds);
}

TEST(TaskPool, IdleThreadsAboveTheFloorRetire) {
  TaskPool pool({.thread_name = "test-pool", .min_threads = 1, .idle_timeout = 20ms});
  std::atomic<int> running{0};
  const CancellationToken release;
  std::vector<TaskHandle<void>> tasks;
  // Each task holds its thread until release fires, so six tasks need six threads although the
  // floor is one.
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(pool.spawn([&] {
      ++running;
      release.wait();
    }));
  }
  EXPECT_TRUE(eventually([&] { return running == 6; }));
  EXPECT_EQ(pool.thread_count(), 6u);
  release.cancel();
  for (auto& task : tasks) ASSERT_TRUE(task.join());

  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
  // The thread at the floor stays and takes the next task.
  std::this_thread::sleep_for(60ms);
  // The 60 ms are three idle timeouts, long enough for a pool that ignored its floor to drop the
  // last thread too.
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(*pool.spawn([] { return 3; }).join(), 3);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, DestructionRunsEveryQueuedJob) {
  std::atomic<int> ran{0};
  {
    // The inner scope ends the pool while jobs are probably still queued. The counter sits outside
    // it, so it outlives every job that increments it.
    TaskPool pool;
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(pool.submit([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      }));
  }
  EXPECT_EQ(ran, 20);
}

TEST(TaskPool, AThrowingJobLeavesThePoolWorking) {
  TaskPool pool({.min_threads = 1});
  // submit returns no handle that could carry the exception, and one escaping a thread would end
  // the process. The pool therefore has to catch it and go on serving jobs.
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("lost"); }));
  EXPECT_EQ(*pool.spawn([] { return 8; }).join(), 8);
}

// The name doubles as the test's suffix, so it must be unique and made of letters, digits and
// underscores.
struct BodyCase {
  const char* name;
  std::function<Result<std::string>()> body;
  Result<std::string> expected;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class TaskBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(TaskBody, BecomesTheJoinedResult) {
  const Result<std::string> joined = spawn(GetParam().body).join();
  const Result<std::string>& expected = GetParam().expected;
  // Compare which side is filled first, since reading the value of a Result that holds an error is
  // not valid.
  ASSERT_EQ(joined.has_value(), expected.has_value());
  if (expected)
    EXPECT_EQ(*joined, *expected);
  else
    EXPECT_EQ(joined.error(), expected.error());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TaskBody,
    ::testing::Values(
        BodyCase{"value", [] { return Result<std::string>("done"); }, Result<std::string>("done")},
        BodyCase{"error", [] { return Result<std::string>(make_error("disk full")); }, make_error("disk full")},
        BodyCase{"standard_exception",
                 []() -> Result<std::string> { throw std::runtime_error("bad header"); },
                 make_error("bad header")},
        BodyCase{"other_exception", []() -> Result<std::string> { throw 7; }, make_error("unknown exception")}),
    [](const auto& info) { return std::string(info.param.name); });

// A body may return a plain value, nothing or a Status. The Status is not nested in another
// Result: its error becomes the task's own error.
TEST(Task, PlainValuesAndVoidBodiesBecomeResults) {
  TaskHandle<int> number = spawn([] { return 5; });
  TaskHandle<void> nothing = spawn([](const CancellationToken&) {});
  TaskHandle<void> failing = spawn([]() -> Status { return make_error("no space"); });
  EXPECT_EQ(*number.join(), 5);
  EXPECT_TRUE(nothing.join());
  EXPECT_EQ(failing.join().error().message, "no space");
}

TEST(Task, AbortOfASleepingTaskEndsItPromptly) {
  std::latch sleeping(1);
  auto task = spawn([&](const CancellationToken& token) {
    // Counted down just before the sleep, so the abort may land slightly early. That does no harm,
    // as a sleep on a fired token ends at once.
    sleeping.count_down();
    return sleep_for(900s, token) ? 1 : 0;
  });
  sleeping.wait();
  const auto start = Clock::now();
  task.abort();
  const Result<int> joined = task.join();
  EXPECT_LT(Clock::now() - start, 100ms);
  // The body does return 0 after its sleep is cut short, but join reports the abort in place of
  // that value.
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, "task was aborted");
}

TEST(Task, AbortBeforeTheBodyReturnsWinsOverItsValue) {
  std::latch release(1);
  auto ignores_token = spawn([&] {
    release.wait();
    return 5;
  });
  // The order matters: the body is still held by the latch here, so the abort surely comes before
  // its return.
  ignores_token.abort();
  release.count_down();
  EXPECT_EQ(ignores_token.join().error().message, "task was aborted");

  auto finished = spawn([] { return 6; });
  // The reverse order: once the task is known to be finished, a late abort must leave its value 6
  // alone.
  ASSERT_TRUE(eventually([&] { return finished.is_finished(); }));
  finished.abort();
  EXPECT_EQ(*finished.join(), 6);
}

TEST(Task, JoinForWaitsAtMostItsTimeoutAndJoinHandsOutOnce) {
  std::latch release(1);
  auto task = spawn([&] {
    release.wait();
    return std::make_unique<int>(9);  // move-only results come out whole
  });
  // A timed-out join consumes nothing, so the same handle can be joined again below.
  EXPECT_FALSE(task.join_for(20ms).has_value());
  EXPECT_FALSE(task.is_finished());
  release.count_down();
  // Adding this to the current time would overflow, so join_for has to treat it as no limit.
  auto joined = task.join_for(Clock::duration::max());
  ASSERT_TRUE(joined.has_value() && *joined);
  // Three layers to unwrap: the optional, the Result and the unique_ptr.
  EXPECT_EQ(***joined, 9);
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(task.join().error().message, "task was already joined");
}

TEST(Task, ADroppedHandleLeavesTheTaskRunning) {
  // Nothing joins this task, so it could outlast the test if the wait below failed. Shared
  // ownership keeps the latch and the flag alive for it.
  auto release = std::make_shared<std::latch>(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The returned handle dies at the end of this statement, while the latch still keeps the body
  // from finishing.
  spawn([release, done] {
    release->wait();
    *done = true;
  });
  release->count_down();
  EXPECT_TRUE(eventually([&] { return done->load(); }));
}

TEST(Task, MoveOnlyBodiesRunAndAreReleasedBeforeJoinReturns) {
  auto resource = std::make_shared<int>(4);
  std::weak_ptr<int> watch = resource;
  // The unique_ptr makes the lambda move-only, and moving the shared_ptr in leaves the body as the
  // sole owner. watch can thus expire only when the body is destroyed.
  auto owner = std::make_unique<std::shared_ptr<int>>(std::move(resource));
  auto task = spawn([owner = std::move(owner)] { return **owner; });
  EXPECT_EQ(*task.join(), 4);
  EXPECT_TRUE(watch.expired());
}

// Fills one pool with tasks that block until released, then checks a short
// task on the other pool runs at once, on that pool's own threads.
struct PoolPair {
  const char* name;
  std::function<TaskHandle<void>(std::function<void()>)> saturate;
  std::function<TaskHandle<std::string>(std::function<std::string()>)> probe;
  // Name expected for the thread that runs the probe, which shows that the job was not run by the
  // saturated pool.
  const char* probe_thread;
};

void PrintTo(const PoolPair& c, std::ostream* os) { *os << c.name; }

class SeparatePools : public ::testing::TestWithParam<PoolPair> {};

TEST_P(SeparatePools, SaturatingOneLeavesTheOtherFree) {
  const PoolPair& pair = GetParam();
  const CancellationToken release;
  std::atomic<int> waiting{0};
  std::vector<TaskHandle<void>> blocked;
  for (int i = 0; i < 32; ++i) {
    blocked.push_back(pair.saturate([&] {
      ++waiting;
      release.wait();
    }));
  }
  EXPECT_TRUE(eventually([&] { return waiting == 32; }));

  auto probe = pair.probe(current_thread_name);
  const auto name = probe.join_for(2s);
  // Release the blocked tasks before any ASSERT can return, or they would go on waiting on locals
  // that are gone.
  release.cancel();
  ASSERT_TRUE(name.has_value() && *name);
  EXPECT_EQ(**name, pair.probe_thread);
  for (auto& task : blocked) EXPECT_TRUE(task.join());
}

// Tested in both directions, since one pool could be independent of the other without the reverse
// being true.
INSTANTIATE_TEST_SUITE_P(
    Runtime, SeparatePools,
    ::testing::Values(
        PoolPair{"workers_busy", [](auto fn) { return spawn(std::move(fn)); },
                 [](auto fn) { return spawn_blocking(std::move(fn)); }, "tarvik-blocking"},
        PoolPair{"blocking_busy", [](auto fn) { return spawn_blocking(std::move(fn)); },
                 [](auto fn) { return spawn(std::move(fn)); }, "tarvik-worker"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::platform
