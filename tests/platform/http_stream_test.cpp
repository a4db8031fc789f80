#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/http_client.h"
#include "support/http_peer.h"

namespace tarvik::platform {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_redirect;
using test_support::reply_stream;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Clock = std::chrono::steady_clock;

class HttpStreamTest : public ::testing::Test {
 protected:
  HttpResult<HttpStream> open(const std::string& path, const HttpClient& with) {
    return with.open_stream(HttpRequest::get(peer.url(path)), cancel);
  }
  HttpResult<HttpStream> open(const std::string& path) { return open(path, client); }

  // Every line until the end; a failure ends the list with "!{message}".
  static std::vector<std::string> read_all(HttpStream& stream) {
    std::vector<std::string> lines;
    for (;;) {
      auto line = stream.next_line();
      if (!line) {
        lines.push_back("!" + line.error().message);
        return lines;
      }
      if (!*line) return lines;
      lines.push_back(**line);
    }
  }

  HttpPeer peer;
  HttpClient client;  // streams run without a time-out
  CancellationToken cancel;
};

TEST_F(HttpStreamTest, JoinsLinesSplitAcrossChunks) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"split line", {"{\"a\":1}\n{\"b\"", ":2}\n"}, {R"({"a":1})", R"({"b":2})"}},
      {"CR LF split between CR and LF", {"one\r\ntw", "o\r", "\nthree\r\n"}, {"one", "two", "three"}},
      {"last line without a line feed", {"x\n", "ta", "il"}, {"x", "tail"}},
      {"empty lines are lines", {"a\n\n", "\r\nb\n"}, {"a", "", "", "b"}},
      {"byte by byte", {"l", "1", "\n", "l", "2", "\r", "\n"}, {"l1", "l2"}},
      {"a lone CR stays", {"a\rb\n"}, {"a\rb"}},
  };
  for (const auto& c : cases) {
    peer.on("GET", "/feed", reply_stream(c.chunks).with_gaps(5ms));
    auto stream = open("/feed");
    ASSERT_TRUE(stream) << stream.error().message << ": " << stream.error().detail;
    EXPECT_EQ(stream->status(), 200) << c.name;
    EXPECT_THAT(read_all(*stream), ElementsAreArray(c.lines)) << c.name;
    // The end stays the end.
    auto after = stream->next_line();
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(*after, std::nullopt) << c.name;
  }
}

TEST_F(HttpStreamTest, OpensWithTheHeadersBeforeAnyLine) {
  peer.on("GET", "/feed", reply_stream({}).held_open(10s).with_header("X-Stream", "notifications"));
  const auto start = Clock::now();
  auto stream = open("/feed");
  ASSERT_TRUE(stream) << stream.error().message << ": " << stream.error().detail;
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(stream->headers().get("x-stream"), "notifications");
  EXPECT_EQ(stream->headers().get("Transfer-Encoding"), "chunked");
}

TEST_F(HttpStreamTest, AbortsAWaitingReadWithin100msOfTheToken) {
  peer.on("GET", "/feed", reply_stream({"{\"n\":1}\n"}).held_open(10s));
  auto stream = open("/feed");
  ASSERT_TRUE(stream) << stream.error().message << ": " << stream.error().detail;
  auto first = stream->next_line();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, R"({"n":1})");

  Clock::time_point fired;
  std::thread firer([&] {
    std::this_thread::sleep_for(50ms);
    fired = Clock::now();
    cancel.cancel();
  });
  auto waiting = stream->next_line();
  const auto returned = Clock::now();
  firer.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message, "request cancelled");
  EXPECT_EQ(waiting.error().kind, ErrorKind::cancelled);
  EXPECT_LT(returned - fired, 100ms);
  EXPECT_FALSE(stream->next_line());
}

TEST_F(HttpStreamTest, AbortsOpeningWithin100msOfTheToken) {
  peer.on("GET", "/feed", reply_stream({"{}\n"}).after(10s));
  Clock::time_point fired;
  std::thread firer([&] {
    peer.wait_for_requests(1, 5s);
    fired = Clock::now();
    cancel.cancel();
  });
  auto stream = client.open_stream(HttpRequest::get(peer.url("/feed")), cancel);
  const auto returned = Clock::now();
  firer.join();
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, ErrorKind::cancelled);
  EXPECT_LT(returned - fired, 100ms);
}

