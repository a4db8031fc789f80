#pragma once
// The OAuth public client of the Workspaces sign-in: discovery of the
// issuer's metadata and its checks, dynamic client registration, the random
// tokens and the PKCE challenge (S256), the authorization URL, the browser
// callback, the code exchange and the refresh grant, the token reply and
// the OAuth error reply. No client secret; the audience travels as
// "resource" in the authorization URL and both grants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "json/json.h"
#include "platform/http_client.h"
#include "platform/whatwg_url.h"
#include "workspaces/config.h"
#include "workspaces/error.h"
#include "workspaces/secret.h"

namespace tarvik::workspaces {

inline constexpr std::string_view discovery_path = "/.well-known/openid-configuration";
inline constexpr std::string_view requested_scope = "openid profile email offline_access";
inline constexpr std::string_view registered_client_name = "Tarvik Workspaces";
inline constexpr std::string_view callback_base = "http://127.0.0.1";
inline constexpr std::chrono::seconds default_token_lifetime{300};
inline constexpr std::string_view workspaces_user_agent = "tarvik-workspaces/0.1.0";
inline constexpr std::chrono::seconds workspaces_request_timeout{30};

struct AuthorizationServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string registration_endpoint;
  std::vector<std::string> grant_types_supported;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> code_challenge_methods_supported;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;

  static json::RecordSchema json_schema();
};

struct ValidatedMetadata {
  platform::whatwg::Url authorization_endpoint;
  platform::whatwg::Url token_endpoint;
  platform::whatwg::Url registration_endpoint;
  // The configured audience.
  std::string resource;
};

struct TokenSet {
  SecretValue access_token;  // as received
  Timestamp expires_at;
  std::optional<SecretValue> refresh_token;  // trimmed, never blank
};

// The one HTTP client of the Workspaces client: 30 s a request, redirects
// handed back, the Workspaces user agent. `seam` gives tests a CA file and
// routes; its other settings are ignored.
WorkspacesResult<platform::HttpClient> http_client(const platform::HttpClientOptions& seam = {});

WorkspacesResult<ValidatedMetadata> discover(const platform::HttpClient& http, const Environment& environment);
WorkspacesResult<ValidatedMetadata> validate(const Environment& environment, AuthorizationServerMetadata metadata);
// The endpoint under `name` parsed and held to the transport rule.
WorkspacesResult<platform::whatwg::Url> endpoint(std::string_view name, std::string_view text);

// Registers a public client for the redirect URI; its id as received. Once
// `cancel` fires the request is dropped and the outcome is the sign-in's
// cancellation.
WorkspacesResult<std::string> register_client(const platform::HttpClient& http, const ValidatedMetadata& metadata,
                                              std::string_view redirect_uri,
                                              const platform::CancellationToken& cancel = {});

// 32 random bytes as unpadded base64url: 43 characters.
WorkspacesResult<std::string> random_token();
std::string pkce_challenge(std::string_view verifier);
platform::whatwg::Url authorization_url(const ValidatedMetadata& metadata, std::string_view client_id,
                                        std::string_view redirect_uri, std::string_view state,
                                        std::string_view challenge);
// The code of a callback request target ("/callback?code=...&state=...").
WorkspacesResult<std::string> parse_callback(std::string_view target, std::string_view expected_state);

WorkspacesResult<TokenSet> exchange_code(const platform::HttpClient& http, const ValidatedMetadata& metadata,
                                         std::string_view client_id, std::string_view redirect_uri,
                                         std::string_view code, std::string_view verifier, Timestamp issued_at);
WorkspacesResult<TokenSet> refresh(const platform::HttpClient& http, const ValidatedMetadata& metadata,
                                   std::string_view client_id, std::string_view refresh_token, Timestamp decided_at);
// A token endpoint's reply read: failure statuses refused, the lifetime
// counted from `issued_at` (300 s unless the reply gives a positive one;
// one past the last instant a Timestamp holds gives that instant).
WorkspacesResult<TokenSet> token_set(const platform::HttpResponse& response, Timestamp issued_at);
// The OAuth error body of a failure reply; empty when it is not one.
OAuthErrorDetail error_detail(const platform::HttpResponse& response);

// Sends on the client: no reply head is provider_unavailable, a body that
// broke off provider_invalid.
WorkspacesResult<platform::HttpResponse> send_to_provider(const platform::HttpClient& http,
                                                          const platform::HttpRequest& request);

}  // namespace tarvik::workspaces
