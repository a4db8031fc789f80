#include "workspaces/credentials.h"

namespace tarvik::workspaces {

json::RecordSchema StoredCredentials::json_schema() {
  // The issuer and audience of an older entry may be missing: they read as
  // empty and then match no configuration.
  return json::record<StoredCredentials>("StoredCredentials")
      .field("issuer", &StoredCredentials::issuer, json::defaulted)
      .field("audience", &StoredCredentials::audience, json::defaulted)
      .field("client_id", &StoredCredentials::client_id)
      .field("access_token", &StoredCredentials::access_token)
      .field("access_expires_at", &StoredCredentials::access_expires_at)
      .field("refresh_token", &StoredCredentials::refresh_token);
}

std::string encode_credentials(const StoredCredentials& credentials) { return json::to_string(credentials); }

Result<StoredCredentials> decode_credentials(std::string_view text) {
  return json::from_text<StoredCredentials>(text);
}

}  // namespace tarvik::workspaces
