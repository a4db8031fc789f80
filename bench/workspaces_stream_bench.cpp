// A Workspaces kernel stream forwarded to the event sink: the WebSocket test
// peer writes 20,000 small text frames, 20 every millisecond (20,000 a
// second), to a stream opened by workspaces_subscribe through the router;
// the sink notes when each "workspaces-frame" event reached it. Printed:
// the time from a frame's write to its event (p50, p99, max) against the
// 2 ms budget, and the p99 of the first and the last 5,000 frames, which
// differ when the lag grows; three rounds, each its own subscription, each
// beside a baseline of the same frames read straight off the stream.
//
// Not part of the test suite: `make bench` runs it.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/console/workspaces/commands.h"
#include "desktop/console/workspaces/state.h"
#include "platform/files.h"
#include "support/websocket_peer.h"
#include "workspaces/fixtures.h"

namespace tarvik::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::WebSocketPeer;

constexpr std::size_t frame_count = 20'000;
constexpr std::size_t frames_per_tick = 20;
constexpr Clock::duration tick = 1ms;
constexpr std::size_t window = 5'000;
constexpr double budget_us = 2000;
constexpr int rounds = 3;

// Notes when each frame event reached it; wakes a waiter at the last one.
class TimingSink final : public desktop::EventSink {
 public:
  TimingSink() { times_.reserve(frame_count); }

  Status emit(std::string_view event, std::string) override {
    const auto now = Clock::now();
    if (event != desktop::console::workspaces_family::frame_event) return ok();
    std::lock_guard lock(mutex_);
    times_.push_back(now);
    if (times_.size() == frame_count) all_in_.notify_all();
    return ok();
  }

  bool wait_all(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return all_in_.wait_for(lock, timeout, [&] { return times_.size() >= frame_count; });
  }

  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_in_;
  std::vector<Clock::time_point> times_;  // guarded by mutex_
};

// The peer's side: waits for `go`, then writes the frames on schedule,
// noting when each write began, and fulfils `sent`.
struct PacedKernel {
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::promise<void> sent;
  std::vector<Clock::time_point> written = std::vector<Clock::time_point>(frame_count);

  void run(WebSocketPeer::Session& session) {
    if (started.wait_for(10s) != std::future_status::ready) return;
    auto next_tick = Clock::now();
    for (std::size_t seq = 0; seq < frame_count; ++seq) {
      if (seq % frames_per_tick == 0) {
        std::this_thread::sleep_until(next_tick);
        next_tick += tick;
      }
      const std::string frame = R"({"seq":)" + std::to_string(seq) + R"(,"kind":"output","text":"line of output"})";
      written[seq] = Clock::now();
      session.text(frame);
    }
    sent.set_value();
    session.closed_within(10s);
  }
};

desktop::CommandReply call(const desktop::Router& router, std::string_view name, std::string_view arguments) {
  auto answer = std::make_shared<std::promise<desktop::CommandReply>>();
  auto future = answer->get_future();
  if (!router.dispatch(name, *json::parse(arguments),
                       [answer](bool ok, std::string json) { answer->set_value({ok, std::move(json)}); }))
    return {false, "unknown command"};
  return future.get();
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<Clock::duration> latencies, std::size_t per_hundred) {
  std::sort(latencies.begin(), latencies.end());
  return microseconds(latencies[(latencies.size() - 1) * per_hundred / 100]);
}

