/*
 * Reads the OAuth client and the endpoint URLs from the connector settings and refuses what does
 * not fit. The client is loaded as a pair, while the three endpoint functions hand their key,
 * default and expected host to one shared check.
 */
#include "desktop/connectors/google/connector/config.h"

#include <fmt/format.h>

#include "desktop/connectors/shared/settings.h"
#include "platform/checked_url.h"

namespace tarvik::desktop::connectors::google {

Result<std::optional<GoogleOAuthClientConfig>> load_google_oauth_client_config() {
  std::optional<std::string> id = connectors::connector_setting(client_id_key);
  std::optional<std::string> secret = connectors::connector_setting(client_secret_key);
  // Past this line at most one of the two is set, so the next two tests only have to name the
  // missing one.
  if (id && secret) return std::optional<GoogleOAuthClientConfig>({std::move(*id), std::move(*secret)});
  if (secret) return make_error(fmt::format("{} is missing while {} is set", client_id_key, client_secret_key));
  if (id) return make_error(fmt::format("{} is missing while {} is set", client_secret_key, client_id_key));
  return std::optional<GoogleOAuthClientConfig>();
}

Result<std::string> validated_google_oauth_endpoint_url(std::string_view key, std::string_view default_url,
                                                        std::string_view expected_host) {
  // The default takes the same check as an override, so a changed default also has to be https and
  // on the expected host.
  const std::string text = connectors::connector_setting(key).value_or(std::string(default_url));
  const platform::whatwg::Url url = TRY(platform::check_https_url(
      text, key, {.expected_host = expected_host, .refuse_other_ports = true}));
  // The parsed form is returned, not the setting's own spelling; the host, for example, comes back
  // in lower case.
  return url.href();
}

Result<std::string> google_auth_url() {
  return validated_google_oauth_endpoint_url(auth_url_key, default_auth_url, "accounts.google.com");
}

Result<std::string> google_token_url() {
  return validated_google_oauth_endpoint_url(token_url_key, default_token_url, "oauth2.googleapis.com");
}

Result<std::string> google_userinfo_url() {
  return validated_google_oauth_endpoint_url(userinfo_url_key, default_userinfo_url, "openidconnect.googleapis.com");
}

}  // namespace tarvik::desktop::connectors::google
