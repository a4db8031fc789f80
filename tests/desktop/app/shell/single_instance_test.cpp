// One window program per user data directory: the holder of the lock takes
// the raise requests of later launches on its main context.

#include "desktop/app/shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Claim = Result<std::optional<PrimaryInstance>>;

// Runs the default main context until `future` is ready (at most 20 s).
template <class T>
bool serve_until_ready(std::future<T>& future) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (future.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class SingleInstance : public ::testing::Test {
 protected:
  // A claim from another launch, on a thread of its own: the holder answers
  // on this thread's main context.
  std::future<Claim> launch(const fs::path& dir, std::string startup_id = {},
                            std::chrono::milliseconds wait = 20s) {
    return std::async(std::launch::async, [=] { return claim_instance(dir, {startup_id}, wait); });
  }

  platform::TempDir temp_ = std::move(platform::TempDir::create("single-instance-test-")).value();
};

TEST_F(SingleInstance, ALaterLaunchHasTheHolderRaiseItsWindowAndLeaves) {
  // The socket's path must also work past the 107 bytes an address holds.
  const fs::path long_dir = temp_.path() / std::string(60, 'a') / std::string(60, 'b');
  for (const fs::path& dir : {temp_.path() / "short", long_dir}) {
    SCOPED_TRACE(dir.string());
    fs::create_directories(dir);
    Claim first = claim_instance(dir, {}, 1s);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->has_value());
    std::vector<std::string> raised;
    (*first)->serve([&](const RaiseRequest& request) { raised.push_back(request.startup_id); });

    for (const std::string id : {"", "launch-1_TIME42"}) {
      auto second = launch(dir, id);
      ASSERT_TRUE(serve_until_ready(second));
      const Claim claimed = second.get();
      ASSERT_TRUE(claimed) << claimed.error().message;
      EXPECT_FALSE(claimed->has_value()) << "the later launch must not hold the directory";
    }
    EXPECT_EQ(raised, (std::vector<std::string>{"", "launch-1_TIME42"}));
  }
}

TEST_F(SingleInstance, TwoDirectoriesAreHeldSideBySide) {
  fs::create_directories(temp_.path() / "one");
  fs::create_directories(temp_.path() / "two");
  const Claim one = claim_instance(temp_.path() / "one", {}, 1s);
  const Claim two = claim_instance(temp_.path() / "two", {}, 1s);
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(one->has_value());
  EXPECT_TRUE(two->has_value());
}

// What a killed holder leaves: the lock file, unlocked, and its socket file
// with nobody behind it.
TEST_F(SingleInstance, WhatAKilledHolderLeftDoesNotBlockTheNextLaunch) {
  const fs::path dir = temp_.path();
  ASSERT_TRUE(platform::write_file(dir / std::string(instance_lock_name), ""));
  {
    platform::UniqueFd left(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / std::string(instance_socket_name)).string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(left.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::exists(dir / std::string(instance_socket_name)));

  Claim next = claim_instance(dir, {}, 1s);
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_TRUE(next->has_value());
  bool raised = false;
  (*next)->serve([&](const RaiseRequest&) { raised = true; });
  auto later = launch(dir);
  ASSERT_TRUE(serve_until_ready(later));
  EXPECT_FALSE(later.get()->has_value());
  EXPECT_TRUE(raised);
}

TEST_F(SingleInstance, AHolderThatStopsServingHandsTheDirectoryOnWhenItGoes) {
  std::optional<Claim> first(claim_instance(temp_.path(), {}, 1s));
  ASSERT_TRUE(*first && (*first)->has_value());
  (**first)->stop_serving();
  EXPECT_FALSE(fs::exists(temp_.path() / std::string(instance_socket_name)));

  // The later launch waits for the lock, then holds the directory itself.
  auto later = launch(temp_.path());
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout);
  first.reset();
  ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
  const Claim claimed = later.get();
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_TRUE(claimed->has_value());
}

TEST_F(SingleInstance, AHolderThatNeverAnswersFailsTheLaterLaunch) {
  const Claim first = claim_instance(temp_.path(), {}, 1s);
  ASSERT_TRUE(first && first->has_value());  // listening, never served
  const Claim later = claim_instance(temp_.path(), {}, 300ms);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "tarvik-desktop is already running for " + temp_.path().string() +
                                       ", but it did not answer the request to show its window");
}

}  // namespace
}  // namespace tarvik::desktop
