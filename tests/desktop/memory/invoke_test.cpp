// A memory command end to end: tarvik-invoke started with the peer as its
// control plane prints the reply's value with its keys sorted.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::memory {
namespace {

using namespace std::chrono_literals;

// Prepares the command but does not run it. The environment is cleared before the two variables
// are set, so settings of the machine running the tests, such as another control plane address, do
// not reach the child. The directory behind home must exist until the run is over.
platform::Command invoke_with(const test_support::HttpPeer& peer, const std::filesystem::path& home,
                              std::string_view command, std::string_view arguments) {
  platform::Command invoke(TARVIK_INVOKE_PATH);
  invoke.args({"--distribution", "local-dev", "--wait-ready", std::string(command), std::string(arguments)})
      .env_clear()
      .current_dir(home)
      .env("TARVIK_HOME", (home / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url("/"));
  return invoke;
}

TEST(MemoryInvoke, RecallPrintsTheReplyValue) {
  test_support::HttpPeer peer;
  // The keys arrive out of order at both levels, hits before b and z before a, so the expected
  // output shows that nested objects are sorted too.
  peer.on("POST", "/v2/chat/memory/recall", test_support::reply_json(200, R"({"hits":[{"z":1,"a":"x"}],"b":null})"));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke_with(peer, home->path(), "chat_memory_recall",
                         R"({"request":{"query":"what did we decide?","scopes":["project"],"limit_per_kind":0}})")
                 .run(options);
  // A failed run has no output to look at, so this must stop the test before out is dereferenced
  // below.
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  EXPECT_EQ(out->out.bytes, R"({"b":null,"hits":[{"a":"x","z":1}]})"
                            "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/chat/memory/recall");
  // The body is the inner "request" object without its wrapper. Its key order is kept, and a limit
  // of 0 is sent, not dropped as if unset.
  EXPECT_EQ(requests[0].body, R"({"query":"what did we decide?","scopes":["project"],"limit_per_kind":0})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST(MemoryInvoke, APromotionAnsweredWithoutABodyPrintsNull) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v2/chat/memory/actions/promote", test_support::reply_status(204));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke_with(peer, home->path(), "chat_memory_promote", R"({"request":{"entry":"e"}})").run(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  // A 204 answer has no body to parse; the command still prints a JSON value and a newline.
  EXPECT_EQ(out->out.bytes, "null\n");
  EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::memory
