// A relayed Workspaces GET with the kernel identity cached and a fresh token
// against a bare platform GET of the same loopback URL: the relay's own
// cost (path check, cached identity, token under the credentials lock,
// reply read as JSON) should keep it within 1.15x of the bare request.
//
// Not part of the test suite: `make bench` runs it.

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "median.h"
#include "platform/http_client.h"
#include "support/http_peer.h"
#include "workspaces/client.h"

namespace tarvik::bench {
namespace {

class HeldStore final : public workspaces::CredentialStore {
 public:
  explicit HeldStore(workspaces::StoredCredentials held) : held_(std::move(held)) {}
  std::optional<workspaces::StoredCredentials> load() override { return held_; }
  void save(const workspaces::StoredCredentials&) override {}
  void clear() override {}

 private:
  workspaces::StoredCredentials held_;
};

}  // namespace
}  // namespace tarvik::bench

int main() {
  using namespace tarvik;
  using namespace std::chrono_literals;
  test_support::HttpPeer peer;
  const std::string issuer = peer.url("/issuer");
  peer.on("GET", "/kernel/v1/identity",
          test_support::reply_json(200, R"({"environment":"bench","kernel_version":"1","client_protocol_version":1,)"
                                        R"("issuer":")" + issuer + R"(","audience":"aud"})"));
  peer.on("GET", "/kernel/v1/workspaces", test_support::reply_json(200, R"({"items":[{"id":"w1","name":"One"}]})"));
  const workspaces::Environment settings(peer.url("/kernel"), issuer, "aud");
  auto store = std::make_shared<bench::HeldStore>(workspaces::StoredCredentials{
      issuer, "aud", "cid", workspaces::SecretValue("token"), now_utc() + 24h, workspaces::SecretValue("refresh")});
  auto client = workspaces::Client::create(settings, store);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  const platform::HttpClient bare = *workspaces::http_client();
  const std::string url = peer.url("/kernel/v1/workspaces");
  const auto bare_get = [&] {
    auto response = bare.send(platform::HttpRequest::get(url).bearer_auth("token"));
    return response ? response->bytes().size() : 0;
  };
  const auto relayed_get = [&] {
    auto reply = (*client)->request(workspaces::KernelMethod::get, "/v1/workspaces", std::nullopt);
    return reply ? reply->status : 0;
  };
  bare_get();
  relayed_get();  // identity cached, connections open, as in a running program
  const double bare_time = bench::median_seconds(bare_get, 1000);
  const double relayed_time = bench::median_seconds(relayed_get, 1000);
  std::printf("relayed Workspaces GET %.1f us, bare platform GET %.1f us (median of 1,000)\n", relayed_time * 1e6,
              bare_time * 1e6);
  std::printf("relayed / bare: %.3f (target <= 1.15)\n", relayed_time / bare_time);
}
