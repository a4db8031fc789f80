// Stream subscriptions through the router: frames as events, the one closed
// event of a stream that ends by itself, and the registry's ends (re-use of
// an id, the limit of 8, unsubscribe, sign-out, the attach limit, exit).

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "desktop/connectors/google/connections/fixtures.h"
#include "desktop/console/workspaces/commands.h"
#include "desktop/console/workspaces/state.h"
#include "support/eventually.h"
#include "support/websocket_peer.h"
#include "workspaces/fixtures.h"

namespace tarvik::desktop::console::workspaces_family {
namespace {

using namespace std::chrono_literals;
using connectors::google::test::args;
using test_support::eventually;
using test_support::WebSocketPeer;
using Session = WebSocketPeer::Session;

// Subscribes through a Router to streams served by a local WebSocketPeer and compares what the
// event sink recorded with the expected events. The fixture signs in through a memory store, and
// the peer's script decides how a connection behaves; the derived fixtures change only that
// script. A subscribe call returns once the attach has succeeded or failed, while frames arrive
// later as events, so the tests poll for them. Where nothing more may come, they sleep briefly and
// compare again. Attaches that are held up run on their own threads, so that the test can end them
// meanwhile.
RecordedEvent frame(std::string_view id, std::string_view text) {
  return {std::string(frame_event), R"({"stream_id":")" + std::string(id) + R"(","frame":")" + std::string(text) + "\"}"};
}
// The error is pasted in as raw JSON, so a message needs its own quotes; the default gives a bare
// null.
RecordedEvent closed(std::string_view id, std::string_view error_json = "null") {
  return {std::string(stream_closed_event), R"({"stream_id":")" + std::string(id) + R"(","error":)" +
                                                std::string(error_json) + "}"};
}

class Subscriptions : public ::testing::Test {
 protected:
  // Each upgraded connection runs `script`; the kernel's identity matches.
  explicit Subscriptions(WebSocketPeer::Script script = [](Session& s) {
    s.text("hello");
    // Keeps the connection open until the desktop ends it. If the script returned here, the peer
    // would hang up and the stream would end by itself with a closed event.
    s.closed_within(10s);
  })
      : kernel_(std::move(script)), home_(connectors::google::test::GoogleCommands::made_home()),
        router_(application_commands(), {state_, events_, nullptr}) {
    kernel_.on_get("/kernel/v1/identity", 200,
                   R"({"environment":"dev","kernel_version":"1","client_protocol_version":1,)"
                   R"("issuer":"https://issuer.example","audience":"https://aud.example"})");
    // The router already exists at this point, but no command has run yet. The settings built
    // below repeat these values, so the stored credentials fit the configured kernel, issuer and
    // audience.
    env_.set("TARVIK_HOME", home_.path().string())
        .set("TARVIK_WORKSPACES_KERNEL_URL", kernel_.url("/kernel"))
        .set("TARVIK_WORKSPACES_ISSUER", "https://issuer.example")
        .set("TARVIK_WORKSPACES_AUDIENCE", "https://aud.example");
    const workspaces::Environment settings(kernel_.url("/kernel"), "https://issuer.example", "https://aud.example");
    store_ = std::make_shared<workspaces::test::MemoryStore>(
        workspaces::test::credentials_for(settings, now_utc() + 1h, "user-token"));
    state().set_store_factory([this] { return store_; });
  }
  // Ends the streams while the sink, the state and the peer still exist. A test may have shut the
  // router down already, so a second call must be harmless.
  ~Subscriptions() override { router_.shut_down(); }

  WorkspacesState& state() { return router_.families().get<WorkspacesState>(); }
  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(router_, name, args(arguments));
  }
  CommandReply subscribe(std::string_view id, std::string_view path = "/streams/run") {
    return call("workspaces_subscribe", R"({"streamId":")" + std::string(id) + R"(","path":")" + std::string(path) + "\"}");
  }
  // The id is taken and captured by value because the call runs on another thread, after the
  // caller's string may be gone. The future from std::async also blocks in its destructor until
  // the call returns.
  std::future<CommandReply> subscribe_later(std::string id) {
    return std::async(std::launch::async, [this, id] { return subscribe(id); });
  }
  CommandReply unsubscribe(std::string_view id) {
    return call("workspaces_unsubscribe", R"({"streamId":")" + std::string(id) + "\"}");
  }
  // Compares the whole list, so a missing, extra or misplaced event never matches. It stops at the
  // first match, though, so an event that comes later needs a separate check.
  bool events_are(const std::vector<RecordedEvent>& expected) {
    return eventually([&] { return events_.events() == expected; });
  }

  WebSocketPeer kernel_;
  platform::TempDir home_;
  test_support::ScopedEnv env_;
  std::shared_ptr<workspaces::test::MemoryStore> store_;
  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  // Declared last, so it is destroyed first: it was given state_ and events_, which must outlive
  // it.
  Router router_;
};

