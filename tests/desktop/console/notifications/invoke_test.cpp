// The notification feed end to end: tarvik-invoke started with the peer as
// its control plane.

#include <gtest/gtest.h>

#include <string>

#include "notification_samples.h"
#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::notifications::test {
namespace {

// The zero limit has to reach the wire as `limit=0`, so it counts as a given value and is not
// taken for an absent one.
TEST(NotificationsInvoke, ListNotificationsPrintsTheFeedAsItsRecords) {
  test_support::HttpPeer peer;
  peer.on("GET", "/v2/notifications", test_support::reply_json(200, feed_json));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url("/"), "list_notifications",
                                                R"({"limit":0})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // The written form ends the second record with `"metadata":null` added, so a reply passed
  // through untouched would not match.
  EXPECT_EQ(out.out.bytes, feed_written + "\n");
  const auto requests = peer.requests();
  // ASSERT stops the test here, since indexing an empty list below would be undefined.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/notifications?limit=0");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
}

}  // namespace
}  // namespace tarvik::desktop::console::notifications::test
