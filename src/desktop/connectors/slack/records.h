#pragma once
// The Slack connector's records: the account record the desktop builds from
// a claimed relay installation and hands to the control plane (snake_case
// keys; written only), the connection status the control plane answers with
// (camelCase keys), the two request bodies, the poll's answer to the front
// end and Slack's auth.test reply. A workspace is known everywhere as
// "slack:" followed by its trimmed team id.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "desktop/core/auth/connector_relay_records.h"
#include "desktop/connectors/shared/text_lists.h"
#include "json/json.h"

namespace tarvik::desktop::connectors::slack {

enum class SlackConnectionTileState { disconnected, connected, needs_reauth };
enum class SlackPollStatus { pending, completed };

}  // namespace tarvik::desktop::connectors::slack

template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::slack::SlackConnectionTileState> {
  static constexpr std::array<std::string_view, 3> names{"disconnected", "connected", "needs_reauth"};
};
template <>
struct tarvik::json::EnumNames<tarvik::desktop::connectors::slack::SlackPollStatus> {
  static constexpr std::array<std::string_view, 2> names{"pending", "completed"};
};

namespace tarvik::desktop::connectors::slack {

// "slack:" followed by the team id trimmed of white space.
std::string slack_identity(std::string_view team_id);

// Trimmed, blanks dropped, sorted by bytes, each once.
using connectors::normalize_string_values;
// The pieces between the commas, normalised so ("" gives none).
std::vector<std::string> normalize_scope_csv(std::string_view scopes);

// The relay's raw installation without any member naming a token
// ("access_token", or a key ending in "_token"), at any depth.
json::Value sanitize_raw_installation(const json::Value& raw);

// One linked workspace installation, keys written in declared order; the
// four optional ones are left out when absent.
struct SlackAccountRecord {
  std::string provider = "slack";
  std::string identity;
  std::string team_id;
  std::string team_name;
  std::string bot_user_id;
  std::string app_id;
  std::string token_type;
  std::string access_token;  // the bot token
  std::vector<std::string> granted_scopes;
  std::optional<std::string> user_access_token;
  std::vector<std::string> user_granted_scopes;
  std::optional<std::string> user_token_type;
  std::optional<std::string> authed_user_id;
  std::string connected_at;
  std::string updated_at;
  std::string relay_session_id;
  std::optional<json::Value> raw_installation;

  // The record as it leaves the desktop: provider "slack", the identity of
  // the trimmed team id, texts trimmed (the two times kept), blank optional
  // texts absent, both scope lists normalised, the raw installation without
  // tokens and absent rather than null.
  SlackAccountRecord normalized() const;

  bool operator==(const SlackAccountRecord&) const = default;
  static json::RecordSchema json_schema();
};

// The record of a claimed installation, connected and updated `now`
// (RFC 3339, "+00:00"); fails with the first missing or wrong part of the
// installation, in the order the installation is checked.
Result<SlackAccountRecord> merge_slack_account_record(const auth::RelayClaimResponse& claim,
                                                      Timestamp now = now_utc());

// One linked workspace; every key required, all six written.
struct SlackConnectionWorkspaceStatus {
  std::string identity;
  std::string team_id;
  std::string team_name;
  bool is_primary = false;
  SlackConnectionTileState state = SlackConnectionTileState::disconnected;
  std::string updated_at;

  static json::RecordSchema json_schema();
};

// The control plane's Slack status, written to the front end with
// "configurationError", "primaryAccountId" and "primaryTeamName" null when
// absent, and the two primary user keys left out when absent.
struct SlackConnectionsStatus {
  bool relay_configured = false;
  std::optional<std::string> configuration_error;
  SlackConnectionTileState tile_state = SlackConnectionTileState::disconnected;
  std::optional<std::string> primary_account_id;
  std::optional<std::string> primary_team_name;
  std::optional<std::string> primary_user_name;
  std::optional<std::string> primary_user_profile_image_url;
  std::uint64_t connected_workspace_count = 0;
  std::vector<SlackConnectionWorkspaceStatus> workspaces;

  static json::RecordSchema json_schema();
};

// Body of PUT "/v1/connectors/slack/account".
struct SlackConnectorAccountUpsertRequest {
  std::string identity;
  SlackAccountRecord record;

  static json::RecordSchema json_schema();
};

// Body of POST "/v1/connectors/slack/disconnect"; "identity" always written.
struct SlackConnectorDisconnectRequest {
  std::optional<std::string> identity;

  static json::RecordSchema json_schema();
};

// The poll's answer; all three keys always written.
struct SlackConnectionPollResult {
  SlackPollStatus status = SlackPollStatus::pending;
  std::optional<std::string> identity;
  std::optional<std::string> team_name;

  static json::RecordSchema json_schema();
};

// Slack's auth.test reply: "ok" required, the rest optional.
struct SlackAuthTestResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> team;
  std::optional<std::string> team_id;
  std::optional<std::string> user_id;

  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::connectors::slack
