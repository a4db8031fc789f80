// Requests per second of small GETs against the local peer, through the
// client and through bare libcurl easy handles doing the same work (one
// handle kept per caller), one caller at a time and 32 at once. Each pair
// runs in rounds with the order of the sides alternating; the report gives
// the median ratio of the client's throughput to the bare loop's, its spread
// and its verdict. Not part of the test suite.
//
//   http_bench                       the pairs, as `make bench` runs them
//   http_bench ours|bare CALLERS S   one side alone for S seconds, for a profiler

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "paired_rounds.h"
#include "platform/http_client.h"
#include "support/http_peer.h"

namespace {

using tarvik::bench::Better;
using tarvik::platform::HttpClient;
using tarvik::platform::HttpRequest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int many_callers = 32;
// Sides of a second: the first requests of a side, after the other side's
// run, are slower (other connections, other peer threads, cold caches); in
// sides of 200 ms that cost both sides 7-10% of their rate, unevenly from
// one round to the next, and the ratio spread twice as wide.
constexpr int rounds = 9;
constexpr auto side_time = 1000ms;

size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The baseline: what a caller does with libcurl alone, its easy handle set
// up once and kept for its connection.
class BareCaller {
 public:
  explicit BareCaller(const std::string& url) : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  BareCaller(const BareCaller&) = delete;
  BareCaller& operator=(const BareCaller&) = delete;
  ~BareCaller() { curl_easy_cleanup(easy_); }

  bool get() {
    body_.clear();
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
           !body_.empty();
  }

 private:
  CURL* easy_;
  std::string body_;
};

bool client_get(const HttpClient& client, const std::string& url) {
  auto response = client.send(HttpRequest::get(url));
  return response && response->status() == 200 && !response->bytes().empty();
}

// Caller threads kept from one run to the next, as the program's workers
// are: a run measures requests, not the start of threads and their first
// use of the client.
class Callers {
 public:
  explicit Callers(int count) : start_(count + 1), end_(count + 1) {
    for (int caller = 0; caller < count; ++caller) threads_.emplace_back([this, caller] { serve(caller); });
  }
  Callers(const Callers&) = delete;
  Callers& operator=(const Callers&) = delete;
  ~Callers() {
    quit_ = true;
    start_.arrive_and_wait();
    for (std::thread& thread : threads_) thread.join();
  }

  // Every caller calls `request(caller)` until `duration` is up; answers the
  // requests per second of them all.
  double requests_per_second(Clock::duration duration, std::function<bool(int)> request) {
    request_ = std::move(request);
    stop_ = false;
    failed_ = false;
    done_ = 0;
    start_.arrive_and_wait();
    const Clock::time_point began = Clock::now();
    std::this_thread::sleep_for(duration);
    stop_ = true;
    end_.arrive_and_wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (failed_) throw std::runtime_error("a request failed");
    return static_cast<double>(done_) / seconds;
  }

  int count() const { return static_cast<int>(threads_.size()); }

 private:
  void serve(int caller) {
    pthread_setname_np(pthread_self(), "bench-caller");  // apart from the peer's threads in a profile
    for (;;) {
      start_.arrive_and_wait();
      if (quit_) return;
      long count = 0;
      while (!stop_.load(std::memory_order_relaxed)) {
        if (!request_(caller)) {
          failed_ = true;
          break;
        }
        ++count;
      }
      done_ += count;
      end_.arrive_and_wait();
    }
  }

  std::barrier<> start_;
  std::barrier<> end_;
  std::function<bool(int)> request_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> quit_{false};
  std::atomic<long> done_{0};
  std::vector<std::thread> threads_;
};

struct Sides {
  const HttpClient& client;
  const std::string& url;
  // One per caller, kept from round to round as the client keeps its pool.
  std::vector<std::unique_ptr<BareCaller>> bare_callers;

  double ours(Callers& callers, Clock::duration duration) {
    return callers.requests_per_second(duration, [&](int) { return client_get(client, url); });
  }
  double bare(Callers& callers, Clock::duration duration) {
    while (static_cast<int>(bare_callers.size()) < callers.count())
      bare_callers.push_back(std::make_unique<BareCaller>(url));
    return callers.requests_per_second(duration, [&](int caller) { return bare_callers[caller]->get(); });
  }
};

void compare(Sides& sides, int count, double limit) {
  Callers callers(count);
  // Both sides' connections are opened before the first round.
  sides.ours(callers, 50ms);
  sides.bare(callers, 50ms);
  std::vector<double> ours_rates;
  std::vector<double> bare_rates;
  const auto ratios = tarvik::bench::alternate_rounds(
      rounds, [&] { return ours_rates.emplace_back(sides.ours(callers, side_time)); },
      [&] { return bare_rates.emplace_back(sides.bare(callers, side_time)); });
  std::printf("%d caller%s, requests/s: client median %.0f, bare libcurl median %.0f\n", count,
              count == 1 ? "" : "s", tarvik::bench::median_of(ours_rates), tarvik::bench::median_of(bare_rates));
  tarvik::bench::report_ratio(
      {"http client / bare libcurl, " + std::to_string(count) + " caller" + (count == 1 ? "" : "s"), limit,
       Better::higher},
      ratios);
}

// For a profiler: one side alone, its rate printed.
int run_one_side(Sides& sides, const std::string& side, int count, double seconds) {
  if ((side != "ours" && side != "bare") || count < 1 || seconds <= 0) {
    std::fprintf(stderr, "usage: http_bench [ours|bare CALLERS SECONDS]\n");
    return 2;
  }
  const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Callers callers(count);
  const double rate = side == "bare" ? sides.bare(callers, duration) : sides.ours(callers, duration);
  std::printf("%s, %d caller%s: %.0f requests/s\n", side.c_str(), count, count == 1 ? "" : "s", rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tarvik::test_support::HttpPeer peer;
  peer.on("GET", "/small", tarvik::test_support::reply_json(200, R"({"ok":true,"items":[1,2,3]})"));
  peer.stop_recording();
  const std::string url = peer.url("/small");
  const HttpClient client = HttpClient::with_timeout(20s);
  Sides sides{client, url, {}};
  try {
    if (argc == 4) return run_one_side(sides, argv[1], std::atoi(argv[2]), std::atof(argv[3]));
    if (argc != 1) {
      std::fprintf(stderr, "usage: http_bench [ours|bare CALLERS SECONDS]\n");
      return 2;
    }
    // One caller guards the cost of a request; the target is on many, where
    // parallel callers meet on whatever the client shares. Two threads
    // handing each request back and forth spread wider on a loaded machine.
    compare(sides, 1, 0.90);
    compare(sides, many_callers, 0.95);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "http_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
