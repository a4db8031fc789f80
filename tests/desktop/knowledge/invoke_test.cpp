// An archive end to end: tarvik-invoke started with the peer as its control
// plane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::knowledge::test {
namespace {

using namespace std::chrono_literals;

// Archives one document through the tarvik-invoke program and checks the DELETE that reaches the
// peer. The document id holds a slash, dots and a space, so an id pasted unescaped into the path
// would address another resource.
TEST(KnowledgeInvoke, ArchivePrintsNullAfterOneDeleteOfOneSegment) {
  test_support::HttpPeer peer;
  // The route is given in decoded form, while the recorded target checked below is the raw,
  // escaped one. A 204 has no body, hence the printed null.
  peer.on("DELETE", "/v1/admin/knowledge/documents/../d 1", test_support::reply_status(204));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::Command invoke(TARVIK_INVOKE_PATH);
  invoke
      .args({"--distribution", "local-dev", "--wait-ready", "archive_knowledge_document",
             R"({"documentId":"../d 1","reason":"superseded"})"})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url(""));
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke.run(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  EXPECT_EQ(out->out.bytes, "null\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  // The slash becomes %2F and the space %20, which keeps the whole id in one path segment.
  EXPECT_EQ(requests[0].target, "/v1/admin/knowledge/documents/..%2Fd%201");
  // The arguments carry no request id, and the body says so with an explicit null.
  EXPECT_EQ(requests[0].body, R"({"reason":"superseded","request_id":null})");
}

}  // namespace
}  // namespace tarvik::desktop::knowledge::test
