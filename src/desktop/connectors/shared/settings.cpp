#include "desktop/connectors/shared/settings.h"

#include "base/env.h"
#include "base/text.h"
#include "desktop/core/secrets/user_secrets.h"

namespace tarvik::desktop::connectors {

std::optional<std::string> connector_setting(const secrets::SecretsStore& store, std::string_view key) {
  // A broken store must not hide a setting the environment gives.
  if (auto stored = store.get_secret_value(key); stored && *stored && !trim_whitespace(**stored).empty())
    return std::move(**stored);
  return env_setting(key);
}

std::optional<std::string> connector_setting(std::string_view key) {
  return connector_setting(secrets::user_secrets_store(), key);
}

}  // namespace tarvik::desktop::connectors
