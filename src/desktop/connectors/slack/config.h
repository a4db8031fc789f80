#pragma once
// The Slack connector's settings, each read through the connectors' lookup
// (the secrets store, then the environment) on every call: the auth relay
// (base URL and admin token) and the onboarding workspace (team id and name,
// join link, e-mail domain). None has a default.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::desktop::connectors::slack {

inline constexpr std::string_view relay_base_url_key = "SLACK_AUTH_RELAY_BASE_URL";
inline constexpr std::string_view relay_admin_token_key = "SLACK_AUTH_RELAY_ADMIN_TOKEN";
inline constexpr std::string_view onboarding_team_id_key = "TARVIK_ONBOARDING_SLACK_TEAM_ID";
inline constexpr std::string_view onboarding_team_name_key = "TARVIK_ONBOARDING_SLACK_TEAM_NAME";
inline constexpr std::string_view onboarding_join_url_key = "TARVIK_ONBOARDING_SLACK_JOIN_URL";
inline constexpr std::string_view onboarding_email_domain_key = "TARVIK_ONBOARDING_SLACK_EMAIL_DOMAIN";

struct SlackRelayConfig {
  std::string base_url;     // https, normalised, without trailing "/"s
  std::string admin_token;  // a secret: the claim's bearer
};

// Neither setting: none. One alone: "{missing} is missing while {present} is
// set". The base URL must parse, use https, carry no user name or password,
// have a host and no fragment ("SLACK_AUTH_RELAY_BASE_URL must ...").
Result<std::optional<SlackRelayConfig>> load_slack_relay_config();

struct SlackOnboardingWorkspaceConfig {
  std::string team_id;       // trimmed
  std::string team_name;     // trimmed
  std::string join_url;      // https with a host, as the URL parser writes it
  std::string email_domain;  // lower-case ASCII, without "@"
};

// Read in the order team id, team name, join link, e-mail domain; the first
// unset ("{key} must be configured for Slack onboarding") or invalid one
// fails the whole load.
Result<SlackOnboardingWorkspaceConfig> load_slack_onboarding_workspace_config();

}  // namespace tarvik::desktop::connectors::slack
