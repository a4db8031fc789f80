// The application handle: the state reached while it is open, refused after
// its close, and a close that waits for the uses in progress.

#include "desktop/meetings/completion/app_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::completion {
namespace {

using namespace std::chrono_literals;

TEST(AppHandle, AfterCloseTheStateIsNeverReached) {
  // The handle is made from this state, so the state is declared first and destroyed last.
  AppState state("/out", DesktopDistribution::employee);
  MeetingCompletionAppHandle handle(state);
  auto reached =
      handle.with_state<std::string>([](AppState& s) -> Result<std::string> { return s.output_dir().string(); });
  ASSERT_TRUE(reached);
  EXPECT_EQ(*reached, "/out");

  handle.close();
  // The flag proves that the callback was not run at all, which the error alone would not show.
  bool called = false;
  auto refused = handle.with_state<int>([&](AppState&) -> Result<int> {
    called = true;
    return 1;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the application is shutting down");
  EXPECT_EQ(refused.error().kind, ErrorKind::shutting_down);
  EXPECT_FALSE(called);
  EXPECT_EQ(handle.distribution(), DesktopDistribution::employee) << "still known after the close";
}

TEST(AppHandle, CloseWaitsForTheUseInProgress) {
  AppState state("/out", DesktopDistribution::employee);
  MeetingCompletionAppHandle handle(state);
  // The two tokens serve as one-way signals between threads: the first says that the callback is
  // inside the state, the second lets it leave.
  const platform::CancellationToken entered;
  const platform::CancellationToken release;
  auto use = std::async(std::launch::async, [&] {
    return handle.with_state<int>([&](AppState&) -> Result<int> {
      entered.cancel();
      release.wait();
      return 7;
    });
  });
  // Without this wait the close could come first, and the use would be refused instead of being in
  // progress.
  ASSERT_TRUE(entered.wait_for(5s));
  auto closing = std::async(std::launch::async, [&] { handle.close(); });
  EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout) << "close returned while the state was in use";
  // The handle already counts as closed while close() is still waiting, so refusal does not depend
  // on the last use having ended.
  EXPECT_TRUE(handle.is_closed()) << "new uses are refused at once";
  // Has to come before the waits below, since the callback, and with it close(), cannot finish
  // until then.
  release.cancel();
  EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
  auto used = use.get();
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, 7);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::completion
