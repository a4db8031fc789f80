// A memory command end to end: tarvik-invoke started with the peer as its
// control plane prints the reply's value with its keys sorted.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::console::memory {
namespace {

// The peer's root URL is the base, so the targets seen by the peer are the bare `/v2/...` paths.
platform::Output invoke(const test_support::HttpPeer& peer, std::string_view command, std::string_view arguments) {
  return test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url("/"), command, arguments);
}

TEST(MemoryInvoke, RecallPrintsTheReplyValue) {
  test_support::HttpPeer peer;
  // The keys are out of order at both levels, so the output shows that the sorting reaches objects
  // inside arrays.
  peer.on("POST", "/v2/chat/memory/recall", test_support::reply_json(200, R"({"hits":[{"z":1,"a":"x"}],"b":null})"));
  const auto out = invoke(peer, "chat_memory_recall",
                          R"({"request":{"query":"what did we decide?","scopes":["project"],"limit_per_kind":0}})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, R"({"b":null,"hits":[{"a":"x","z":1}]})"
                            "\n");
  const auto requests = peer.requests();
  // This has to be an ASSERT: the lines below index the first request, which would be out of range
  // had none arrived.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/chat/memory/recall");
  // Sorting applies to the printed reply only. The request keeps the record's own order, with
  // `query` before `scopes`, and a `limit_per_kind` of 0 is still sent.
  EXPECT_EQ(requests[0].body, R"({"query":"what did we decide?","scopes":["project"],"limit_per_kind":0})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST(MemoryInvoke, APromotionAnsweredWithoutABodyPrintsNull) {
  test_support::HttpPeer peer;
  peer.on("POST", "/v2/chat/memory/actions/promote", test_support::reply_status(204));
  const auto out = invoke(peer, "chat_memory_promote", R"({"request":{"entry":"e"}})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // A 204 is a success, so the exit code is 0 and the output is still one JSON value that a caller
  // can parse.
  EXPECT_EQ(out.out.bytes, "null\n");
  EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::console::memory
