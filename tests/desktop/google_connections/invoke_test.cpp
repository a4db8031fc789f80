// google_connections_status end to end: tarvik-invoke started with the peer
// as its control plane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/http_peer.h"

namespace tarvik::desktop::google::test {
namespace {

using namespace std::chrono_literals;

// Starts tarvik-invoke with a local HTTP peer as its control plane and compares the printed status
// with the one the peer served. The reply is the expected text plus one unknown key, so the test
// shows both what is kept and what is dropped.
TEST(GoogleConnectionsInvoke, StatusPrintsTheControlPlanesView) {
  const std::string status =
      R"({"identity":"google-primary","email":null,"clientConfigured":false,"configurationError":"no client",)"
      R"("updatedAt":null,"products":[{"product":"calendar","state":"disconnected"}]})";
  test_support::HttpPeer peer;
  // substr(1) removes the opening brace so that x can be put in front of the known keys.
  peer.on("GET", "/v1/connectors/google/status", test_support::reply_json(200, R"({"x":[],)" + status.substr(1)));
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  platform::Command invoke(TARVIK_INVOKE_PATH);
  invoke.args({"--distribution", "local-dev", "--wait-ready", "google_connections_status", "{}"})
      .env_clear()
      .current_dir(home->path())
      .env("TARVIK_HOME", (home->path() / "home").string())
      .env("TARVIK_CONTROL_PLANE_URL", peer.url(""));
  platform::RunOptions options;
  options.limits.timeout = 20s;
  auto out = invoke.run(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->status.code, 0) << out->err.bytes;
  // An exact match: x is gone, the null fields are printed rather than omitted, and the key order
  // is that of the status string.
  EXPECT_EQ(out->out.bytes, status + "\n");
  // One request in total, so neither the readiness wait nor a retry may reach the peer a second
  // time.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/v1/connectors/google/status");
}

}  // namespace
}  // namespace tarvik::desktop::google::test
