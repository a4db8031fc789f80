// The notification feed end to end: tarvik-invoke started with the peer as
// its control plane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "notification_samples.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::notifications::test {
namespace {

using namespace std::chrono_literals;

TEST(NotificationsInvoke, ListNotificationsPrintsTheFeedAsItsRecords) {
  test_support::HttpPeer peer;
  // The route is named without a query although the request arrives with ?limit=0, so the peer
  // matches on the path alone.
  peer.on("GET", "/v2/notifications", test_support::reply_json(200, feed_json));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::Command invoke(TARVIK_INVOKE_PATH);
  invoke.args({"--distribution", "local-dev", "--wait-ready", "list_notifications", R"({"limit":0})"})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url("/"));
  // The time limit keeps a child that never becomes ready from hanging the whole test run.
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke.run(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  // The tool ends its output with one newline, which the sample text lacks.
  EXPECT_EQ(out->out.bytes, feed_written + "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A limit of 0 is a value like any other and goes into the query; it is not taken for a missing
  // limit.
  EXPECT_EQ(requests[0].target, "/v2/notifications?limit=0");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

}  // namespace
}  // namespace tarvik::desktop::notifications::test
