// Requests per second of small GETs against the local peer, through the
// client and through a bare libcurl easy handle doing the same work, one
// caller at a time and 32 at once. The 32-caller pair runs in alternating
// rounds, as other work on the machine moves both; the report ends with the
// median of each side's rounds and their ratio. Not part of the test suite.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/http_peer.h"

namespace {

using tarvik::platform::HttpClient;
using tarvik::platform::HttpRequest;
using namespace std::chrono_literals;

size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The baseline: one easy handle per caller, kept for its connection.
void bare_curl(benchmark::State& state, const std::string& url) {
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("bare request failed");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
}

void client_send(benchmark::State& state, const HttpClient& client, const std::string& url) {
  for (auto _ : state) {
    auto response = client.send(HttpRequest::get(url));
    if (!response || response->status() != 200) {
      state.SkipWithError("client request failed");
      break;
    }
    benchmark::DoNotOptimize(response->bytes().data());
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int callers = 32;
constexpr int rounds = 5;
constexpr double target = 0.95;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The console table, then the medians of the many-caller rounds.
class RoundsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (run.threads == callers && rate != run.counters.end())
        rates_[run.run_name.function_name].push_back(rate->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto& bare = rates_["bare_curl_easy"];
    const auto& ours = rates_["http_client"];
    if (bare.empty() || ours.empty()) return;
    std::printf("\n%d callers, median of %zu rounds: bare libcurl %.0f/s, client %.0f/s, client/bare %.3f (target >= %.2f: %s)\n",
                callers, ours.size(), median(bare), median(ours), median(ours) / median(bare), target,
                median(ours) >= target * median(bare) ? "met" : "NOT met");
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tarvik::test_support::HttpPeer peer;
  peer.on("GET", "/small", tarvik::test_support::reply_json(200, R"({"ok":true,"items":[1,2,3]})"));
  const std::string url = peer.url("/small");
  {
    const HttpClient client = HttpClient::with_timeout(20s);
    for (int round = 0; round <= rounds; ++round) {
      const int threads = round == 0 ? 1 : callers;
      benchmark::RegisterBenchmark("bare_curl_easy", [&](benchmark::State& s) { bare_curl(s, url); })
          ->Threads(threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark("http_client", [&](benchmark::State& s) { client_send(s, client, url); })
          ->Threads(threads)
          ->UseRealTime();
    }
    RoundsReporter reporter;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
  }
  return 0;
}
