// Control-plane calls share a kept client per time-out and body limit
// (AppState::control_plane_clients): its connection serves the next call,
// while each call keeps its own time-out, its cancellation and the exit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/core/app/app_state.h"
#include "desktop/core/control_plane/call.h"
#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::reply_json;

struct Record {
  std::string id;
  static json::RecordSchema json_schema() { return json::record<Record>("Record").field("id", &Record::id); }
};

// The time-out and the body limit pick the kept client, so a test reaches another kind by changing
// either one. An empty time-out is a kind of its own, apart from the default. Without the session
// bearer no test here has to store a session.
ControlPlaneRequest records_request(std::optional<std::chrono::nanoseconds> timeout = default_control_plane_timeout,
                                    std::size_t max_body_bytes = default_control_plane_max_body_bytes) {
  return {.path = control_plane_path("/v2/records"),
          .timeout = timeout,
          .max_body_bytes = max_body_bytes,
          .label = "load records",
          .session_bearer = false};
}

// Each open connection has its own port on the client's side, so the number of distinct ports is
// the number of connections the peer saw. Three calls over one connection give a set of one.
std::set<int> client_ports(const HttpPeer& peer) {
  std::set<int> ports;
  for (const auto& request : peer.requests()) ports.insert(request.remote_port);
  return ports;
}

class KeptClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(state_.set_control_plane_base_url(peer_.url("/")));
    peer_.on("GET", "/v2/records", reply_json(200, R"({"id":"r1"})"));
  }

  // Calls through the fixture's one state, so all fetches of a test draw on the same kept clients.
  Result<Record> fetch(const ControlPlaneRequest& request = records_request()) {
    return call_record<Record>(state_, request);
  }

  HttpPeer peer_;
  AppState state_{"/out", DesktopDistribution::employee};
};

TEST_F(KeptClients, CallsOfOneKindShareAConnectionAndOtherKindsHaveTheirOwn) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch()) << i;
  EXPECT_EQ(client_ports(peer_).size(), 1u);
  ASSERT_TRUE(fetch(records_request(5s)));
  ASSERT_TRUE(fetch(records_request(default_control_plane_timeout, 1024)));
  ASSERT_TRUE(fetch(records_request(std::nullopt)));
  // Four kinds so far: the default, 5 s, the default with a limit of 1024 bytes, and no time-out.
  // Asking for 5 s again below must not add a fifth port.
  EXPECT_EQ(client_ports(peer_).size(), 4u);
  ASSERT_TRUE(fetch(records_request(5s)));
  EXPECT_EQ(client_ports(peer_).size(), 4u);

  // The body limit is the call's own, not that of a kept client of another kind.
  auto over = fetch(records_request(default_control_plane_timeout, 4));
  // The body `{"id":"r1"}` is 11 bytes, over this call's limit of 4 though well within the 1024
  // used above.
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("the reply body is larger than 4 bytes"), std::string::npos)
      << over.error().message;
  // A call that failed on its limit leaves the default kind usable.
  ASSERT_TRUE(fetch());
}

TEST_F(KeptClients, TheTimeOutCountsFromEachCallNotFromTheClient) {
  const auto request = records_request(300ms);
  // The first call makes the client. Were the 300 ms counted from then, the sleep would use them
  // up and the next call would fail, though its reply takes only 100 ms.
  ASSERT_TRUE(fetch(request));
  std::this_thread::sleep_for(400ms);  // longer than the time-out, the client idle
  peer_.on("GET", "/v2/records", reply_json(200, R"({"id":"r2"})").after(100ms));
  auto late = fetch(request);
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late->id, "r2");

  peer_.on("GET", "/v2/records", reply_json(200, R"({"id":"r3"})").after(2s));
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = fetch(request);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().is(ErrorKind::timeout)) << timed_out.error().message;
  // 1.5 s lies between the 300 ms time-out and the 2 s reply, so the call ended by its own
  // time-out and didn't wait for the peer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(KeptClients, ABrokenOrClosedConnectionIsNotUsedAgain) {
  struct Case {
    const char* name;
    test_support::Reply reply;
  };
  const Case cases[] = {
      {"body broken off", reply_json(200, R"({"id":"r1"})").broken_off()},
      {"closed after the reply", reply_json(200, R"({"id":"r1"})").with_header("Connection", "close")},
  };
  for (const auto& c : cases) {
    // A peer and a state for each case, so the ports counted at the end come from that case's two
    // calls alone.
    HttpPeer peer;
    AppState state("/out", DesktopDistribution::employee);
    ASSERT_TRUE(state.set_control_plane_base_url(peer.url("/")));
    peer.on("GET", "/v2/records", c.reply);
    (void)call_record<Record>(state, records_request());
    // The outcome of the call above is dropped on purpose, as it differs by case; what matters is
    // the connection it leaves behind. The new reply, `r2`, shows that the next call was really
    // answered afresh.
    peer.on("GET", "/v2/records", reply_json(200, R"({"id":"r2"})"));
    auto next = call_record<Record>(state, records_request());
    ASSERT_TRUE(next) << c.name << ": " << next.error().message;
    EXPECT_EQ(next->id, "r2") << c.name;
    // Two calls, two ports: the second call opened a new connection.
    EXPECT_EQ(client_ports(peer).size(), 2u) << c.name;
  }
}

