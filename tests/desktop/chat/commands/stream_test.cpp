// The live session stream through the router's subscribe and unsubscribe
// commands, against the peer as the control plane: what each connection
// asks for, the patches re-emitted, reconnection and its back-off, and the
// ends of a task.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/chat/commands/streams.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat_fixture.h"

namespace tarvik::desktop::chat::test {
namespace {

using ::testing::ElementsAre;
using test_support::PeerRequest;
using test_support::Reply;
using test_support::reply_stream;
using test_support::reply_text;
using Clock = std::chrono::steady_clock;
using Outcome = DesktopAuthRefreshOutcome;

// The same number goes into `seq` and the item id, so each patch is distinct and can be compared
// byte for byte with what is delivered. `removed(2)` gives
// `{"type":"item_removed","seq":2,"item_id":"i2"}`.
std::string removed(int seq) {
  return R"({"type":"item_removed","seq":)" + std::to_string(seq) + R"(,"item_id":"i)" + std::to_string(seq) + R"("})";
}

// Answers one session's stream requests from a script, in turn, the last
// reply for every request after it, and notes when each request came.
class StreamScript {
 public:
  explicit StreamScript(std::vector<Reply> replies) : shared_(std::make_shared<Shared>()) {
    shared_->replies = std::move(replies);
  }

  // The returned function holds its own reference to the shared state, so it stays valid when a
  // test drops the StreamScript that `script` returned, as several tests do.
  test_support::HttpPeer::Handler handler() const {
    return [shared = shared_](const PeerRequest&) {
      std::lock_guard lock(shared->mutex);
      shared->times.push_back(Clock::now());
      // The time is pushed first, so the index follows from the count of requests including this
      // one. With two replies, the third request gives min(3, 2) - 1 = 1, the last reply again.
      // The script must hold at least one reply, since min(1, 0) - 1 would wrap around.
      const size_t at = std::min(shared->times.size(), shared->replies.size()) - 1;
      return shared->replies[at];
    };
  }

  // The time between each request and the one before it, once `requests`
  // have reached the handler (the peer counts a request before its handler
  // runs).
  std::vector<Clock::duration> gaps(size_t requests = 0) const {
    // The outcome of the wait is dropped: on a time-out the list comes back short, and the
    // caller's check on its size reports it. With the default of 0 the condition holds at once.
    test_support::eventually([&] {
      std::lock_guard lock(shared_->mutex);
      return shared_->times.size() >= requests;
    });
    // Locked again here because the predicate above takes and releases the same non-recursive
    // mutex by itself on each poll.
    std::lock_guard lock(shared_->mutex);
    std::vector<Clock::duration> found;
    // N requests give N - 1 gaps, so gap i lies between reply i and the request that followed it.
    // One request gives an empty list.
    for (size_t i = 1; i < shared_->times.size(); ++i) found.push_back(shared_->times[i] - shared_->times[i - 1]);
    return found;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::vector<Clock::time_point> times;
  };
  std::shared_ptr<Shared> shared_;
};

// Used as the last reply of most scripts: the connection stays open after its chunks, so the
// client has no end of response to react to and sends no further request while the test makes its
// checks.
Reply held_open(std::vector<std::string> chunks = {}) { return reply_stream(std::move(chunks)).held_open(10s); }

Reply failing(int status, std::string body) { return reply_text(status, std::move(body)); }

// The session goes in as given, so a caller must pass it already percent-encoded, as in
// `s%201%2Fx`.
std::string stream_target(std::string_view session, int after_seq) {
  return "/v2/chat/sessions/" + std::string(session) + "/stream?after_seq=" + std::to_string(after_seq) +
         "&limit=500";
}

class ChatStream : public ChatFixture {
 protected:
  // The route takes the plain session id, while the recorded request target keeps the encoded
  // form. The returned copy shares its state with the handler, so `gaps` sees the requests made
  // through the peer.
  StreamScript script(std::string_view session, std::vector<Reply> replies) {
    StreamScript scripted(std::move(replies));
    peer_.on("GET", "/v2/chat/sessions/" + std::string(session) + "/stream", scripted.handler());
    return scripted;
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> found;
    for (const auto& request : peer_.requests()) found.push_back(request.target);
    return found;
  }

