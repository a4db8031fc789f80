#pragma once
// A work connector's auth relay settings, read through the connectors'
// lookup (the secrets store, then the environment) on every call. No relay is
// built in.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/connectors/work/core/provider.h"

namespace tarvik::desktop::connectors::work {

struct RelayConfig {
  std::string base_url;     // https, normalised, without trailing "/"s
  std::string admin_token;  // a secret: the claim's bearer, as read
};

// An absolute https URL without credentials or fragment but with a host, as
// its serialisation without trailing "/"s; failures "{key} must ...".
Result<std::string> validate_https_absolute_url(std::string_view text, std::string_view key);

// Neither setting: none. One alone: "{missing} is missing while {present} is
// set". The base URL as validate_https_absolute_url has it.
Result<std::optional<RelayConfig>> load_relay_config(const WorkProvider& provider);

}  // namespace tarvik::desktop::connectors::work
