// A scheduled-task command end to end: tarvik-invoke started with the peer as
// its control plane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"
#include "task_samples.h"

namespace tarvik::desktop::scheduled_tasks::test {
namespace {

using namespace std::chrono_literals;

TEST(ScheduledTasksInvoke, PauseTaskPrintsTheTask) {
  test_support::HttpPeer peer;
  // The route is written with a plain space while the request line carries %20, so the peer
  // decodes the path before it looks for a route.
  peer.on("POST", "/v2/tasks/t 1/pause", test_support::reply_json(200, summary_json));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::Command invoke(TARVIK_INVOKE_PATH);
  invoke.args({"--distribution", "local-dev", "--wait-ready", "pause_task", R"({"taskId":"t 1"})"})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url(""));
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke.run(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  EXPECT_EQ(out->out.bytes, summary_json + "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The target is recorded as sent. The space in the task id must be escaped, since a raw one
  // would split the HTTP request line.
  EXPECT_EQ(requests[0].target, "/v2/tasks/t%201/pause");
  // This POST has no body but still states its length, so the receiver need not guess whether one
  // follows.
  EXPECT_EQ(requests[0].header("content-length"), "0");
}

}  // namespace
}  // namespace tarvik::desktop::scheduled_tasks::test