// The work done while a request travels: on a kept connection the peer has
// the request by then and has not answered; a request refused before it is
// sent calls nothing.
TEST_F(HttpStreamTest, CallsTheWorkWhileSentOnceBeforeTheReply) {
  peer.on("GET", "/slow", reply_json(200, "{}").after(300ms));
  {
    // Read to its end, so that the connection is kept for the next: a stream
    // dropped before its body ends closes it.
    auto first = open("/slow");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->read_rest());
  }
  const struct {
    const char* name;
    std::string url;
    int calls;
  } cases[] = {
      {"kept connection", peer.url("/slow"), 1},
      {"refused before sending", "no-scheme/slow", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t earlier = peer.requests().size();
    int calls = 0;
    bool peer_had_it = false;
    const auto start = Clock::now();
    Clock::duration called_after{};
    auto stream = client.open_stream(HttpRequest::get(c.url), cancel, [&] {
      ++calls;
      called_after = Clock::now() - start;
      peer_had_it = peer.wait_for_requests(earlier + 1, 5s);
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(stream.has_value(), c.calls == 1);
    if (c.calls == 1) {
      EXPECT_TRUE(peer_had_it);
      EXPECT_LT(called_after, 250ms);
    }
  }
}

TEST_F(HttpStreamTest, DeliversTheLinesBeforeABreakThenFails) {
  // Without gaps the break often comes in the same read as the headers: run
  // that a few times to meet the case.
  for (int run = 0; run < 20; ++run) {
    const auto gap = run == 0 ? 5ms : 0ms;
    peer.on("GET", "/feed", reply_stream({"a\n", "b\npart"}).with_gaps(gap).broken_off());
    auto stream = open("/feed");
    ASSERT_TRUE(stream) << stream.error().message << ": " << stream.error().detail;
    EXPECT_THAT(read_all(*stream), ElementsAre("a", "b", "!request or response body error")) << gap.count();
  }
}

TEST_F(HttpStreamTest, ChunksHandOnEveryByteAsItArrivesEvenBeforeABreak) {
  for (const bool broken : {false, true}) {
    // Gaps long enough for a loaded machine's reader to take each part alone.
    auto scripted = reply_stream({"a\nb", "c\r\n", "part"}).with_gaps(200ms);
    peer.on("GET", "/feed", broken ? scripted.broken_off() : scripted);
    auto stream = open("/feed");
    ASSERT_TRUE(stream) << stream.error().message << ": " << stream.error().detail;
    std::vector<std::string> chunks;
    std::string failure;
    for (;;) {
      auto chunk = stream->next_chunk();
      if (!chunk) failure = chunk.error().message;
      if (!chunk || !*chunk) break;
      chunks.push_back(**chunk);
    }
    // The gaps keep the parts apart: each arrives as one chunk.
    EXPECT_THAT(chunks, ElementsAre("a\nb", "c\r\n", "part")) << broken;
    EXPECT_EQ(failure, broken ? "request or response body error" : "") << broken;
  }
}

TEST_F(HttpStreamTest, AFailureReplyIsReadWhole) {
  peer.on("GET", "/feed", reply_json(503, R"({"error":"maintenance"})"));
  auto stream = open("/feed");
  ASSERT_TRUE(stream) << stream.error().message << ": " << stream.error().detail;
  EXPECT_EQ(stream->status(), 503);
  EXPECT_EQ(stream->headers().get("Content-Type"), "application/json");
  auto rest = stream->read_rest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, R"({"error":"maintenance"})");
}

TEST_F(HttpStreamTest, OpensAtTheEndOfRedirectsOrAtTheFirstWhenNotFollowing) {
  peer.on("GET", "/old", reply_redirect(307, "/feed").with_header("Link", "old"));
  peer.on("GET", "/feed", reply_stream({"new\n"}));

  auto followed = open("/old");
  ASSERT_TRUE(followed) << followed.error().message << ": " << followed.error().detail;
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(followed->headers().get("Link"), std::nullopt);  // the redirect's headers are gone
  EXPECT_THAT(read_all(*followed), ElementsAre("new"));

  auto direct = open("/old", HttpClient(HttpClientOptions{.max_redirects = 0}));
  ASSERT_TRUE(direct) << direct.error().message << ": " << direct.error().detail;
  EXPECT_EQ(direct->status(), 307);
  EXPECT_EQ(direct->headers().get("Location"), "/feed");
  EXPECT_THAT(read_all(*direct), ElementsAre());
}

}  // namespace
}  // namespace tarvik::platform