class EndingStreams : public Subscriptions {
 protected:
  EndingStreams()
      : Subscriptions([](Session& s) {
          if (s.read_frame(100ms)) return;  // never: the desktop writes nothing
          s.text(R"({"a":1})");
          // The binary frame must give no event, while the empty text frame after it must give one
          // with an empty frame.
          s.binary("skipped");
          s.text("");
          if (s.read_frame(100ms)) return;
          s.close(1000);
          s.read_frame(2s);  // the close reply; then the peer hangs up
        }) {}
};

TEST_F(EndingStreams, FramesArriveInOrderThenOneClosedEventAndTheIdIsFree) {
  const CommandReply reply = subscribe("s1");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  // frame() pastes its text into the JSON unescaped, so the quotes of {"a":1} are written here as
  // they appear inside a JSON string.
  EXPECT_TRUE(events_are({frame("s1", R"({\"a\":1})"), frame("s1", ""), closed("s1")}))
      << testing::PrintToString(events_.events().size());
  // Polled, since the entry may still be registered at the moment the closed event is seen.
  EXPECT_TRUE(eventually([&] { return state().stream_count() == 0; }));
}

class DroppedStreams : public Subscriptions {
 protected:
  // The script returns right after its frame, so the connection drops with no close frame sent.
  DroppedStreams() : Subscriptions([](Session& s) { s.text("last"); }) {}
};

TEST_F(DroppedStreams, ADropWithoutACloseIsReportedWithTheFailure) {
  ASSERT_TRUE(subscribe("").ok) << "an empty id is an ordinary id";
  ASSERT_TRUE(eventually([&] { return events_.events().size() == 2; }));
  const std::vector<RecordedEvent> seen = events_.events();
  EXPECT_EQ(seen[0], frame("", "last"));
  EXPECT_EQ(seen[1].event, stream_closed_event);
  // rfind at position 0 tests for a prefix; the rest of the message depends on how the drop was
  // noticed.
  EXPECT_EQ(seen[1].payload_json.rfind(R"({"stream_id":"","error":"the Workspaces stream failed: )", 0), 0u)
      << seen[1].payload_json;
}

TEST_F(Subscriptions, UnsubscribeEndsTheStreamWithoutAClosedEvent) {
  ASSERT_TRUE(subscribe("s1").ok);
  ASSERT_TRUE(events_are({frame("s1", "hello")}));
  const CommandReply reply = unsubscribe("s1");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  // Checked without polling: the entry must be gone by the time unsubscribe replies.
  EXPECT_EQ(state().stream_count(), 0u);
  // Gives a stray closed event time to arrive before the list is compared again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events_.events(), (std::vector<RecordedEvent>{frame("s1", "hello")}));
  EXPECT_EQ(unsubscribe("s1").json, "null") << "again, and of an unknown id: no effect";
  EXPECT_EQ(unsubscribe("never").json, "null");
}

TEST_F(Subscriptions, ReSubscribingAnIdEndsTheEarlierStreamSilently) {
  ASSERT_TRUE(subscribe("s1").ok);
  // Its frame first: a re-subscription may otherwise end it before it came.
  ASSERT_TRUE(events_are({frame("s1", "hello")}));
  ASSERT_TRUE(subscribe("s1").ok);
  EXPECT_TRUE(events_are({frame("s1", "hello"), frame("s1", "hello")}));
  EXPECT_EQ(state().stream_count(), 1u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events_.events().size(), 2u) << "the replaced stream sent no closed event";
}

TEST_F(Subscriptions, AtMostEightStreamsAndReSubscribingAtEightStillWorks) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(subscribe("s" + std::to_string(i)).ok) << i;
  const CommandReply ninth = subscribe("s8");
  EXPECT_FALSE(ninth.ok);
  EXPECT_EQ(ninth.json, "\"at most 8 Workspaces streams may be open\"");
  // With s0 to s7 open, dropping the old s3 leaves 7, so the new one fits and the count is 8
  // again. A new id such as s8 has nothing to drop and is refused until s0 goes.
  EXPECT_TRUE(subscribe("s3").ok) << "the old entry goes before the count";
  EXPECT_EQ(state().stream_count(), 8u);
  unsubscribe("s0");
  EXPECT_TRUE(subscribe("s8").ok);
}

