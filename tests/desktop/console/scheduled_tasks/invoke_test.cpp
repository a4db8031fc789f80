// A scheduled-task command end to end: tarvik-invoke started with the peer as
// its control plane.

#include <gtest/gtest.h>

#include <string>

#include "support/command_support.h"
#include "support/http_peer.h"
#include "task_samples.h"

namespace tarvik::desktop::console::scheduled_tasks::test {
namespace {

TEST(ScheduledTasksInvoke, PauseTaskPrintsTheTask) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v2/tasks/t 1/pause", test_support::reply_json(200, summary_json));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), "pause_task",
                                                R"({"taskId":"t 1"})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, summary_json + "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/tasks/t%201/pause");
  EXPECT_EQ(requests[0].header("content-length"), "0");
}

}  // namespace
}  // namespace tarvik::desktop::console::scheduled_tasks::test
