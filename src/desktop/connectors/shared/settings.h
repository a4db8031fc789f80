#pragma once
// The one lookup of a connector setting (client ids and secrets, endpoint
// overrides, relay addresses and tokens): the secrets store's value, exactly
// as the store returns it, when it holds any non-white-space character;
// otherwise the environment variable of the same name, trimmed, when that is
// not blank; otherwise none. A store that cannot be read counts as holding
// nothing, so the environment still answers. Nothing is cached: every call
// reads the store and the environment afresh.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/secrets/store.h"

namespace tarvik::desktop::connectors {

std::optional<std::string> connector_setting(const secrets::SecretsStore& store, std::string_view key);
// The same over this user's store (user_secrets_store()).
std::optional<std::string> connector_setting(std::string_view key);

}  // namespace tarvik::desktop::connectors
