/*
 * Loads and checks the relay settings and the onboarding workspace settings. The relay pair may be
 * wholly absent, which is a success holding none, whereas each onboarding value is required. Both
 * loaders return at the first problem and hand out a config only when all its parts passed.
 */
#include "desktop/connectors/slack/config.h"

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/connectors/shared/settings.h"
#include "platform/checked_url.h"

namespace tarvik::desktop::connectors::slack {

namespace {

using connectors::connector_setting;

// A blank setting counts as unset and fails here too. A value from the secrets store may still
// have white space around it, so the callers trim what they use.
Result<std::string> onboarding_setting(std::string_view key) {
  auto value = connector_setting(key);
  if (!value) return make_error(fmt::format("{} must be configured for Slack onboarding", key));
  return std::move(*value);
}

Result<std::string> bare_email_domain(std::string_view value) {
  std::string_view domain = trim_whitespace(value);
  while (domain.starts_with('@')) domain.remove_prefix(1);
  if (domain.empty() || domain.find('@') != std::string_view::npos)
    return make_error(fmt::format("{} must be a bare email domain", onboarding_email_domain_key));
  return ascii_lowercase(domain);
}

}  // namespace

Result<std::optional<SlackRelayConfig>> load_slack_relay_config() {
  auto base_url = connector_setting(relay_base_url_key);
  auto admin_token = connector_setting(relay_admin_token_key);
  // This must come before the two checks below, which take it that at least one of the settings is
  // present.
  if (!base_url && !admin_token) return std::optional<SlackRelayConfig>();
  if (!admin_token) return make_error(fmt::format("{} is missing while {} is set", relay_admin_token_key, relay_base_url_key));
  if (!base_url) return make_error(fmt::format("{} is missing while {} is set", relay_base_url_key, relay_admin_token_key));
  const platform::whatwg::Url url =
      TRY(platform::check_https_url(*base_url, relay_base_url_key, {.refuse_fragment = true}));
  // The token is passed on exactly as the lookup gave it; only the URL is rewritten.
  return std::optional<SlackRelayConfig>(SlackRelayConfig{platform::without_trailing_slashes(url), std::move(*admin_token)});
}

Result<SlackOnboardingWorkspaceConfig> load_slack_onboarding_workspace_config() {
  const std::string team_id = TRY(onboarding_setting(onboarding_team_id_key));
  const std::string team_name = TRY(onboarding_setting(onboarding_team_name_key));
  const std::string join_text = TRY(onboarding_setting(onboarding_join_url_key));
  // Unlike the relay's base URL, a join link may carry a user name or password.
  const platform::whatwg::Url join_url = TRY(platform::check_https_url(
      join_text, onboarding_join_url_key, {.parse_text = "be a valid URL", .refuse_credentials = false}));
  const std::string domain_text = TRY(onboarding_setting(onboarding_email_domain_key));
  std::string email_domain = TRY(bare_email_domain(domain_text));
  return SlackOnboardingWorkspaceConfig{
      .team_id = std::string(trim_whitespace(team_id)),
      .team_name = std::string(trim_whitespace(team_name)),
      .join_url = join_url.href(),
      .email_domain = std::move(email_domain),
  };
}

}  // namespace tarvik::desktop::connectors::slack
