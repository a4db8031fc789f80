// A chat command and the live stream end to end: tarvik-invoke started with
// the peer as its control plane.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/line_reader.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_stream;


// Runs tarvik-invoke as a child process against a scripted HTTP peer and compares the lines it
// prints with the requests the peer recorded. One test passes a single command as arguments and
// looks at the output after the exit. The other keeps the process open, sends a request line and
// reads lines as they arrive, then ends the input and times the shutdown.
TEST(ChatInvoke, OneShotCommandPrintsTheRecord) {
  HttpPeer peer;
  peer.on("GET", "/v2/chat/session-owners", reply_json(200, R"([{"chat_count":4,"account_id":"a1","x":true}])"));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), "chat_list_session_owners",
                                                R"({"channelId":"c/1"})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // The reply is read into a record and written anew: the unknown key x is gone and account_id now
  // precedes chat_count.
  EXPECT_EQ(out.out.bytes, R"([{"account_id":"a1","chat_count":4}])" "\n");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/v2/chat/session-owners?channel_id=c%2F1");
}

TEST(ChatInvoke, StreamFormPrintsEachPatchAsAnEvent) {
  HttpPeer peer;
  const std::string first = R"({"seq":4,"item_id":"i4","type":"item_removed"})";
  // This patch already has the key order the program writes, so it is expected back unchanged; the
  // first one, which starts with seq, comes back with type in front.
  const std::string second =
      R"({"type":"editor_document_removed","seq":5,"session_id":"s1","document_id":"d1"})";
  // The peer keeps the response open after the two lines, so patches can arrive in time only if
  // they are passed on before the stream ends.
  peer.on("GET", "/v2/chat/sessions/s1/stream", reply_stream({first + "\n", second + "\n"}).held_open(10s));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  test_support::LineSession tool(test_support::invoke_process(TARVIK_INVOKE_PATH,
                                                              {"--distribution", "local-dev", "--wait-ready"},
                                                              home->path(),
                                                              test_support::home_env(home->path(), peer.url(""))));
  ASSERT_TRUE(tool.started());

  ASSERT_TRUE(tool.send(R"({"id":1,"cmd":"chat_subscribe_session","args":{"sessionId":"s1","afterSeq":3}})" "\n"));
  std::vector<std::string> patches;
  bool answered = false;
  // The reply and the events share one output. The reply may come before or between the patches,
  // but no later than the second, because reading stops there.
  while (patches.size() < 2) {
    auto line = tool.next_line(10s);
    ASSERT_TRUE(line) << "no line within 10 s";
    if (*line == R"({"id":1,"ok":null})") answered = true;
    if (line->starts_with(R"({"event":"chat-patch")")) patches.push_back(*line);
  }
  EXPECT_TRUE(answered);
  EXPECT_THAT(patches,
              testing::ElementsAre(R"({"event":"chat-patch","payload":{"type":"item_removed","seq":4,"item_id":"i4"}})",
                                   R"({"event":"chat-patch","payload":)" + second + "}"));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/v2/chat/sessions/s1/stream?after_seq=3&limit=500");

  // End of input shuts down as the program does: the held stream is let go.
  const auto start = std::chrono::steady_clock::now();
  tool.end_input();
  auto status = tool.child().wait({.timeout = 10s});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->code, 0);
  // The bound lies well below the 10 s for which the peer holds the stream, so a shutdown that
  // waited for the stream to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace tarvik::desktop