  // Waits for at least `count`, so a surplus patch does not end in a time-out here but in the
  // exact list comparison that follows in the tests.
  bool patches_reach(size_t count) {
    return eventually([&] { return payloads().size() >= count; });
  }
};

TEST_F(ChatStream, PatchesComeInOrderAndTheNextConnectionStartsAfterTheHighestSeq) {
  // The second patch is cut after its first 10 bytes, so its line has to be joined from two
  // chunks.
  const std::string split = removed(2);
  // The second chunk ends its line with CR LF and adds an empty line and one of blanks, none of
  // which may yield a patch. Seq 3 comes after seq 5: it is still delivered, in the order
  // received, but must not lower the position for the next connection, which is 5.
  const StreamScript scripted = script("s 1/x", {
      reply_stream({removed(1) + "\n" + split.substr(0, 10), split.substr(10) + "\r\n\n \t\n",
                    removed(5) + "\n" + removed(3) + "\n"})
          .with_gaps(20ms),
      held_open({removed(6) + "\n"}),
  });
  // The second connection is opened with the session as it is by then.
  auto first = std::make_shared<std::atomic<bool>>(true);
  // This takes the place of the route that `script` has just set, and passes each request on to
  // the same scripted handler, so the replies and times are kept as before.
  peer_.on("GET", "/v2/chat/sessions/s 1/x/stream",
           [this, first, handler = scripted.handler()](const PeerRequest& request) {
             // `exchange` returns true for the first request alone. The token is therefore
             // replaced while the first connection is being answered, and the second request shows
             // whether the session is read anew for each connection.
             if (first->exchange(false)) {
               EXPECT_TRUE(state_.store_auth_session({.access_token = "fresh-token"}));
             }
             return handler(request);
           });

  EXPECT_EQ(call("chat_subscribe_session", R"({"sessionId":"s 1/x"})").json, "null");
  ASSERT_TRUE(patches_reach(5));
  EXPECT_THAT(payloads(), ElementsAre(removed(1), removed(2), removed(5), removed(3), removed(6)));

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, stream_target("s%201%2Fx", 0));
  EXPECT_EQ(requests[1].target, stream_target("s%201%2Fx", 5));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer desk-token");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer fresh-token");
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
  EXPECT_EQ(requests[0].body, "");
  // A clean end is followed closely: 40 ms of gaps in the reply, then 50 ms.
  const auto gaps = scripted.gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_GE(gaps[0], 90ms);
  // The upper bound tells the two waits apart: a back-off after a failure would give at least 40 +
  // 250 = 290 ms.
  EXPECT_LT(gaps[0], 240ms);
  // A clean end after delivered patches and the reconnection after it are normal and leave no log
  // line.
  EXPECT_THAT(logs_.lines(), ::testing::IsEmpty());
}

TEST_F(ChatStream, ATrailingPatchWithoutALineFeedIsReadAfterLossyDecoding) {
  // The last patch has no line feed, blanks on both sides and a byte that is not valid UTF-8. It
  // is expected trimmed, with the byte replaced by U+FFFD (ef bf bd), and its seq 4 must count for
  // the next request.
  script("s1", {
      reply_stream({removed(1) + "\n", R"(  {"type":"item_removed","seq":4,"item_id":"a)" "\xff" R"(b"} )"}),
      held_open(),
  });
  // A null `afterSeq` is treated like a missing one: the first request starts after 0.
  call("chat_subscribe_session", R"({"sessionId":"s1","afterSeq":null})");
  ASSERT_TRUE(patches_reach(2));
  EXPECT_THAT(payloads(), ElementsAre(removed(1), R"({"type":"item_removed","seq":4,"item_id":"a)"
                                                  "\xef\xbf\xbd"
                                                  R"(b"})"));
  ASSERT_TRUE(peer_.wait_for_requests(2, 5s));
  EXPECT_THAT(targets(), ElementsAre(stream_target("s1", 0), stream_target("s1", 4)));
}

