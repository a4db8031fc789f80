#pragma once
// The work connectors' own settings besides the account map: the two
// primary keys and the OAuth client each refresh uses. Every one is read
// through the connectors' lookup (the secrets store, then the environment)
// on every call; whether a named account exists is the caller's concern.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/connectors/shared/settings.h"
#include "desktop/connectors/work/core/accounts.h"

namespace tarvik::desktop::connectors::work {

inline constexpr std::string_view asana_client_id_key = "ASANA_OAUTH_CLIENT_ID";
inline constexpr std::string_view asana_client_secret_key = "ASANA_OAUTH_CLIENT_SECRET";
inline constexpr std::string_view docusign_client_id_key = "DOCUSIGN_OAUTH_CLIENT_ID";
inline constexpr std::string_view docusign_client_secret_key = "DOCUSIGN_OAUTH_CLIENT_SECRET";
inline constexpr std::string_view docusign_oauth_base_url_key = "DOCUSIGN_OAUTH_BASE_URL";

// The identity of the primary account.
template <class Traits>
std::optional<std::string> load_primary_account_id() {
  return connectors::connector_setting(Traits::primary_account_key);
}

// The primary workspace's gid, or the primary e-signature account's id.
template <class Traits>
std::optional<std::string> load_primary_entry_id() {
  return connectors::connector_setting(Traits::primary_entry_key);
}

struct AsanaOAuthClientConfig {
  std::string client_id;
  std::string client_secret;  // a secret
};

// Both keys or neither (none); one alone: "{missing} is missing while
// {present} is set".
Result<std::optional<AsanaOAuthClientConfig>> load_asana_oauth_client_config();

struct DocusignOAuthClientConfig {
  std::string client_id;
  std::string client_secret;  // a secret
  std::string base_url;       // the account server, as validate_https_absolute_url has it
};

// All three or none; every other mix is its own error, the base URL's check
// failing as that check does. The store's default base URL counts as set.
Result<std::optional<DocusignOAuthClientConfig>> load_docusign_oauth_client_config();

}  // namespace tarvik::desktop::connectors::work
