#pragma once
// The Workspaces credentials and the store that carries them across runs.
// The client's in-memory copy is authoritative; a store never reports a
// failure to its caller (it logs and carries on).

#include <optional>
#include <string>

#include "base/time.h"
#include "json/json.h"
#include "json/timestamp.h"
#include "workspaces/secret.h"

namespace tarvik::workspaces {

struct StoredCredentials {
  // The configured issuer in normalized form (normalized_issuer).
  std::string issuer;
  std::string audience;
  // Registered by the sign-in; the refresh uses the same id.
  std::string client_id;
  SecretValue access_token;
  Timestamp access_expires_at;
  SecretValue refresh_token;

  bool operator==(const StoredCredentials&) const = default;
  static json::RecordSchema json_schema();
};

// The stored form: compact JSON, the six keys in declared order.
std::string encode_credentials(const StoredCredentials& credentials);
Result<StoredCredentials> decode_credentials(std::string_view text);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when nothing usable is stored.
  virtual std::optional<StoredCredentials> load() = 0;
  virtual void save(const StoredCredentials& credentials) = 0;
  // An absent entry is no failure.
  virtual void clear() = 0;
};

}  // namespace tarvik::workspaces
