// The employee distribution's brokered flow against the peer as the control
// plane, with the wait and the deadline shortened through the family's seam.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/connectors/google/connections/commands.h"
#include "fixtures.h"
#include "support/log_capture.h"

namespace tarvik::desktop::connectors::google::test {
namespace {

using test_support::eventually;
using test_support::PeerRequest;
using test_support::Reply;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using testing::HasSubstr;

constexpr std::string_view start_path = "/v1/connectors/google/oauth/start";
// The last segment has to match the sessionId in started_json, since the flow builds its poll path
// from that id. Changing one without the other sends the polls to a path with no scripted reply.
constexpr std::string_view session_path = "/v1/connectors/google/oauth/session/sess-1";
// The extra key "more" checks in passing that unknown fields in the start reply are ignored.
constexpr std::string_view started_json =
    R"({"sessionId":"sess-1","authorizationUrl":"https://accounts.google.com/o/oauth2/auth?x=1","more":true})";

// Base classes are constructed before members, so GoogleCommands receives the address of a
// browser_ that does not exist yet. Its constructor may keep the pointer but must not use the
// browser.
class BrokeredFlow : public ::testing::Test, public GoogleCommands {
 protected:
  BrokeredFlow() : GoogleCommands(DesktopDistribution::employee, &browser_) {
    // The first value is the wait between polls and the second the deadline for the whole flow.
    // 20ms keeps retries quick, while 5s is long enough that tests which don't aim at the timeout
    // don't run into it.
    set_timing({20ms, 5s});
    control_plane_.on("POST", std::string(start_path), reply_json(200, std::string(started_json)));
  }

  void set_timing(BrokeredFlowTiming timing) { router_.families().get<GoogleConnectionFlows>().set_brokered_timing(timing); }

  // The poll replies in turn; the last one repeats.
  void poll_replies(std::vector<Reply> replies) {
    // The replies are captured by value because the handler outlives this call. The list must not
    // be empty: size() - 1 would wrap around and the index would be out of range. With three
    // replies, the sixth poll has n = 5 and gets min(5, 2) = 2, the last one.
    control_plane_.on("GET", std::string(session_path), [this, replies](const PeerRequest&) {
      const std::size_t n = polls_++;
      return replies[std::min(n, replies.size() - 1)];
    });
  }

  std::string start(std::string_view arguments = R"({"product":"calendar"})") {
    // The command is chosen by looking for the text "products" in the arguments. The default
    // {"product":"calendar"} lacks the final s and goes to the single start; {"products":[...]}
    // goes to the batch.
    const CommandReply reply = call(arguments.find("products") != std::string_view::npos ? "google_connections_start_batch"
                                                                                         : "google_connections_start",
                                    arguments);
    // EXPECT is needed here because a fatal ASSERT can't be used in a function that returns a
    // value.
    EXPECT_TRUE(reply.ok) << reply.json;
    return reply.json;
  }

  // The one event of the flow.
  std::string event() {
    // The 10s allowed here is longer than the fixture's 5s deadline, so a flow that times out
    // still delivers its event and the test shows that message rather than an empty string.
    EXPECT_TRUE(eventually([&] { return !auth_events().empty(); }, 10s));
    const auto events = auth_events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? std::string() : events[0];
  }

  // The flow goes on after the start command has answered, so the slot may be freed a little later
  // than the event appears, and the probe is retried. A probe that gets the slot gives it back at
  // once, otherwise the next start in the same test would be refused.
  void expect_released() {
    GoogleAuthSlot& slot = router_.families().get<GoogleAuthSlot>();
    ASSERT_TRUE(eventually([&] {
      auto probe = slot.start("probe", false);
      if (probe) slot.finish(probe->flow_id);
      return probe.has_value();
    }));
  }

  // The product fields are fixed to calendar, so this fits only flows started with the default
  // arguments of start().
  static std::string error_event(std::string_view message) {
    return R"({"product":"calendar","products":["calendar"],"status":"error","message":)" + json_quoted(message) +
           R"(,"email":null})";
  }