TEST_F(KeptClients, CancellationAndTheExitStillEndACall) {
  ASSERT_TRUE(fetch());  // the client is kept, its connection idle
  peer_.on("GET", "/v2/records", reply_json(200, R"({"id":"slow"})").after(10s));

  const platform::CancellationToken cancel;
  // Fires 100 ms into a call whose reply would take 10 s, so the call is waiting when it is
  // cancelled.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto cancelled = call_record<Record>(state_, records_request(), cancel);
  // Joined before any ASSERT, since a failed one returns from the test and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled)) << cancelled.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // The exit fires the token and drops the kept clients while the call runs.
  std::thread exiter([&] {
    std::this_thread::sleep_for(100ms);
    state_.mark_exiting();
  });
  started = std::chrono::steady_clock::now();
  // No token is passed here, so only the state's exit can end this call. This half comes last
  // because the state is exiting from then on.
  auto at_exit = fetch();
  exiter.join();
  ASSERT_FALSE(at_exit);
  EXPECT_TRUE(at_exit.error().is(ErrorKind::cancelled)) << at_exit.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(KeptClients, ParallelCallersShareTheKeptConnections) {
  constexpr int callers = 16;
  constexpr int calls_each = 20;
  // The threads only count their failures, and the checks run on the main thread after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < calls_each; ++i) {
        auto record = fetch();
        if (!record || record->id != "r1") failures.fetch_add(1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(peer_.requests().size(), static_cast<std::size_t>(callers * calls_each));
  // Every call opened a connection of its own before.
  EXPECT_LE(client_ports(peer_).size(), static_cast<std::size_t>(callers) * 2);
}

// The run's clients alone: one made per kind (each time-out and body limit
// its own), at most max_control_plane_client_kinds kept, none after the exit.
TEST(ControlPlaneClientKinds, TheRunKeepsOneClientPerKindUpToTheMostKindsUntilTheExit) {
  AppState state("/out", DesktopDistribution::employee);
  ControlPlaneClients& clients = state.control_plane_clients();
  int made = 0;
  // Counts how often a client has to be made. An empty client will do, because nothing is sent
  // through it.
  const auto make = [&] {
    ++made;
    return Result<platform::HttpClient>(platform::HttpClient());
  };
  // The four combinations of a time-out and a body limit, each set or left at its default. The
  // second round finds them all kept, so `made` stays at 4.
  const ControlPlaneClientKind kinds[] = {{}, {.timeout = 5000ms}, {.timeout = 5000ms, .max_body_bytes = 10},
                                          {.max_body_bytes = 10}};
  for (int round = 0; round < 2; ++round)
    for (const auto& kind : kinds) ASSERT_TRUE(clients.client(kind, make));
  EXPECT_EQ(made, 4);

  // The kinds above are kept; of these, those past the most kinds are not.
  const auto kind_of = [](std::size_t i) {
    // The time-outs run up from 1000 ms in steps of one, which makes every kind distinct from the
    // others and, below 4000 steps, from the 5000 ms above.
    return ControlPlaneClientKind{.timeout = std::chrono::milliseconds(1000 + i)};
  };
  const std::size_t further = max_control_plane_client_kinds + 2;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < further; ++i) ASSERT_TRUE(clients.client(kind_of(i), make));
  // The four kinds above hold places, so the most kinds less 4 are left. Were the most 16, 12 of
  // 18 further kinds would be kept and 6 not; the first round makes 18 and the second those 6
  // again, 28 in all with the first four.
  const std::size_t not_kept = further - (max_control_plane_client_kinds - 4);
  EXPECT_EQ(made, static_cast<int>(4 + further + not_kept));

  state.mark_exiting();
  const int before_exit = made;
  for (const auto& kind : kinds) ASSERT_TRUE(clients.client(kind, make));
  // The same kind a second time after the exit: it is made again, so the four kinds and this
  // repeat add 5.
  ASSERT_TRUE(clients.client(kinds[0], make));
  EXPECT_EQ(made, before_exit + 5);
}

}  // namespace
}  // namespace tarvik::desktop