TEST_F(ChatStream, AMalformedLineEndsTheResponseAndTheNextStartsAfterTheLastGoodPatch) {
  // The good patch 3 follows the bad line in the same chunk. It must not be delivered, and the
  // next request asks for what comes after 2, so the server can send it again instead of it being
  // skipped.
  const StreamScript scripted = script("s1", {
      reply_stream({removed(1) + "\n" + removed(2) + "\n{bad\n" + removed(3) + "\n"}),
      held_open(),
  });
  call("chat_subscribe_session", R"({"sessionId":"s1","afterSeq":0})");
  ASSERT_TRUE(peer_.wait_for_requests(2, 5s));
  EXPECT_THAT(payloads(), ElementsAre(removed(1), removed(2)));
  EXPECT_THAT(targets(), ElementsAre(stream_target("s1", 0), stream_target("s1", 2)));
  // One bad line leads to all three messages: the read stops at it, and the trailing payload is
  // then parsed and rejected as well.
  for (const char* message : {"failed parsing chat stream", "failed parsing trailing chat stream",
                              "invalid trailing chat stream payload"})
    EXPECT_TRUE(logged(message)) << message;
  EXPECT_TRUE(logged("session_id_for_task=s1"));
  const auto gaps = scripted.gaps(2);
  ASSERT_EQ(gaps.size(), 1u);
  // The response delivered two patches but ended in an error, so the next request waits the 250 ms
  // back-off and not the 50 ms of a clean end.
  EXPECT_GE(gaps[0], 250ms);
}

TEST_F(ChatStream, AResponseThatBreaksOffMidLineIsFollowedAfterTheBackOff) {
  // The connection breaks 12 bytes into patch 2. The fragment must not reach the payloads, and
  // patch 2 arrives whole from the second connection, which asks for what follows seq 1.
  const StreamScript scripted = script("s1", {
      reply_stream({removed(1) + "\n", removed(2).substr(0, 12)}).with_gaps(20ms).broken_off(),
      held_open({removed(2) + "\n"}),
  });
  // A negative `afterSeq` is sent as it is, not raised to 0.
  call("chat_subscribe_session", R"({"sessionId":"s1","afterSeq":-3})");
  ASSERT_TRUE(patches_reach(2));
  EXPECT_THAT(payloads(), ElementsAre(removed(1), removed(2)));
  EXPECT_THAT(targets(), ElementsAre(stream_target("s1", -3), stream_target("s1", 1)));
  EXPECT_TRUE(logged("failed reading chat stream"));
  EXPECT_TRUE(logged("invalid trailing chat stream payload"));
  const auto gaps = scripted.gaps(2);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_GE(gaps[0], 250ms);
}

