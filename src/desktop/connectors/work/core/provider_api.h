#pragma once
// The pieces of the providers' APIs the work connectors are built from: the
// endpoints, one HTTP client per provider, the reply records, and
// ProviderApi<Traits>, what tells the Asana token exchange from DocuSign's.
// Asana's hosts are fixed; DocuSign's account server is a setting.
//
// Every client is made once, on first use, with a 20-second time-out for the
// whole exchange and the connectors' test seam in force then; the platform
// client cannot fail to build. Nothing here logs: requests carry tokens.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/common/errors.h"
#include "desktop/connectors/work/core/account_error.h"
#include "desktop/connectors/work/core/accounts.h"
#include "desktop/connectors/work/core/client_settings.h"
#include "json/json.h"
#include "platform/http_client.h"

namespace tarvik::desktop::connectors::work {

inline constexpr std::string_view asana_api_base = "https://app.asana.com/api/1.0";
inline constexpr std::string_view asana_token_endpoint = "https://app.asana.com/-/oauth_token";
inline constexpr std::chrono::seconds provider_http_timeout{20};

// The base, one "/", then the path without its leading "/"s (nothing else
// is touched: white space and a query of its own stay).
std::string asana_api_url(std::string_view path);
// The base without its trailing "/"s, then "/oauth/token" or "/oauth/userinfo".
std::string oauth_token_url(std::string_view base_url);
std::string oauth_userinfo_url(std::string_view base_url);

const platform::HttpClient& asana_http_client();
const platform::HttpClient& docusign_http_client();

// ---- Replies ----------------------------------------------------------------

struct AsanaApiError {
  std::optional<std::string> message;
  static json::RecordSchema json_schema();
};

struct AsanaNextPage {
  std::optional<std::string> offset;
  static json::RecordSchema json_schema();
};

// Every Asana REST reply, a success or not, and a refused token refresh.
struct AsanaEnvelope {
  json::Value data;  // null when absent
  std::optional<AsanaNextPage> next_page;
  std::vector<AsanaApiError> errors;  // empty when absent; null refused
  static json::RecordSchema json_schema();
};

// DocuSign's refusal body.
struct DocusignErrorEnvelope {
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  static json::RecordSchema json_schema();
};

// A token endpoint's success; `expires_in` takes integers only. DocuSign's
// carries the granted scopes as one text, Asana's does not.
template <class Traits>
struct RefreshResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> token_type;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> scope;  // read for DocuSign only
  static json::RecordSchema json_schema();
};

using AsanaRefreshResponse = RefreshResponse<AsanaAccounts>;
using DocusignRefreshResponse = RefreshResponse<DocusignAccounts>;

// One record read from a reply body that must be a JSON object (the codec
// would also take a record's positional array) holding nothing after it.
template <class T>
Result<T> read_reply_object(std::string_view body) {
  const std::string_view rest = body.substr(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
  if (!rest.starts_with('{')) return make_error(fmt::format("expected {}", json::Codec<T>::schema().expecting));
  return json::from_text<T>(body);
}

// One element of the `data` list of Asana's "/workspaces" reply: "gid" and
// "name" when they are strings (else empty), "resource_type" when a string
// (else none), nothing trimmed; the normal form drops what is incomplete.
AsanaWorkspaceRecord summarize_workspace(const json::Value& workspace);

// Why Asana refused: the first error's message, else "HTTP {status}" (also
// for a body that is not an envelope).
std::string asana_refusal_reason(int status, std::string_view body);
// Why DocuSign refused: `message`, `error_description`, `error`, `errorCode`,
// the first present (an empty text counts), else "HTTP {status}".
std::string docusign_refusal_reason(int status, std::string_view body);

// ---- The provider description ---------------------------------------------------

template <class Traits>
struct ProviderApi;

template <>
struct ProviderApi<AsanaAccounts> {
  static constexpr ConnectorAccessProvider access = ConnectorAccessProvider::asana;
  static constexpr std::string_view refresh_record_name = "AsanaRefreshResponse";
  static constexpr bool refresh_carries_scope = false;
  using ClientConfig = AsanaOAuthClientConfig;

  static Result<std::optional<ClientConfig>> load_client_config() { return load_asana_oauth_client_config(); }
  // "Asana OAuth client credentials are not configured. Set ... in app secrets."
  static std::string missing_client_config_text();
  static std::string token_url(const ClientConfig&) { return std::string(asana_token_endpoint); }
  static std::string refusal_reason(int status, std::string_view body) { return asana_refusal_reason(status, body); }
  static const platform::HttpClient& http_client() { return asana_http_client(); }
};

template <>
struct ProviderApi<DocusignAccounts> {
  static constexpr ConnectorAccessProvider access = ConnectorAccessProvider::docusign;
  static constexpr std::string_view refresh_record_name = "DocusignRefreshResponse";
  static constexpr bool refresh_carries_scope = true;
  using ClientConfig = DocusignOAuthClientConfig;

  static Result<std::optional<ClientConfig>> load_client_config() { return load_docusign_oauth_client_config(); }
  static std::string missing_client_config_text();
  static std::string token_url(const ClientConfig& config) { return oauth_token_url(config.base_url); }
  static std::string refusal_reason(int status, std::string_view body) { return docusign_refusal_reason(status, body); }
  static const platform::HttpClient& http_client() { return docusign_http_client(); }
};

// "Asana", "DocuSign", as the messages write it.
template <class Traits>
std::string_view provider_display() {
  return provider_display_name(ProviderApi<Traits>::access);
}

// The provider's refusal of a stored account, NeedsReauth: "{P} needs to
// reconnect. Open Connections and reconnect {P}. Original error: {}" with
// the original's own message; its causes and kind are dropped.
template <class Traits>
AccountError reauth_error(const Error& original) {
  return ConnectorAccessError{{
      .provider = ProviderApi<Traits>::access,
      .google_product = std::nullopt,
      .state = ConnectorAccessState::needs_reauth,
      .message = reconnect_message(ProviderApi<Traits>::access, original.message),
  }};
}

}  // namespace tarvik::desktop::connectors::work
