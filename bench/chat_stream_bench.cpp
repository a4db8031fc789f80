// The live chat session stream against the local test peer: one session's
// task reading a stream of "item_upserted" patches and re-emitting them to
// an event sink that notes when each arrived.
//
//   flood:  50,000 patches sent as fast as the peer writes them; patches a
//           second re-emitted.
//   paced:  12 patches every millisecond (~12,000 a second) for about a
//           second, through a relay on the loopback that notes when each
//           line's last byte was handed to the task's socket; the time from
//           there to the sink (p50, p99, max) and how far the last patch
//           lagged. The budget is 1 ms per patch with no growing lag.
//
// Not part of the test suite: `make bench` runs it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/chat/commands/stream.h"
#include "desktop/core/chat_contract/stream_patch.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "json/json.h"
#include "support/http_peer.h"

namespace tarvik::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using desktop::AppState;
using tarvik::DesktopDistribution;
using test_support::HttpPeer;

// A message item of the size the assistant streams (~600 bytes a line).
std::string patch_line(std::int64_t seq) {
  desktop::chat_contract::ItemUpserted patch;
  patch.seq = seq;
  auto& item = patch.item;
  item.id = "item-" + std::to_string(seq % 64);
  item.session_id = "session-0a1b2c3d";
  item.turn_id = "turn-77";
  item.subtype = "assistant_message";
  item.schema_version = 1;
  item.revision = seq;
  item.title = "Assistant";
  item.fallback_text = std::string(320, 'x');
  item.payload = json::Value::object({{"text", std::string(160, 'y')}, {"streaming", true}});
  item.created_at = "2024-05-01T09:30:00Z";
  item.updated_at = "2024-05-01T09:30:01.250Z";
  return json::to_string(desktop::chat_contract::ChatSessionPatch(std::move(patch))) + "\n";
}

// Parts of `per_part` lines each, seqs 1..count.
std::vector<std::string> stream_parts(std::int64_t count, std::int64_t per_part) {
  std::vector<std::string> parts;
  for (std::int64_t seq = 1; seq <= count;) {
    std::string part;
    for (std::int64_t i = 0; i < per_part && seq <= count; ++i) part += patch_line(seq++);
    parts.push_back(std::move(part));
  }
  return parts;
}

// Notes when each chat-patch reached it; wakes a waiter at `expected`.
class TimingSink final : public desktop::EventSink {
 public:
  explicit TimingSink(std::size_t expected) : expected_(expected) { times_.reserve(expected); }

  Status emit(std::string_view, std::string payload) override {
    const auto now = Clock::now();
    benchmark::DoNotOptimize(payload.data());
    std::lock_guard lock(mutex_);
    times_.push_back(now);
    if (times_.size() == expected_) all_in_.notify_all();
    return ok();
  }

  bool wait_all(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return all_in_.wait_for(lock, timeout, [&] { return times_.size() >= expected_; });
  }

  std::vector<Clock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const std::size_t expected_;
  mutable std::mutex mutex_;
  std::condition_variable all_in_;
  std::vector<Clock::time_point> times_;
};

class DiscardingSink final : public desktop::EventSink {
 public:
  Status emit(std::string_view, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    return ok();
  }
};

int listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 4);
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

int connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// Passes one connection on to the peer and notes, for every line feed of
// the first response's body, when it was handed to the client's socket.
class LineTimingRelay {
 public:
  explicit LineTimingRelay(int peer_port) : peer_port_(peer_port), listener_(listen_on_loopback()) {
    accepter_ = std::thread([this] { serve_one(); });
  }
  ~LineTimingRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    for (const int fd : {client_.load(), upstream_.load()})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    accepter_.join();
    ::close(listener_);
  }

  int port() const { return port_of(listener_); }
  std::vector<Clock::time_point> line_times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  void serve_one() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int upstream = connect_to_loopback(peer_port_);
    // Written at once: a line held back by Nagle's algorithm would be
    // counted as late.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = client;
    upstream_ = upstream;
    std::thread requests([&] { copy(client, upstream); });
    copy_noting_lines(upstream, client);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
    requests.join();
    ::close(client);
    ::close(upstream);
  }

  static void copy(int from, int to) {
    char buffer[16384];
    for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;)
      if (::write(to, buffer, static_cast<size_t>(got)) != got) return;
    ::shutdown(to, SHUT_WR);
  }

  void copy_noting_lines(int from, int to) {
    char buffer[16384];
    std::string header_tail;  // until the blank line that ends the head
    bool in_body = false;
    for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) {
      if (::write(to, buffer, static_cast<size_t>(got)) != got) return;
      const auto now = Clock::now();
      std::string_view bytes(buffer, static_cast<size_t>(got));
      if (!in_body) {
        header_tail.append(bytes);
        const auto end = header_tail.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in_body = true;
        bytes = bytes.substr(bytes.size() - (header_tail.size() - end - 4));
      }
      std::lock_guard lock(mutex_);
      times_.insert(times_.end(), std::count(bytes.begin(), bytes.end(), '\n'), now);
    }
  }

  const int peer_port_;
  const int listener_;
  std::atomic<int> client_{-1};
  std::atomic<int> upstream_{-1};
  std::thread accepter_;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// The stream's first reply is `first`; later ones stay open with nothing.