TEST_F(ChatStream, RetriedStatusesWaitLongerEachTimeAndASuccessStartsOver) {
  // The waits, traced: 503 gives 250 ms, 401 doubles it to 500, the delivered patch 4 resets the
  // count and its clean end gives 50, and 429 starts again at 250. `after_seq` stays 0 through the
  // failures and moves to 4 once the patch has come.
  const StreamScript scripted = script("s1", {
      failing(503, "busy"),
      failing(401, "expired"),
      reply_stream({removed(4) + "\n"}),
      failing(429, "slow down"),
      held_open(),
  });
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  ASSERT_TRUE(peer_.wait_for_requests(5, 5s));
  EXPECT_THAT(targets(), ElementsAre(stream_target("s1", 0), stream_target("s1", 0), stream_target("s1", 0),
                                     stream_target("s1", 4), stream_target("s1", 4)));
  const auto gaps = scripted.gaps(5);
  ASSERT_EQ(gaps.size(), 4u);
  const Clock::duration expected[] = {250ms, 500ms, 50ms, 250ms};
  for (size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_GE(gaps[i], expected[i]) << i;
    // The slack of 180 ms is small enough to keep neighbouring steps apart: 50 + 180 is below 250,
    // and 250 + 180 is below 500.
    EXPECT_LT(gaps[i], expected[i] + 180ms) << i;
  }
  EXPECT_TRUE(logged("chat stream request failed session_id_for_task=s1 status=503 body=busy"));
  EXPECT_TRUE(logged("status=401 body=expired"));
}

// A refusal that repeats the bearer the stream sent is logged without it,
// and a stream refused the same way again and again is logged at the
// failure's 1st, 2nd and 4th time, not at every attempt.
TEST_F(ChatStream, ARepeatedRefusalIsLoggedAFewTimesAndNeverWithTheBearer) {
  const Reply refused = failing(401, R"({"error": "invalid token desk-token"})");
  script("s1", {refused, refused, refused, refused, refused, held_open()});
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  // The sixth request shows that five refusals have been handled, of which the third and fifth
  // must leave no line.
  ASSERT_TRUE(peer_.wait_for_requests(6, 10s));
  const auto lines = logs_.with("chat stream request failed");
  ASSERT_EQ(lines.size(), 3u);
  // `1 << i` gives the expected attempt counts 1, 2 and 4 for the three lines. The body is quoted
  // in the log because it holds blanks and quotes, with the bearer replaced by `***`.
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_THAT(lines[i], ::testing::HasSubstr(R"(status=401 body="{\"error\": \"invalid token ***\"}" attempts=)" +
                                               std::to_string(1 << i)));
  logs_.expect_none_of({"desk-token"});
}

TEST_F(ChatStream, NoLogLineHoldsTheBearerWithDebugLogging) {
  // A second capture at debug level, as the finer levels could hold text that the fixture's own
  // capture does not show.
  test_support::LogCapture debug_logs("debug");
  // The 404 ends this task, so its second reply is not requested. Together with the two requests
  // of s2 that makes the three awaited below.
  script("s1", {failing(404, "no session for desk-token"),
                reply_stream({R"({"type":"item_removed","seq":"desk-token"})" "\n"})});
  // The bearer stands where a number is expected, which a parse error would naturally quote. The
  // 410 that follows ends the task, so the set of log lines is complete before it is searched.
  script("s2", {reply_stream({R"({"type":"item_removed","seq":"desk-token"})" "\n"}), failing(410, "gone")});
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  call("chat_subscribe_session", R"({"sessionId":"s2"})");
  ASSERT_TRUE(peer_.wait_for_requests(3, 5s));
  // The peer counts a request before the client has read the reply, so the line for the 410 has to
  // be awaited separately.
  ASSERT_TRUE(eventually([&] { return debug_logs.with("status=410").size() == 1; }));
  EXPECT_EQ(debug_logs.with("no session for ***").size(), 1u);
  EXPECT_EQ(debug_logs.with("failed parsing chat stream").size(), 1u);
  debug_logs.expect_none_of({"desk-token"});
}