TEST_F(Subscriptions, TheLimitCountsStreamsStillAttaching) {
  kernel_.hold_upgrades();
  std::vector<std::future<CommandReply>> attaching;
  for (int i = 0; i < 8; ++i) attaching.push_back(subscribe_later("s" + std::to_string(i)));
  // All eight must have reached the peer first; otherwise s8 could take a place that one of them
  // had not yet claimed.
  ASSERT_TRUE(eventually([&] { return kernel_.handshakes().size() == 8; }));
  EXPECT_EQ(subscribe("s8").json, "\"at most 8 Workspaces streams may be open\"");
  ASSERT_TRUE(call("workspaces_sign_out").ok);
  for (auto& pending : attaching) {
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(pending.get().json, "\"stream attachment was cancelled\"");
  }
  EXPECT_EQ(state().stream_count(), 0u);
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(Subscriptions, UnsubscribeOrReSubscribeDuringTheAttachCancelsItAtOnce) {
  kernel_.hold_upgrades();
  std::future<CommandReply> first = subscribe_later("s1");
  ASSERT_TRUE(eventually([&] { return kernel_.handshakes().size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(unsubscribe("s1").json, "null");
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  // The upgrade is held, so a quick return shows that the unsubscribe ended the attach, not some
  // time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(first.get().json, "\"stream attachment was cancelled\"");

  std::future<CommandReply> second = subscribe_later("s2");
  ASSERT_TRUE(eventually([&] { return kernel_.handshakes().size() == 2; }));
  std::future<CommandReply> third = subscribe_later("s2");
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(second.get().json, "\"stream attachment was cancelled\"");
  // The one entry left belongs to the third call. The cancelled second call shares its id and must
  // not remove that entry while cleaning up.
  EXPECT_EQ(state().stream_count(), 1u);
  unsubscribe("s2");
  EXPECT_EQ(third.get().json, "\"stream attachment was cancelled\"");
  EXPECT_EQ(state().stream_count(), 0u);
  EXPECT_TRUE(events_.events().empty());
}

// The identity is the attach's first step: a kernel slow to report it still
// lets an unsubscribe or a sign-out end the attach, its identity fetch
// included, within milliseconds.
TEST_F(Subscriptions, UnsubscribeOrSignOutDuringASlowIdentityFetchEndsTheAttach) {
  // Replaces the fixture's identity reply with one delayed by 10 s. Its empty body does not
  // matter, as each attach ends before it arrives.
  kernel_.on_get("/kernel/v1/identity", 200, "{}", 10s);
  // Sign-out has to come last: after it there are no credentials, and another subscribe would be
  // refused before any fetch.
  const std::vector<std::pair<const char*, std::function<bool()>>> endings = {
      {"unsubscribe", [&] { return unsubscribe("s1").ok; }},
      {"sign-out", [&] { return call("workspaces_sign_out").ok; }},
  };
  int fetches = 0;
  for (const auto& [name, end] : endings) {
    std::future<CommandReply> attaching = subscribe_later("s1");
    // The peer's counters run on across the rounds, so the first round waits for 1 fetch and the
    // second for 2.
    ASSERT_TRUE(eventually([&] { return kernel_.gets_received() == fetches + 1; })) << name;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(end()) << name;
    ASSERT_EQ(attaching.wait_for(2s), std::future_status::ready) << name;
    EXPECT_EQ(attaching.get().json, "\"stream attachment was cancelled\"") << name;
    EXPECT_TRUE(eventually([&] { return kernel_.gets_abandoned() == fetches + 1; }, 2s)) << name << ": the fetch goes on";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << name;
    ++fetches;
  }
  // No upgrade was tried, because the identity has to arrive before the WebSocket handshake
  // starts.
  EXPECT_TRUE(kernel_.handshakes().empty());
  EXPECT_EQ(state().stream_count(), 0u);
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(Subscriptions, AnAttachOverTheLimitTimesOutAndFreesItsId) {
  kernel_.hold_upgrades();
  // Shortens the limit so the held upgrade runs into it after 200 ms.
  state().set_attach_limit(200ms);
  const CommandReply reply = subscribe("s1");
  EXPECT_EQ(reply.json, "\"stream attachment timed out\"");
  EXPECT_EQ(state().stream_count(), 0u);
}

TEST_F(Subscriptions, AttachFailuresRejectAndLeaveTheRegistryAsItWas) {
  // A path without a leading slash is rejected with a configuration error, before the peer is told
  // to refuse upgrades.
  EXPECT_EQ(subscribe("s1", "streams").json,
            "\"the Workspaces backend is not configured: streams is not a relative kernel path\"");
  kernel_.refuse_upgrades("401 Unauthorized");
  EXPECT_EQ(subscribe("s1").json, "\"the Workspaces stream failed: HTTP error: 401 Unauthorized\"");
  EXPECT_EQ(state().stream_count(), 0u);
}

TEST_F(Subscriptions, SignOutEndsOpenStreamsWithoutClosedEvents) {
  ASSERT_TRUE(subscribe("s1").ok);
  ASSERT_TRUE(subscribe("s2").ok);
  // Only the number is compared, since the two streams' frames may arrive in either order.
  ASSERT_TRUE(eventually([&] { return events_.events().size() == 2; }));
  ASSERT_TRUE(call("workspaces_sign_out").ok);
  EXPECT_EQ(state().stream_count(), 0u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events_.events().size(), 2u);
  // Sign-out drops the credentials as well as the streams, so a new subscribe is refused.
  EXPECT_EQ(subscribe("s1").json, "\"not signed in to Workspaces\"");
}

TEST_F(Subscriptions, ExitEndsTheForwardersBeforeTheSinkGoes) {
  ASSERT_TRUE(subscribe("s1").ok);
  ASSERT_TRUE(events_are({frame("s1", "hello")}));
  const auto started = std::chrono::steady_clock::now();
  router_.shut_down();
  // The peer's script would hold the connection for up to 10 s, so finishing within 1 s shows that
  // the exit does not wait for the peer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(events_.events(), (std::vector<RecordedEvent>{frame("s1", "hello")})) << "no closed event";
}

}  // namespace
}  // namespace tarvik::desktop::console::workspaces_family