  ScriptedBrowser browser_;
  // Atomic because the peer's handler counts up while the test body reads the value.
  std::atomic<std::size_t> polls_{0};
};

TEST_F(BrokeredFlow, RetriesTwoUnavailableRepliesThenSucceeds) {
  test_support::LogCapture logs;
  poll_replies({reply_text(503, "busy"), reply_text(503, "busy"),
                reply_json(200, R"({"status":"completed","email":"ada@example.com","errorCode":null})")});
  // The answer is null as soon as the flow is under way; the outcome comes later as an event. The
  // repeated drive and the padded email are there for the request body check below.
  EXPECT_EQ(start(R"({"products":["drive","gmail","drive"],"expectedEmail":"  Ada@Example.com "})"), "null");
  // "product" is the first entry of the normalized list, so gmail, although drive was asked for
  // first. The email comes from the completed poll reply, not from expectedEmail.
  EXPECT_EQ(event(), R"({"product":"gmail","products":["gmail","drive"],"status":"success",)"
                     R"("message":"Gmail, Google Drive connected for ada@example.com","email":"ada@example.com"})");
  ASSERT_EQ(browser_.visits().size(), 1u);
  EXPECT_EQ(browser_.visits()[0].url, "https://accounts.google.com/o/oauth2/auth?x=1");
  const auto requests = control_plane_.requests();
  // One POST to start and three polls: 503, 503, then completed.
  ASSERT_EQ(requests.size(), 4u);
  // Products are deduplicated and put in order before sending, while expectedEmail goes out
  // untouched, with its spaces and capitals.
  EXPECT_EQ(requests[0].body, R"({"products":["gmail","drive"],"expectedEmail":"  Ada@Example.com "})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer desk-token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[3].target, session_path);
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer desk-token");
  const auto retries = logs.with("Google OAuth poll will retry");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_THAT(retries[0], HasSubstr("WARN"));
  EXPECT_THAT(retries[0], HasSubstr("http_status=503"));
  expect_released();
}

TEST_F(BrokeredFlow, TheFirstPollComesAWaitAfterTheBrowser) {
  set_timing({300ms, 5s});
  std::atomic<std::int64_t> first_poll_ms{0};
  const auto started = std::chrono::steady_clock::now();
  control_plane_.on("GET", std::string(session_path), [&](const PeerRequest&) {
    // Taken inside the handler, so it marks the arrival of the poll and not the moment the event
    // is seen. The clock began before start(), so the start request is included.
    first_poll_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return reply_json(200, R"({"status":"completed","email":"a@b.example"})");
  });
  start();
  EXPECT_THAT(event(), HasSubstr(R"("status":"success")"));
  // Only a lower bound is checked, so a slow machine can't fail this.
  EXPECT_GE(first_poll_ms.load(), 300);
}

TEST_F(BrokeredFlow, WithoutAnAnswerItTimesOutAfterTheDeadline) {
  set_timing({20ms, 400ms});
  poll_replies({reply_json(200, R"({"status":"pending"})")});
  const auto started = std::chrono::steady_clock::now();
  start();
  EXPECT_EQ(event(), error_event("Google authorization timed out. Return to Tarvik and try again."));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  // At 20ms a wait, 400ms has room for about twenty polls. Asking for three proves that pending
  // keeps the loop going without depending on exact timing.
  EXPECT_GE(polls_.load(), 3u);
  expect_released();
}

TEST_F(BrokeredFlow, HowAPollEndsTheFlow) {
  const struct {
    const char* name;
    std::vector<Reply> replies;
    std::string message;
  } cases[] = {
      {"not found", {reply_text(404, "no such session")},
       "control-plane poll Google authorization failed (404 Not Found): no such session"},
      {"completed without email", {reply_json(200, R"({"status":"completed","email":null})")},
       "Google authorization completed without an account email"},
      {"failed expired", {reply_json(200, R"({"status":"failed","errorCode":"expired"})")},
       "Google authorization expired. Try connecting again."},
      {"failed consent", {reply_json(200, R"({"status":"failed","errorCode":"consent_denied"})")},
       "Google authorization was cancelled."},
      {"failed without code", {reply_json(200, R"({"status":"failed","errorCode":null})")},
       "Google authorization failed. Try connecting again."},
      {"unknown status", {reply_json(200, R"({"status":"cancelled"})")}, "Google authorization returned an invalid status"},
      {"undecodable 2xx, 429 and a broken body are retried",
       {reply_text(200, "<html>"), reply_text(429, "slow"), reply_json(200, "{}").broken_off(),
        reply_json(200, R"({"status":"failed","errorCode":"account_mismatch"})")},
       "Google returned a different account than requested."},
  };
  // In each row the last reply is the one that ends the flow, and those before it must be retried.
  // The last row has three retried replies and then the failure, so it expects four polls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is the index into the replies, so it must be back at zero before the next row
    // starts. That the previous flow has ended is ensured by expect_released() at the end of the
    // loop.
    polls_ = 0;
    poll_replies(c.replies);
    const std::size_t before = auth_events().size();
    start();
    // Events pile up over the rows, so each row waits for one more than before instead of for a
    // first event.
    ASSERT_TRUE(eventually([&] { return auth_events().size() == before + 1; }, 10s));
    EXPECT_EQ(auth_events().back(), error_event(c.message));
    // Equality catches both a retry that was left out and a poll sent after the final reply.
    EXPECT_EQ(polls_.load(), c.replies.size());
    expect_released();
  }
}

TEST_F(BrokeredFlow, HowTheStartEndsTheFlow) {
  const struct {
    const char* name;
    Reply reply;
    std::string message;
  } cases[] = {
      {"no authorization URL", reply_json(200, R"({"sessionId":"s"})"),
       "invalid control-plane JSON for start Google authorization: error decoding response body"},
      {"refused", reply_text(500, "boom"), "control-plane start Google authorization failed (500 Internal Server Error): boom"},
      {"refused, body broken off", reply_text(502, "gateway").broken_off(),
       "control-plane start Google authorization failed (502 Bad Gateway): <unreadable response body>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_plane_.on("POST", std::string(start_path), std::move(c.reply));
    const std::size_t before = auth_events().size();
    start();
    ASSERT_TRUE(eventually([&] { return auth_events().size() == before + 1; }, 10s));
    EXPECT_EQ(auth_events().back(), error_event(c.message));
    expect_released();
  }
  // None of the failed starts yields both a session id and a URL, so there is nothing to open and
  // nothing to poll.
  EXPECT_TRUE(browser_.visits().empty());
  EXPECT_EQ(polls_.load(), 0u);
}

TEST_F(BrokeredFlow, TheSessionIdGoesIntoThePathAsOneSegment) {
  const struct {
    const char* id;
    const char* segment;
  } cases[] = {
      {"sess-1", "sess-1"},
      {"3f2b8c1e-9a4d-4e6b-8f0a-1c2d3e4f5a6b", "3f2b8c1e-9a4d-4e6b-8f0a-1c2d3e4f5a6b"},
      {"a@b:c=d+e", "a@b:c=d+e"},
      {"../s/1 ?x#y", "..%2Fs%2F1%20%3Fx%23y"},
      {"..", "%2E%2E"},
      {"%2F", "%252F"},
  };
  // Characters that would end or split the segment are escaped: in "../s/1 ?x#y" the slashes
  // become %2F, the space %20, ? %3F and # %23, while the dots stay. An id that is just ".." is
  // escaped whole, because it would otherwise mean the parent path. A percent sign becomes %25, so
  // "%2F" is sent as "%252F" and not mistaken for a slash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    control_plane_.on("POST", std::string(start_path),
                      reply_json(200, json::to_string(json::Value::object(
                                          {{"sessionId", std::string(c.id)},
                                           {"authorizationUrl", "https://accounts.google.com/"}}))));
    const std::size_t before = auth_events().size();
    const std::size_t sent = control_plane_.requests().size();
    start();
    ASSERT_TRUE(eventually([&] { return auth_events().size() == before + 1; }, 10s));
    // No poll reply is scripted in this test, so the peer's 404 ends each flow after a single
    // poll.
    EXPECT_THAT(auth_events().back(), HasSubstr("control-plane poll Google authorization failed (404 Not Found)"));
    const auto requests = control_plane_.requests();
    // One start and one poll for each id.
    ASSERT_EQ(requests.size(), sent + 2);
    EXPECT_EQ(requests.back().target, std::string("/v1/connectors/google/oauth/session/") + c.segment);
    expect_released();
  }
}

TEST_F(BrokeredFlow, ABrowserThatCannotOpenEndsTheFlowBeforeAnyPoll) {
  ScriptedBrowser broken({}, true);
  // A second set of commands is needed because the fixture's own is already tied to a working
  // browser. The broken browser is declared first so that it outlives the commands that point to
  // it.
  GoogleCommands employee(DesktopDistribution::employee, &broken);
  employee.control_plane_.on("POST", std::string(start_path), reply_json(200, std::string(started_json)));
  EXPECT_TRUE(employee.call("google_connections_start", R"({"product":"calendar"})").ok);
  ASSERT_TRUE(eventually([&] { return !employee.auth_events().empty(); }, 10s));
  EXPECT_EQ(employee.auth_events()[0], error_event("failed to open the system browser"));
  // Only the start request was sent; the session is not polled once the browser has failed.
  EXPECT_EQ(employee.control_plane_.requests().size(), 1u);
}

TEST_F(BrokeredFlow, CancellingWhilePollingEndsSilently) {
  test_support::LogCapture logs;
  poll_replies({reply_json(200, R"({"status":"pending"})")});
  start();
  ASSERT_TRUE(eventually([&] { return polls_.load() >= 2; }));
  // The slot is cancelled directly because the cancel command is refused in the employee
  // distribution.
  ASSERT_TRUE(router_.families().get<GoogleAuthSlot>().cancel());
  expect_released();
  const std::size_t polled = polls_.load();
  std::this_thread::sleep_for(100ms);
  // One poll may already be on its way when the count is read, hence the plus one. The 100ms pause
  // is five poll waits, so a loop still running would exceed it.
  EXPECT_LE(polls_.load(), polled + 1);
  EXPECT_TRUE(auth_events().empty());
  EXPECT_TRUE(logs.with("Google").empty());
}

TEST_F(BrokeredFlow, ShutDownEndsAFlowInFlightWithoutAnEvent) {
  poll_replies({reply_json(200, R"({"status":"pending"})")});
  start();
  ASSERT_TRUE(eventually([&] { return polls_.load() >= 1; }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(router_.shut_down().empty());
  // Well below the 5s deadline, so ending in time proves that shutdown stopped the flow and not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(auth_events().empty());
  EXPECT_EQ(call("google_connections_start", R"({"product":"gmail"})").json, json_quoted("the application is shutting down"));
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google::test
