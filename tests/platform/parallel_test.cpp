// Work shared with the blocking pool: every index is run once whoever runs
// it, the caller does what no thread began, helpers readied ahead keep to
// the number asked for, and a job's answer or exception reaches the caller.

#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::platform {
namespace {

// Whether every blocking pool thread is idle again within a few seconds.
bool pool_settles() {
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (blocking_pool().idle_count() < blocking_pool().thread_count()) {
    if (std::chrono::steady_clock::now() > given_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ForEachRun, EveryIndexIsRunOnceInRunsOfTheAskedSizes) {
  struct Case {
    std::size_t count, min_run, max_runs, expected_runs;
  };
  for (const Case c : {Case{0, 8, 4, 0}, Case{1, 8, 4, 1}, Case{15, 8, 4, 1}, Case{16, 8, 4, 2}, Case{1000, 8, 4, 4},
                       Case{1001, 1, 3, 3}, Case{5, 0, 4, 4}}) {
    SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(c.min_run) + " in " + std::to_string(c.max_runs));
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<std::size_t> runs = 0;
    for_each_run(c.count, c.min_run, c.max_runs, [&](std::size_t begin, std::size_t end) {
      ++runs;
      EXPECT_LT(begin, end);
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    EXPECT_EQ(runs.load(), c.expected_runs);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << "index " << i;
  }
}

TEST(ForEachClaimed, EveryIndexIsRunOnceAndEndedByTheReturn) {
  struct Case {
    std::size_t count, helpers;
    std::chrono::microseconds each;
  };
  for (const Case c : {Case{0, 3, {}}, Case{1, 3, {}}, Case{5, 0, {}}, Case{64, 7, {}}, Case{2000, 2, {}},
                       Case{40, 7, std::chrono::microseconds(500)}}) {
    SCOPED_TRACE(std::to_string(c.count) + " with " + std::to_string(c.helpers) + " helpers");
    std::vector<std::atomic<int>> began(c.count);
    std::vector<std::atomic<int>> ended(c.count);
    for_each_claimed(c.count, c.helpers, [&](std::size_t i) {
      ++began[i];
      std::this_thread::sleep_for(c.each);
      ++ended[i];
    });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(began[i].load(), 1) << "index " << i;
      EXPECT_EQ(ended[i].load(), 1) << "index " << i;
    }
  }
}

TEST(ForEachClaimed, SlowIndicesAreTakenByWhoeverIsFree) {
  // The caller's first index holds it until the helpers have taken the
  // rest (or for long, when none comes): a loaded machine may start them late.
  const auto caller = std::this_thread::get_id();
  std::atomic<int> by_caller = 0;
  std::atomic<int> by_helpers = 0;
  for_each_claimed(50, 3, [&](std::size_t) {
    if (std::this_thread::get_id() != caller) {
      ++by_helpers;
      return;
    }
    if (++by_caller > 1) return;
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (by_helpers < 49 && std::chrono::steady_clock::now() < given_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(by_caller.load(), 1);
  EXPECT_EQ(by_helpers.load(), 49);
}

// Helpers readied ahead join as the helpers a for_each_claimed may have,
// never beyond them, and leave once one has begun or their patience is over.
TEST(ReadyClaimHelpers, ReadiedHelpersCountAmongTheHelpersAsked) {
  ready_claim_helpers(6, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them stand by
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::atomic<int>> seen(60);
  for_each_claimed(seen.size(), 2, [&](std::size_t i) {
    ++seen[i];
    {
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), 1) << "index " << i;
  EXPECT_LE(threads.size(), 3u);
  EXPECT_TRUE(pool_settles()) << "readied helpers still running once one had begun";
}

TEST(ReadyClaimHelpers, HelpersThatSeeNoneBeginLeaveAfterTheirPatience) {
  ready_claim_helpers(3, std::chrono::milliseconds(5));
  EXPECT_TRUE(pool_settles());
}

TEST(ReadyClaimHelpers, CallersOnSeveralThreadsEachRunEveryIndexOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        ready_claim_helpers(3, std::chrono::microseconds(300));
        std::vector<std::atomic<int>> seen(24);
        for_each_claimed(seen.size(), 3, [&](std::size_t i) { ++seen[i]; });
        for (const auto& count : seen) wrong += count.load() != 1;
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Indices made ready one after another are taken by the readied helpers
// as they come, the rest by finish(); each once, every one ended by its
// return. Abandoned, none begins after it and those begun have ended.
TEST(ArrivingClaims, ReadyIndicesAreTakenAsTheyComeAndTheRestAtTheFinish) {
  for (const bool abandoned : {false, true}) {
    SCOPED_TRACE(abandoned ? "abandoned" : "finished");
    ready_claim_helpers(3, std::chrono::seconds(10));
    const auto caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> began(40), ended(40);
    std::atomic<int> by_helpers = 0;
    std::atomic<bool> over = false;
    std::atomic<int> after_over = 0;
    int before_finish = 0;
    {
      ArrivingClaims claims(3, std::chrono::seconds(10), [&](std::size_t i) {
        if (over) ++after_over;
        ++began[i];
        if (std::this_thread::get_id() != caller) ++by_helpers;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++ended[i];
      });
      for (std::size_t ready = 4; ready <= 32; ready += 4) {
        claims.make_ready(ready);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // A loaded machine may start the helpers late.
      const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (by_helpers == 0 && std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      before_finish = by_helpers.load();
      claims.make_ready(40);
      if (abandoned) {
        claims.abandon();
      } else {
        claims.finish();
      }
      over = true;
    }
    EXPECT_EQ(after_over.load(), 0);
    EXPECT_GT(before_finish, 0);
    for (std::size_t i = 0; i < began.size(); ++i) {
      EXPECT_EQ(ended[i].load(), began[i].load()) << "index " << i;
      if (abandoned) {
        EXPECT_LE(began[i].load(), 1) << "index " << i;
      } else {
        EXPECT_EQ(began[i].load(), 1) << "index " << i;
      }
    }
    EXPECT_TRUE(pool_settles()) << "helpers still running once the claims were done";
  }
}

// Without readied helpers, or with none that arrived in time, finish()
// runs every index itself or with the helpers it asks for; a claims
// dropped unused runs none.
TEST(ArrivingClaims, FinishRunsWhatNoHelperTook) {
  std::vector<std::atomic<int>> seen(30);
  {
    ArrivingClaims claims(2, std::chrono::microseconds(100), [&](std::size_t i) { ++seen[i]; });
    claims.make_ready(10);
    claims.make_ready(30);
    claims.finish();
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), 1) << "index " << i;
  std::atomic<int> ran = 0;
  { ArrivingClaims unused(2, std::chrono::microseconds(100), [&](std::size_t) { ++ran; }); }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(pool_settles());
}

TEST(SharedJob, AJobAPoolThreadBeganIsWaitedForNotRunAgain) {
  std::atomic<bool> began = false;
  std::atomic<int> runs = 0;
  bool ended = false;
  SharedJob<int> job([&] {
    began = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ended = true;
    return ++runs;
  });
  while (!began) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(job.take(), 1);
  EXPECT_TRUE(ended);
  EXPECT_EQ(runs.load(), 1);
}

// A taker that spins gets the answer once the job has ended, whether the
// job ends during the spin or outlasts it.
TEST(SharedJob, ASpinningTakerWaitsForTheEndOfAJobUnderWay) {
  for (const auto spin : {std::chrono::microseconds(1), std::chrono::microseconds(std::chrono::seconds(5))}) {
    std::atomic<bool> began = false;
    bool ended = false;
    SharedJob<int> job([&] {
      began = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = true;
      return 7;
    });
    while (!began) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(job.take(spin), 7) << spin.count();
    EXPECT_TRUE(ended) << spin.count();
  }
}

TEST(SharedJob, AJobsExceptionIsThrownByTake) {
  SharedJob<int> job([]() -> int { throw std::runtime_error("no disk"); });
  try {
    (void)job.take();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no disk");
  }
}

TEST(SharedJob, ADroppedJobHasEndedWhenItGoes) {
  std::atomic<int> runs = 0;
  for (int i = 0; i < 50; ++i) {
    SharedJob<int> job([&] { return ++runs; });
  }
  EXPECT_EQ(runs.load(), 50);
}

}  // namespace
}  // namespace tarvik::platform
