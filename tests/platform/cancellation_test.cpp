/*
 * Pins how a CancellationToken fires: once, for good, and visibly through a blocking wait, a
 * pollable descriptor, registered callbacks and child tokens. The tests fire a token from their
 * own or a second thread and then look at one of these outlets. Thread lambdas capture the token
 * by value, so copies have to share one state for the waiting side to see the fire.
 */
#include "platform/cancellation.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/descriptor_table.h"

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, WakesWaitersOnOtherThreads) {
  CancellationToken token;
  EXPECT_FALSE(token.wait_for(10ms));
  std::thread firer([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(token.wait_for(5s));
  // The firer sleeps 20 ms, so returning within 2 s of a 5 s limit means the fire woke the wait,
  // not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(token.is_cancelled());
  firer.join();
  token.cancel();  // a second fire changes nothing
  EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationToken, PollDescriptorBecomesReadable) {
  CancellationToken token;
  const auto token_fd = token.poll_fd();
  ASSERT_TRUE(token_fd);
  pollfd p{*token_fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  token.cancel();
  EXPECT_EQ(::poll(&p, 1, 1000), 1);
  // A descriptor first asked for after the fire has to be readable at once, hence the zero timeout
  // below.
  CancellationToken fired;
  fired.cancel();
  const auto fired_fd = fired.poll_fd();
  ASSERT_TRUE(fired_fd);
  pollfd q{*fired_fd, POLLIN, 0};
  EXPECT_EQ(::poll(&q, 1, 0), 1);
}

TEST(CancellationToken, APollDescriptorTheSystemRefusesIsAnErrorAndLaterGiven) {
  if (!test_support::descriptor_table_can_be_filled) GTEST_SKIP() << test_support::unfillable_table_text;
  CancellationToken token;
  {
    // Confined to this block, so that the second request shows the refusal was not remembered.
    const test_support::FullDescriptorTable full;
    const auto refused = token.poll_fd();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "too many open files");
  }
  const auto given = token.poll_fd();
  ASSERT_TRUE(given) << given.error().message;
  token.cancel();
  pollfd p{*given, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 1000), 1);
}

TEST(CancellationToken, CallbacksRunOnceAndUnregisterOnDrop) {
  CancellationToken token;
  std::atomic<int> runs{0};
  auto kept = token.on_cancel([&] { ++runs; });
  { auto dropped = token.on_cancel([&] { runs += 100; }); }
  token.cancel();
  token.cancel();
  // Only `kept` counts: the dropped callback would have added 100, and a repeated run would give
  // 2.
  EXPECT_EQ(runs, 1);
  // Registering on a token already fired runs the callback at once: 1 + 10 = 11.
  auto late = token.on_cancel([&] { runs += 10; });
  EXPECT_EQ(runs, 11);
}

TEST(CancellationToken, DroppingARegistrationWaitsForItsRunningCallback) {
  CancellationToken token;
  std::atomic<bool> started{false}, finished{false};
  auto registration = token.on_cancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread firer([token] { token.cancel(); });
  while (!started) std::this_thread::yield();
  // The callback has started and is still sleeping, so this assignment must block until it
  // returns, or `finished` would be false below.
  registration = {};
  EXPECT_TRUE(finished);
  firer.join();
}

TEST(CancellationToken, ChildrenFollowTheirParentOnly) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = parent.child();
  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
}

}  // namespace
}  // namespace tarvik::platform
