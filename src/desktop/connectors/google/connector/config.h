#pragma once
// The settings of the local Google flow, each read through the connectors'
// lookup (the secrets store, then the environment) on every call: the
// application's OAuth client, and the three Google endpoints. An endpoint
// override may change the path, query or fragment of its default, never its
// scheme, host or port; nothing falls back to the default when an override
// is present but refused.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::desktop::connectors::google {

inline constexpr std::string_view client_id_key = "GOOGLE_OAUTH_CLIENT_ID";
inline constexpr std::string_view client_secret_key = "GOOGLE_OAUTH_CLIENT_SECRET";
inline constexpr std::string_view auth_url_key = "TARVIK_GOOGLE_OAUTH_AUTH_URL";
inline constexpr std::string_view token_url_key = "TARVIK_GOOGLE_OAUTH_TOKEN_URL";
inline constexpr std::string_view userinfo_url_key = "TARVIK_GOOGLE_OAUTH_USERINFO_URL";

inline constexpr std::string_view default_auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view default_token_url = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view default_userinfo_url = "https://openidconnect.googleapis.com/v1/userinfo";

struct GoogleOAuthClientConfig {
  std::string client_id;
  std::string client_secret;  // a secret
};

// Both settings: the client; neither: none; one alone: "{missing} is missing
// while {present} is set".
Result<std::optional<GoogleOAuthClientConfig>> load_google_oauth_client_config();

// The override under `key`, else `default_url`, checked (platform/checked_url.h
// with `expected_host` and the default port) and serialised.
Result<std::string> validated_google_oauth_endpoint_url(std::string_view key, std::string_view default_url,
                                                        std::string_view expected_host);

Result<std::string> google_auth_url();
Result<std::string> google_token_url();
Result<std::string> google_userinfo_url();

}  // namespace tarvik::desktop::connectors::google
