/*
 * Reads each connector's OAuth client settings and accepts them only as a complete set. Each load
 * looks its keys up anew and ends in one of three ways: none when no key is set, a filled config
 * when all are, and otherwise an error naming what is missing. The DocuSign load also checks its
 * base URL before handing the config out.
 */
#include "desktop/connectors/work/core/client_settings.h"

#include <fmt/format.h>

#include "desktop/connectors/work/core/relay_config.h"

namespace tarvik::desktop::connectors::work {

namespace {

Error missing_while_set(std::string_view missing, std::string_view present) {
  return make_error(fmt::format("{} is missing while {} is set", missing, present));
}

}  // namespace

Result<std::optional<AsanaOAuthClientConfig>> load_asana_oauth_client_config() {
  auto client_id = connectors::connector_setting(asana_client_id_key);
  auto client_secret = connectors::connector_setting(asana_client_secret_key);
  if (!client_id && !client_secret) return std::optional<AsanaOAuthClientConfig>();
  if (!client_secret) return missing_while_set(asana_client_secret_key, asana_client_id_key);
  if (!client_id) return missing_while_set(asana_client_id_key, asana_client_secret_key);
  return std::optional<AsanaOAuthClientConfig>(AsanaOAuthClientConfig{std::move(*client_id), std::move(*client_secret)});
}

Result<std::optional<DocusignOAuthClientConfig>> load_docusign_oauth_client_config() {
  auto client_id = connectors::connector_setting(docusign_client_id_key);
  auto client_secret = connectors::connector_setting(docusign_client_secret_key);
  auto base_url = connectors::connector_setting(docusign_oauth_base_url_key);
  // The URL is checked only once all three are present, so a malformed URL beside a lone client id
  // still yields the missing secret's error.
  if (client_id && client_secret && base_url) {
    std::string url = TRY(validate_https_absolute_url(*base_url, docusign_oauth_base_url_key));
    return std::optional<DocusignOAuthClientConfig>(
        DocusignOAuthClientConfig{std::move(*client_id), std::move(*client_secret), std::move(url)});
  }
  // The order of the tests picks the message when two keys are missing: with only the client id
  // set, the secret is reported, not the base URL.
  if (client_id && !client_secret) return missing_while_set(docusign_client_secret_key, docusign_client_id_key);
  // Both credentials are set here, so only the base URL can be missing.
  if (client_id) {
    return make_error(fmt::format("{} is missing while DocuSign OAuth client credentials are set",
                                  docusign_oauth_base_url_key));
  }
  if (client_secret) return missing_while_set(docusign_client_id_key, docusign_client_secret_key);
  if (base_url) {
    return make_error(fmt::format("{} and {} are missing while {} is set", docusign_client_id_key,
                                  docusign_client_secret_key, docusign_oauth_base_url_key));
  }
  return std::optional<DocusignOAuthClientConfig>();
}

}  // namespace tarvik::desktop::connectors::work
