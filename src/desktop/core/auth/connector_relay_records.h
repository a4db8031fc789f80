#pragma once
// The records of the connector linking through the auth relay (camelCase
// keys), one set for every provider: the start body and reply, the session
// and its status, the installation the provider granted, the claim reply and
// the relay's error body. Texts are taken as sent: nothing is trimmed and
// the times stay the relay's text.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::auth {

enum class RelaySessionStatus { pending, completed, failed, claimed };

}  // namespace tarvik::desktop::auth

template <>
struct tarvik::json::EnumNames<tarvik::desktop::auth::RelaySessionStatus> {
  static constexpr std::array<std::string_view, 4> names{"pending", "completed", "failed", "claimed"};
};

namespace tarvik::desktop::auth {

// Body of POST "/oauth/start"; the metadata is written in key order.
struct RelayStartRequest {
  std::string provider;
  std::map<std::string, std::string> metadata;

  static json::RecordSchema json_schema();
};

// Reply of the start; every key required.
struct RelayStartResponse {
  std::string session_id;
  std::string provider;
  RelaySessionStatus status = RelaySessionStatus::pending;
  std::string authorize_url;
  std::string expires_at;

  static json::RecordSchema json_schema();
};

// The relay's view of one session. "metadata" is empty when absent, and
// must be an object of texts when given (null refused).
struct RelaySessionView {
  std::string id;
  std::string provider;
  RelaySessionStatus status = RelaySessionStatus::pending;
  std::string created_at;
  std::string updated_at;
  std::string expires_at;
  std::optional<std::string> account_label;
  std::optional<std::string> external_account_id;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> error;
  std::map<std::string, std::string> metadata;

  static json::RecordSchema json_schema();
};

// Reply of GET "/oauth/session/{id}".
struct RelaySessionEnvelope {
  RelaySessionView session;

  static json::RecordSchema json_schema();
};

// What the provider granted. "scopes" is empty when absent (null refused);
// "raw" must be present, null included.
struct RelayInstallation {
  std::string provider;
  std::string account_label;
  std::string external_account_id;
  std::vector<std::string> scopes;
  std::optional<std::string> token_type;
  json::Value raw;

  static json::RecordSchema json_schema();
};

// Reply of POST "/oauth/session/{id}/claim"; a null installation is refused.
struct RelayClaimResponse {
  RelaySessionView session;
  RelayInstallation installation;

  static json::RecordSchema json_schema();
};

// The answer of a connector's start command to the front end.
struct ConnectionStartResult {
  std::string session_id;

  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::auth
