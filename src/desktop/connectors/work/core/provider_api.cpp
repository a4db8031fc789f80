/*
 * Builds the providers' endpoint addresses and HTTP clients, describes how their JSON replies map
 * onto records, and turns a refusal into one line of text. The schemas serve read_reply_object,
 * which the refusal functions use to look into an error body. A body that cannot be read is never
 * an error there: the reason falls back to the HTTP status. The two clients, made on first use,
 * are the only state kept between calls.
 */
#include "desktop/connectors/work/core/provider_api.h"

#include <fmt/format.h>

#include "desktop/connectors/shared/http_seams.h"
#include "platform/http_message.h"

namespace tarvik::desktop::connectors::work {

namespace {

// Only the view shrinks; the caller's text is untouched. "host//" becomes "host", and a text of
// slashes alone becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string status_reason(int status) { return fmt::format("HTTP {}", platform::status_text(status)); }

}  // namespace

// Dropping the leading slashes lets callers write "users/me" or "/users/me" and get the same
// address, with one slash after the base.
std::string asana_api_url(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", asana_api_base, path);
}

std::string oauth_token_url(std::string_view base_url) {
  return fmt::format("{}/oauth/token", without_trailing_slashes(base_url));
}

std::string oauth_userinfo_url(std::string_view base_url) {
  return fmt::format("{}/oauth/userinfo", without_trailing_slashes(base_url));
}

// A function-local static is initialised once even when several threads make the first call
// together. The reference stays valid until the program's static objects are destroyed.
const platform::HttpClient& asana_http_client() {
  static const platform::HttpClient client(connectors::connector_client_options({.timeout = provider_http_timeout}));
  return client;
}

const platform::HttpClient& docusign_http_client() {
  static const platform::HttpClient client(connectors::connector_client_options({.timeout = provider_http_timeout}));
  return client;
}

json::RecordSchema AsanaApiError::json_schema() {
  return json::record<AsanaApiError>("AsanaApiError").field("message", &AsanaApiError::message);
}

json::RecordSchema AsanaNextPage::json_schema() {
  return json::record<AsanaNextPage>("AsanaNextPage").field("offset", &AsanaNextPage::offset);
}

// "data" and "errors" are defaulted so that one schema reads both outcomes: a success without
// "errors" and a refusal without "data".
json::RecordSchema AsanaEnvelope::json_schema() {
  return json::record<AsanaEnvelope>("AsanaEnvelope")
      .field("data", &AsanaEnvelope::data, json::defaulted)
      .field("next_page", &AsanaEnvelope::next_page)
      .field("errors", &AsanaEnvelope::errors, json::defaulted);
}

// The keys mix two styles, "errorCode" beside "error_description", so they are spelled out exactly
// as the body has them.
json::RecordSchema DocusignErrorEnvelope::json_schema() {
  return json::record<DocusignErrorEnvelope>("DocusignErrorEnvelope")
      .field("errorCode", &DocusignErrorEnvelope::error_code)
      .field("message", &DocusignErrorEnvelope::message)
      .field("error", &DocusignErrorEnvelope::error)
      .field("error_description", &DocusignErrorEnvelope::error_description);
}

template <class Traits>
json::RecordSchema RefreshResponse<Traits>::json_schema() {
  auto schema = json::record<RefreshResponse>(ProviderApi<Traits>::refresh_record_name)
                    .field("access_token", &RefreshResponse::access_token)
                    .field("refresh_token", &RefreshResponse::refresh_token)
                    .field("token_type", &RefreshResponse::token_type)
                    .field("expires_in", &RefreshResponse::expires_in);
  // For Asana the key is not part of the schema at all, so `scope` keeps its initial none whatever
  // the reply holds.
  if constexpr (ProviderApi<Traits>::refresh_carries_scope) schema.field("scope", &RefreshResponse::scope);
  return schema;
}

// json_schema is defined in this source file, so both forms are instantiated here for the code
// that decodes them elsewhere.
template struct RefreshResponse<AsanaAccounts>;
template struct RefreshResponse<DocusignAccounts>;

AsanaWorkspaceRecord summarize_workspace(const json::Value& workspace) {
  // Gives none both for an absent key and for a value that is no string, leaving each field to
  // choose its own default. A numeric "gid" with the name "Ops" yields an empty gid, "Ops" and no
  // resource type.
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* value = workspace.find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->as_string();
  };
  return {text("gid").value_or(""), text("name").value_or(""), text("resource_type")};
}

std::string asana_refusal_reason(int status, std::string_view body) {
  auto envelope = read_reply_object<AsanaEnvelope>(body);
  // The order matters: the envelope must have been read and the list be non-empty before front()
  // is touched. Only the first error counts; if it has no message, the status is used even when a
  // later one has.
  if (envelope && !envelope->errors.empty() && envelope->errors.front().message)
    return *envelope->errors.front().message;
  return status_reason(status);
}

std::string docusign_refusal_reason(int status, std::string_view body) {
  auto envelope = read_reply_object<DocusignErrorEnvelope>(body);
  if (!envelope) return status_reason(status);
  // The list order is the priority. With `error` "invalid_grant" and `error_description` "token
  // expired", the result is "token expired". Pointers are listed so that no text is copied until
  // one is chosen.
  for (const auto* reason : {&envelope->message, &envelope->error_description, &envelope->error, &envelope->error_code})
    if (*reason) return **reason;
  return status_reason(status);
}

// The setting names come from the key constants, so the message follows if a key is renamed.
std::string ProviderApi<AsanaAccounts>::missing_client_config_text() {
  return fmt::format("Asana OAuth client credentials are not configured. Set {} and {} in app secrets.",
                     asana_client_id_key, asana_client_secret_key);
}

std::string ProviderApi<DocusignAccounts>::missing_client_config_text() {
  return fmt::format("DocuSign OAuth client credentials are not configured. Set {}, {}, and {} in app secrets.",
                     docusign_client_id_key, docusign_client_secret_key, docusign_oauth_base_url_key);
}

}  // namespace tarvik::desktop::connectors::work
