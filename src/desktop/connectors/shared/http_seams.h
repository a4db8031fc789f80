#pragma once
// The connectors talk to fixed outside hosts (Google's token and userinfo
// endpoints, Slack's API, Google Drive). Tests play those hosts with local
// TLS peers, so every HTTP client of a connector is made from
// connector_client_options(), which adds the seam a test put in: the peer's
// CA file and the routes that send the fixed hosts to the peers. The seam is
// set only by code (a test), never from the environment; the product never
// sets it and its clients trust the system's certificates.

#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace tarvik::desktop::connectors {

struct ConnectorHttpSeam {
  std::string ca_bundle_path;
  std::vector<platform::HostRoute> routes;
};

// `options` with the seam's CA file and routes, when a test set one.
platform::HttpClientOptions connector_client_options(platform::HttpClientOptions options = {});

// For tests: every connector client made while it lives uses `seam`; the
// seam before it comes back when it is destroyed.
class ScopedConnectorHttpSeam {
 public:
  explicit ScopedConnectorHttpSeam(ConnectorHttpSeam seam);
  ScopedConnectorHttpSeam(const ScopedConnectorHttpSeam&) = delete;
  ScopedConnectorHttpSeam& operator=(const ScopedConnectorHttpSeam&) = delete;
  ~ScopedConnectorHttpSeam();

 private:
  std::optional<ConnectorHttpSeam> previous_;
};

}  // namespace tarvik::desktop::connectors