// One subscription of 20,000 frames: each frame's time from its write to its
// event, in order.
Result<std::vector<Clock::duration>> one_round() {
  namespace ws = desktop::console::workspaces_family;
  PacedKernel paced;
  WebSocketPeer kernel([&](WebSocketPeer::Session& session) { paced.run(session); });
  kernel.on_get("/kernel/v1/identity", 200,
                R"({"environment":"bench","kernel_version":"1","client_protocol_version":1,)"
                R"("issuer":"https://issuer.example","audience":"https://aud.example"})");
  ::setenv("TARVIK_WORKSPACES_KERNEL_URL", kernel.url("/kernel").c_str(), 1);
  const workspaces::Environment settings(kernel.url("/kernel"), "https://issuer.example", "https://aud.example");
  auto store = std::make_shared<workspaces::test::MemoryStore>(
      workspaces::test::credentials_for(settings, now_utc() + std::chrono::hours(1), "bench-token"));

  TimingSink sink;
  desktop::AppState app("/out", DesktopDistribution::local_dev);
  desktop::Router router(std::vector<desktop::CommandFamily>{ws::workspaces_family()}, {app, sink, nullptr});
  router.families().get<ws::WorkspacesState>().set_store_factory([store] { return store; });

  const desktop::CommandReply subscribed =
      call(router, "workspaces_subscribe", R"({"streamId":"bench","path":"/streams/bench"})");
  if (!subscribed.ok) return make_error("subscribe: " + subscribed.json);
  paced.go.set_value();
  const bool all_in = sink.wait_all(60s);
  auto all_sent = paced.sent.get_future();
  call(router, "workspaces_unsubscribe", R"({"streamId":"bench"})");
  router.shut_down();
  const std::vector<Clock::time_point> emitted = sink.times();
  if (!all_in) return make_error("only " + std::to_string(emitted.size()) + " frames arrived");
  all_sent.wait();  // the write times are the peer thread's until then

  std::vector<Clock::duration> latencies(frame_count);
  for (std::size_t i = 0; i < frame_count; ++i) latencies[i] = emitted[i] - paced.written[i];
  return latencies;
}

// The baseline: the same frames read straight off a FrameStream on this
// thread, without the router, the forwarding task or the event.
Result<std::vector<Clock::duration>> bare_round() {
  PacedKernel paced;
  WebSocketPeer kernel([&](WebSocketPeer::Session& session) { paced.run(session); });
  const std::string url = "ws://127.0.0.1:" + std::to_string(kernel.port()) + "/kernel/streams/bench";
  auto stream = workspaces::open_frame_stream(url, workspaces::SecretValue("bench-token"), {});
  if (!stream) return make_error(stream.error().message);
  paced.go.set_value();
  std::vector<Clock::time_point> read(frame_count);
  for (auto& at : read) {
    auto frame = stream->next({});
    if (!frame || !*frame) return make_error("the bare stream ended early");
    at = Clock::now();
  }
  paced.sent.get_future().wait();
  std::vector<Clock::duration> latencies(frame_count);
  for (std::size_t i = 0; i < frame_count; ++i) latencies[i] = read[i] - paced.written[i];
  return latencies;
}

void report(const char* label, const std::vector<Clock::duration>& latencies) {
  std::printf("  %s\n", label);
  const double p99 = percentile(latencies, 99);
  std::printf("    p50 %.1f us, p99 %.1f us, max %.1f us (p99 target < %.0f us: %s)\n", percentile(latencies, 50), p99,
              percentile(latencies, 100), budget_us, p99 < budget_us ? "met" : "MISSED");
  std::printf("    p99 of each %zu in order:", window);
  for (auto from = latencies.begin(); from != latencies.end(); from += window)
    std::printf(" %.1f us", percentile(std::vector<Clock::duration>(from, from + window), 99));
  std::printf(" (a growing lag rises from left to right)\n");
}

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  auto home = platform::TempDir::create("tarvik-workspaces-bench-");
  if (!home) return std::fprintf(stderr, "%s\n", home.error().message.c_str()), 1;
  ::setenv("TARVIK_HOME", home->path().c_str(), 1);
  ::setenv("TARVIK_WORKSPACES_ISSUER", "https://issuer.example", 1);
  ::setenv("TARVIK_WORKSPACES_AUDIENCE", "https://aud.example", 1);
  std::printf("Workspaces stream: %zu frames at %zu a millisecond, frame write to event, %d rounds\n",
              bench::frame_count, bench::frames_per_tick, bench::rounds);
  for (int round = 0; round < bench::rounds; ++round) {
    const Result<std::vector<bench::Clock::duration>> forwarded = bench::one_round();
    if (!forwarded) return std::fprintf(stderr, "%s\n", forwarded.error().message.c_str()), 1;
    bench::report("subscribed, to the event sink:", *forwarded);
    const Result<std::vector<bench::Clock::duration>> bare = bench::bare_round();
    if (!bare) return std::fprintf(stderr, "%s\n", bare.error().message.c_str()), 1;
    bench::report("bare FrameStream reads (baseline):", *bare);
  }
  return 0;
}