TEST_F(ChatStream, AnUnreadableFirstLineKeepsTheBackOffGrowingUntilAPatchIsDelivered) {
  const Reply unreadable = reply_stream({"{bad\n"});
  // Four unreadable replies wait 250, 500, 1000 and 2000 ms. The fifth delivers patch 7, which
  // resets the count, and then fails on its second line, so it waits 250 again; the sixth fails
  // once more and waits 500.
  const StreamScript scripted = script("s1", {
      unreadable,
      unreadable,
      unreadable,
      unreadable,
      reply_stream({removed(7) + "\n{bad\n"}),
      unreadable,
      held_open(),
  });
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  // The six waits add up to 4500 ms at the least, too close to the 5 s used in other tests.
  ASSERT_TRUE(peer_.wait_for_requests(7, 10s));
  EXPECT_THAT(payloads(), ElementsAre(removed(7)));
  const auto gaps = scripted.gaps(7);
  ASSERT_GE(gaps.size(), 6u);
  // A success status alone does not start over; the delivered patch does.
  const Clock::duration expected[] = {250ms, 500ms, 1000ms, 2000ms, 250ms, 500ms};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_GE(gaps[i], expected[i]) << i;
    EXPECT_LT(gaps[i], expected[i] + 180ms) << i;
  }
}

TEST_F(ChatStream, EmptySuccessfulRepliesCountAsFailedAttemptsUntilAPatchIsDelivered) {
  const Reply empty = reply_stream({});
  const StreamScript scripted = script("s1", {
      empty,
      empty,
      empty,
      reply_stream({removed(3) + "\n"}),
      empty,
      held_open(),
  });
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  ASSERT_TRUE(peer_.wait_for_requests(6, 10s));
  EXPECT_THAT(payloads(), ElementsAre(removed(3)));
  const auto gaps = scripted.gaps(6);
  ASSERT_EQ(gaps.size(), 5u);
  // Three empty replies count as failures 1 to 3. The delivered patch ends cleanly and is followed
  // after 50 ms, and the next empty reply is failure 1 again with 250 ms; without the reset it
  // would be failure 4 with 2000 ms, which the last check rules out.
  const Clock::duration at_least[] = {250ms, 500ms, 1000ms, 50ms, 250ms};
  for (size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], at_least[i]) << i;
  // The delivered patch started the back-off over.
  EXPECT_LT(gaps[4], 2000ms);
}

TEST_F(ChatStream, OtherFailureStatusesEndTheTaskUntilTheNextSubscribe) {
  // The second reply is reached by the later subscribe, because the script counts requests per
  // route and not per task.
  script("gone", {failing(404, "no such session"), held_open({removed(1) + "\n"})});
  script("odd", {failing(409, "conflict")});
  call("chat_subscribe_session", R"({"sessionId":"gone"})");
  call("chat_subscribe_session", R"({"sessionId":"odd"})");
  ASSERT_TRUE(peer_.wait_for_requests(2, 5s));
  std::this_thread::sleep_for(600ms);  // past two back-offs
  // One request for each session and no more: neither 404 nor 409 is retried.
  EXPECT_EQ(peer_.requests().size(), 2u);
  EXPECT_TRUE(logged(R"(status=404 body="no such session")"));
  EXPECT_TRUE(logged("status=409 body=conflict"));

  call("chat_subscribe_session", R"({"sessionId":"gone","afterSeq":0})");
  ASSERT_TRUE(patches_reach(1));
  EXPECT_EQ(peer_.requests().back().target, stream_target("gone", 0));
}

TEST_F(ChatStream, UnsubscribingDuringTheBackOffEndsTheTask) {
  // The second reply would deliver a patch if the task lived on, so a retry would show both in the
  // request count and in the payloads.
  script("s1", {failing(503, "busy"), held_open({removed(1) + "\n"})});
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  ASSERT_TRUE(peer_.wait_for_requests(1, 5s));
  EXPECT_EQ(call("chat_unsubscribe_session", R"({"sessionId":"s1"})").json, "null");
  // Twice the first back-off of 250 ms, so a retry that survived the unsubscribe would have come
  // by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(peer_.requests().size(), 1u);
  EXPECT_TRUE(payloads().empty());
  // Nothing to unsubscribe is no error.
  EXPECT_EQ(call("chat_unsubscribe_session", R"({"sessionId":"never"})").json, "null");
  EXPECT_EQ(call("chat_unsubscribe_session").json,
            R"("invalid args `sessionId` for command `chat_unsubscribe_session`: command chat_unsubscribe_session missing required key sessionId")");
}

