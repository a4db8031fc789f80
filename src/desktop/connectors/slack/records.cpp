#include "desktop/connectors/slack/records.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "desktop/core/auth/connector_relay.h"

namespace tarvik::desktop::connectors::slack {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

// A blank optional text becomes absent.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

// The member as a trimmed text that is not empty.
std::optional<std::string> non_blank_text(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return trimmed_or_none(member->as_string());
}

Result<std::string> required_text(const json::Value& raw, std::string_view key) {
  auto text = non_blank_text(raw, key);
  if (!text) return make_error(fmt::format("Slack relay claim is missing raw.{}", key));
  return std::move(*text);
}

struct UserPart {
  std::optional<std::string> id;
  std::optional<std::string> access_token;
  std::vector<std::string> scopes;
  std::optional<std::string> token_type;
};

UserPart user_part(const json::Value& raw) {
  const json::Value* user = raw.find("authed_user");
  if (user == nullptr || !user->is_object()) return {};
  UserPart part;
  part.id = non_blank_text(*user, "id");
  part.access_token = non_blank_text(*user, "access_token");
  if (const json::Value* scope = user->find("scope"); scope && scope->is_string())
    part.scopes = normalize_scope_csv(scope->as_string());
  if (part.access_token) part.token_type = non_blank_text(*user, "token_type").value_or("user");
  return part;
}

}  // namespace

std::string slack_identity(std::string_view team_id) { return "slack:" + trimmed(team_id); }

std::vector<std::string> normalize_scope_csv(std::string_view scopes) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= scopes.size();) {
    const std::size_t comma = std::min(scopes.find(',', start), scopes.size());
    pieces.emplace_back(scopes.substr(start, comma - start));
    start = comma + 1;
  }
  return normalize_string_values(std::move(pieces));
}

json::Value sanitize_raw_installation(const json::Value& raw) { return auth::slack_relay.sanitize(raw); }

SlackAccountRecord SlackAccountRecord::normalized() const {
  SlackAccountRecord record = *this;
  record.provider = "slack";
  record.team_id = trimmed(team_id);
  record.identity = slack_identity(record.team_id);
  for (std::string* text : {&record.team_name, &record.bot_user_id, &record.app_id, &record.token_type,
                            &record.access_token, &record.relay_session_id})
    *text = trimmed(*text);
  record.user_access_token = trimmed_or_none(user_access_token);
  record.user_token_type = trimmed_or_none(user_token_type);
  record.authed_user_id = trimmed_or_none(authed_user_id);
  record.granted_scopes = normalize_string_values(granted_scopes);
  record.user_granted_scopes = normalize_string_values(user_granted_scopes);
  if (raw_installation) {
    json::Value sanitized = sanitize_raw_installation(*raw_installation);
    record.raw_installation = sanitized.is_null() ? std::nullopt : std::optional<json::Value>(std::move(sanitized));
  }
  return record;
}

Result<SlackAccountRecord> merge_slack_account_record(const auth::RelayClaimResponse& claim, Timestamp now) {
  const auth::RelayInstallation& installation = claim.installation;
  if (trim_whitespace(installation.provider) != "slack")
    return make_error(fmt::format("Slack relay returned an unexpected provider: {}", installation.provider));
  const std::string team_id = trimmed(installation.external_account_id);
  if (team_id.empty()) return make_error("Slack relay claim is missing installation.externalAccountId");
  const std::string team_name = trimmed(installation.account_label);
  if (team_name.empty()) return make_error("Slack relay claim is missing installation.accountLabel");
  const json::Value& raw = installation.raw;
  if (!raw.is_object()) return make_error("Slack relay installation raw payload must be a JSON object");
  UserPart user = user_part(raw);
  std::string access_token = TRY(required_text(raw, "access_token"));
  std::string bot_user_id = TRY(required_text(raw, "bot_user_id"));
  std::string app_id = TRY(required_text(raw, "app_id"));
  const std::string stamp = format_rfc3339_utc(now, UtcSuffix::zero_offset);
  const SlackAccountRecord record{
      .provider = "slack",
      .identity = slack_identity(team_id),
      .team_id = team_id,
      .team_name = team_name,
      .bot_user_id = std::move(bot_user_id),
      .app_id = std::move(app_id),
      .token_type = installation.token_type.value_or("bot"),
      .access_token = std::move(access_token),
      .granted_scopes = installation.scopes,
      .user_access_token = std::move(user.access_token),
      .user_granted_scopes = std::move(user.scopes),
      .user_token_type = std::move(user.token_type),
      .authed_user_id = std::move(user.id),
      .connected_at = stamp,
      .updated_at = stamp,
      .relay_session_id = claim.session.id,
      .raw_installation = raw,
  };
  return record.normalized();
}

