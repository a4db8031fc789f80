/*
 * Holds one process-wide override for connector HTTP options behind a mutex; a scoped object swaps
 * its own in and later puts the earlier one back.
 */
#include "desktop/connectors/shared/http_seams.h"

#include <mutex>
#include <utility>

namespace tarvik::desktop::connectors {

namespace {

std::mutex seam_mutex;
std::optional<ConnectorHttpSeam> current_seam;  // guarded by seam_mutex

std::optional<ConnectorHttpSeam> exchange_seam(std::optional<ConnectorHttpSeam> next) {
  std::lock_guard lock(seam_mutex);
  return std::exchange(current_seam, std::move(next));
}

}  // namespace

platform::HttpClientOptions connector_client_options(platform::HttpClientOptions options) {
  std::lock_guard lock(seam_mutex);
  if (current_seam) {
    // Only these two fields are replaced, so a caller's time-out stays.
    options.ca_bundle_path = current_seam->ca_bundle_path;
    options.routes = current_seam->routes;
  }
  return options;
}

ScopedConnectorHttpSeam::ScopedConnectorHttpSeam(ConnectorHttpSeam seam) : previous_(exchange_seam(std::move(seam))) {}

// Nested scopes must end innermost first, because each restores what it found on entry.
ScopedConnectorHttpSeam::~ScopedConnectorHttpSeam() { exchange_seam(std::move(previous_)); }

}  // namespace tarvik::desktop::connectors