TEST_F(ChatStream, SubscribingAgainReplacesTheTaskAndStartsFromItsOwnSeq) {
  // The first response would send patch 2 some 300 ms after patch 1 and then stay open. The new
  // subscribe arrives in between, so patch 2 shows whether the old task still delivers.
  script("s1", {
      reply_stream({removed(1) + "\n", removed(2) + "\n"}).with_gaps(300ms).held_open(10s),
      held_open({removed(8) + "\n"}),
  });
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  ASSERT_TRUE(patches_reach(1));
  // The new task starts after its own 7, not after the 1 that the replaced task had reached.
  call("chat_subscribe_session", R"({"sessionId":"s1","afterSeq":7})");
  ASSERT_TRUE(patches_reach(2));
  std::this_thread::sleep_for(400ms);  // the first response's second patch is due by now
  EXPECT_THAT(payloads(), ElementsAre(removed(1), removed(8)));
  EXPECT_THAT(targets(), ElementsAre(stream_target("s1", 0), stream_target("s1", 7)));
}

TEST_F(ChatStream, ShutDownEndsStreamsAndWaitsAtOnce) {
  // One task is left reading an open response and the other sitting out its back-off, the two
  // places where a shut-down could be held up.
  script("open", {held_open({removed(1) + "\n"})});
  script("waiting", {failing(503, "busy"), held_open()});
  call("chat_subscribe_session", R"({"sessionId":"open"})");
  call("chat_subscribe_session", R"({"sessionId":"waiting"})");
  ASSERT_TRUE(patches_reach(1));
  ASSERT_TRUE(peer_.wait_for_requests(2, 5s));

  const auto start = Clock::now();
  router_.families().get<ChatStreams>().shut_down();
  // Below both the 250 ms back-off and the 10 s for which the open response is held, so neither
  // may be waited out.
  EXPECT_LT(Clock::now() - start, 200ms);
  // Past the end of the 250 ms back-off, when the waiting task would have sent its next request.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(peer_.requests().size(), 2u);
  EXPECT_EQ(payloads().size(), 1u);
}

TEST_F(ChatStream, ARefusedSessionRefreshIsRetriedWithoutSending) {
  const auto refresher =
      std::make_shared<desktop::test::ScriptedRefresher>(Outcome::TerminalFailure{"desktop session revoked"});
  state_.install_auth_refresher(refresher);
  call("chat_subscribe_session", R"({"sessionId":"s1"})");
  // A second call to the refresher proves the retry, since the first could come from a single
  // attempt. The peer must have seen nothing, as a request is sent only once the session is ready.
  EXPECT_TRUE(eventually([&] { return refresher->calls() >= 2; }));
  EXPECT_TRUE(peer_.requests().empty());
  EXPECT_TRUE(logged(R"(failed to prepare chat stream request session_id_for_task=s1 error="desktop session revoked")"));
}

TEST(ChatStreamBeforeTheBootstrap, SubscribingFailsWithTheStartingText) {
  // A bare state without the fixture, so there is no control plane to reach yet.
  AppState state("/out", DesktopDistribution::employee);
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  EXPECT_EQ(desktop::test::call(router, "chat_subscribe_session", args(R"({"sessionId":"s1"})")).json,
            R"("Control plane is still starting up. Please wait...")");
  // The arguments are checked before the state: a wrongly typed `afterSeq` is reported even though
  // the start-up text would apply too.
  EXPECT_EQ(desktop::test::call(router, "chat_subscribe_session", args(R"({"sessionId":"s1","afterSeq":"3"})")).json,
            R"("invalid args `afterSeq` for command `chat_subscribe_session`: invalid type: string \"3\", expected i64")");
}

}  // namespace
}  // namespace tarvik::desktop::chat::test