json::RecordSchema SlackAccountRecord::json_schema() {
  using R = SlackAccountRecord;
  return json::record<R>("SlackAccountRecord")
      .field("provider", &R::provider)
      .field("identity", &R::identity)
      .field("team_id", &R::team_id)
      .field("team_name", &R::team_name)
      .field("bot_user_id", &R::bot_user_id)
      .field("app_id", &R::app_id)
      .field("token_type", &R::token_type)
      .field("access_token", &R::access_token)
      .field("granted_scopes", &R::granted_scopes)
      .field("user_access_token", &R::user_access_token)
      .field("user_granted_scopes", &R::user_granted_scopes)
      .field("user_token_type", &R::user_token_type)
      .field("authed_user_id", &R::authed_user_id)
      .field("connected_at", &R::connected_at)
      .field("updated_at", &R::updated_at)
      .field("relay_session_id", &R::relay_session_id)
      .field("raw_installation", &R::raw_installation);
}

json::RecordSchema SlackConnectionWorkspaceStatus::json_schema() {
  using R = SlackConnectionWorkspaceStatus;
  return json::record<R>("SlackConnectionWorkspaceStatus")
      .field("identity", &R::identity)
      .field("teamId", &R::team_id)
      .field("teamName", &R::team_name)
      .field("isPrimary", &R::is_primary)
      .field("state", &R::state)
      .field("updatedAt", &R::updated_at);
}

json::RecordSchema SlackConnectionsStatus::json_schema() {
  using R = SlackConnectionsStatus;
  return json::record<R>("SlackConnectionsStatus")
      .field("relayConfigured", &R::relay_configured)
      .field("configurationError", &R::configuration_error, json::null_when_none)
      .field("tileState", &R::tile_state)
      .field("primaryAccountId", &R::primary_account_id, json::null_when_none)
      .field("primaryTeamName", &R::primary_team_name, json::null_when_none)
      .field("primaryUserName", &R::primary_user_name)
      .field("primaryUserProfileImageUrl", &R::primary_user_profile_image_url)
      .field("connectedWorkspaceCount", &R::connected_workspace_count)
      .field("workspaces", &R::workspaces);
}

json::RecordSchema SlackConnectorAccountUpsertRequest::json_schema() {
  using R = SlackConnectorAccountUpsertRequest;
  return json::record<R>("SlackConnectorAccountUpsertRequest").field("identity", &R::identity).field("record", &R::record);
}

json::RecordSchema SlackConnectorDisconnectRequest::json_schema() {
  return json::record<SlackConnectorDisconnectRequest>("SlackConnectorDisconnectRequest")
      .field("identity", &SlackConnectorDisconnectRequest::identity, json::null_when_none);
}

json::RecordSchema SlackConnectionPollResult::json_schema() {
  using R = SlackConnectionPollResult;
  return json::record<R>("SlackConnectionPollResult")
      .field("status", &R::status)
      .field("identity", &R::identity, json::null_when_none)
      .field("teamName", &R::team_name, json::null_when_none);
}

json::RecordSchema SlackAuthTestResponse::json_schema() {
  using R = SlackAuthTestResponse;
  return json::record<R>("SlackAuthTestResponse")
      .field("ok", &R::ok)
      .field("error", &R::error)
      .field("team", &R::team)
      .field("team_id", &R::team_id)
      .field("user_id", &R::user_id);
}

}  // namespace tarvik::desktop::connectors::slack
