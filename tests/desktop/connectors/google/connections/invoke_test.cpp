// google_connections_status end to end: tarvik-invoke started with the peer
// as its control plane.

#include <gtest/gtest.h>

#include <string>

#include "support/command_support.h"
#include "support/http_peer.h"

namespace tarvik::desktop::connectors::google::test {
namespace {

// Runs the command-line binary against a peer that plays the control plane and checks that the
// answer to its one status request comes back on standard output as a single JSON line, with the
// fields in the order sent.
TEST(GoogleConnectionsInvoke, StatusPrintsTheControlPlanesView) {
  const std::string status =
      R"({"identity":"google-primary","email":null,"clientConfigured":false,"configurationError":"no client",)"
      R"("updatedAt":null,"products":[{"product":"calendar","state":"disconnected"}]})";
  test_support::HttpPeer peer;
  // Dropping the first brace splices an extra x field into the front of the reply; the output must
  // come out without it.
  peer.on("GET", "/v1/connectors/google/status", test_support::reply_json(200, R"({"x":[],)" + status.substr(1)));
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url(""), "google_connections_status",
                                                "{}");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, status + "\n");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/v1/connectors/google/status");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google::test
