// Requests per second of small GETs against the local peer, through the
// client and through a bare libcurl easy handle doing the same work, one
// caller at a time and 32 at once. Not part of the test suite.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tarvik::test_support::HttpPeer peer;
  peer.on("GET", "/small", tarvik::test_support::reply_json(200, R"({"ok":true,"items":[1,2,3]})"));
  const std::string url = peer.url("/small");
  {
    const HttpClient client = HttpClient::with_timeout(20s);
    for (const int threads : {1, 32}) {
      benchmark::RegisterBenchmark("bare_curl_easy", [&](benchmark::State& s) { bare_curl(s, url); })
          ->Threads(threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark("http_client", [&](benchmark::State& s) { client_send(s, client, url); })
          ->Threads(threads)
          ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  return 0;
}
