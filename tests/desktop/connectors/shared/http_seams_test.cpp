#include "desktop/connectors/shared/http_seams.h"

#include <gtest/gtest.h>

#include "support/http_peer.h"

namespace tarvik::desktop::connectors {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::PeerTls;

TEST(ConnectorHttpSeam, RoutesAFixedHostToTheTlsPeerWhileItLives) {
  HttpPeer peer{PeerTls{{"oauth2.googleapis.com"}}};
  peer.on("POST", "/token", test_support::reply_json(200, R"({"ok":true})"));
  const auto request = platform::HttpRequest::post("https://oauth2.googleapis.com/token").form({{"a", "b"}});
  {
    const ScopedConnectorHttpSeam seam({peer.ca_bundle_path(), {peer.route("oauth2.googleapis.com", 443)}});
    platform::HttpClientOptions options = connector_client_options({.timeout = 5s});
    EXPECT_EQ(options.timeout, 5s);
    auto response = platform::HttpClient(std::move(options)).send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(peer.requests().at(0).header("Host"), "oauth2.googleapis.com");
  }
  const platform::HttpClientOptions after = connector_client_options();
  EXPECT_TRUE(after.ca_bundle_path.empty());
  EXPECT_TRUE(after.routes.empty());
}

TEST(ConnectorHttpSeam, GivesBackTheSeamBeforeIt) {
  const ScopedConnectorHttpSeam outer({"/outer.pem", {}});
  {
    const ScopedConnectorHttpSeam inner({"/inner.pem", {{"slack.com", 443, "127.0.0.1", 1}}});
    EXPECT_EQ(connector_client_options().ca_bundle_path, "/inner.pem");
    EXPECT_EQ(connector_client_options().routes.size(), 1u);
  }
  EXPECT_EQ(connector_client_options().ca_bundle_path, "/outer.pem");
  EXPECT_TRUE(connector_client_options().routes.empty());
}

}  // namespace
}  // namespace tarvik::desktop::connectors
