// An archive end to end: tarvik-invoke started with the peer as its control
// plane.

#include <gtest/gtest.h>

#include <string>

#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::local::knowledge::test {
namespace {

// Starts the real tarvik-invoke program for one archive and checks its exit code, its printed
// reply and the single request the peer received.
TEST(KnowledgeInvoke, ArchivePrintsNullAfterOneDeleteOfOneSegment) {
  test_support::HttpPeer peer;
  // Registered in decoded form, while the raw target checked below has the slash as %2F and the
  // space as %20, which keeps the id one segment.
  peer.on("DELETE", "/v1/admin/knowledge/documents/../d 1", test_support::reply_status(204));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), "archive_knowledge_document",
                                                R"({"documentId":"../d 1","reason":"superseded"})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, "null\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/v1/admin/knowledge/documents/..%2Fd%201");
  EXPECT_EQ(requests[0].body, R"({"reason":"superseded","request_id":null})");
}

}  // namespace
}  // namespace tarvik::desktop::local::knowledge::test