void script_stream(HttpPeer& peer, test_support::Reply first) {
  auto served = std::make_shared<std::atomic<bool>>(false);
  peer.on("GET", "/v2/chat/sessions/bench/stream", [first, served](const test_support::PeerRequest&) {
    if (served->exchange(true)) return test_support::reply_stream({}).held_open(10s);
    return first;
  });
}

void flood(benchmark::State& state) {
  constexpr std::int64_t count = 50'000;
  const auto parts = stream_parts(count, 1000);
  for (auto _ : state) {
    HttpPeer peer;
    script_stream(peer, test_support::reply_parts(200, parts, "application/x-ndjson"));
    TimingSink sink(count);
    AppState app("/out", DesktopDistribution::local_dev);
    desktop::chat::ChatStreams streams;
    (void)app.set_control_plane_base_url(peer.url(""));
    const auto start = Clock::now();
    (void)desktop::chat::chat_subscribe_session(app, sink, streams, "bench", std::nullopt);
    if (!sink.wait_all(60s)) state.SkipWithError("not every patch arrived");
    state.SetIterationTime(std::chrono::duration<double>(sink.times().back() - start).count());
    streams.shut_down();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void paced(benchmark::State& state) {
  constexpr std::int64_t count = 12'000;
  const auto parts = stream_parts(count, 12);
  std::vector<Clock::duration> latencies;
  Clock::duration last_lag{};
  double elapsed_s = 0;
  for (auto _ : state) {
    HttpPeer peer;
    script_stream(peer, test_support::reply_parts(200, parts, "application/x-ndjson").with_gaps(1ms));
    LineTimingRelay relay(peer.port());
    TimingSink sink(count);
    AppState app("/out", DesktopDistribution::local_dev);
    desktop::chat::ChatStreams streams;
    (void)app.set_control_plane_base_url("http://127.0.0.1:" + std::to_string(relay.port()));
    (void)desktop::chat::chat_subscribe_session(app, sink, streams, "bench", std::nullopt);
    if (!sink.wait_all(60s)) state.SkipWithError("not every patch arrived");
    streams.shut_down();
    const auto arrived = relay.line_times();
    const auto emitted = sink.times();
    if (arrived.size() < emitted.size()) {
      state.SkipWithError("the relay saw fewer lines than were emitted");
      break;
    }
    for (std::size_t i = 0; i < emitted.size(); ++i) latencies.push_back(emitted[i] - arrived[i]);
    last_lag = emitted.back() - arrived[emitted.size() - 1];
    elapsed_s = std::chrono::duration<double>(arrived[emitted.size() - 1] - arrived[0]).count();
    state.SetIterationTime(elapsed_s);
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = microseconds(latencies[latencies.size() / 2]);
  state.counters["p99_us"] = microseconds(latencies[latencies.size() * 99 / 100]);
  state.counters["max_us"] = microseconds(latencies.back());
  state.counters["last_lag_us"] = microseconds(last_lag);
  state.counters["sent_per_s"] = static_cast<double>(count) / elapsed_s;
}

// The desktop's own share of a patch's way: splitting a chunk of 12 lines,
// reading each patch and writing it again for the sink.
void split_and_emit(benchmark::State& state) {
  const std::string chunk = stream_parts(12, 12).front();
  DiscardingSink sink;
  std::int64_t last_seq = 0;
  for (auto _ : state) {
    std::string buffer = chunk;
    if (!desktop::chat::emit_chat_patch_lines(sink, buffer, last_seq)) state.SkipWithError("a line did not read");
  }
  state.SetItemsProcessed(state.iterations() * 12);
}

}  // namespace
}  // namespace tarvik::bench

BENCHMARK(tarvik::bench::flood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(tarvik::bench::split_and_emit)->Unit(benchmark::kMicrosecond);
BENCHMARK(tarvik::bench::paced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
