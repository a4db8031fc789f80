/*
 * Feeds environment values to load_slack_relay_config and load_slack_onboarding_workspace_config
 * and compares what comes back as one line of text. The fixture starts each test with a new
 * temporary home and the Slack settings unset, so a test states the values it needs. relay_text
 * and onboarding_text flatten a result, error or value, so tables can list input and expected text
 * side by side. The loaders read the environment at each call, so a setting can change between two
 * calls in one test.
 */
#include "desktop/connectors/slack/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::slack {
namespace {

using test_support::ScopedEnv;

// A home without a secrets store: every setting comes from the environment.
class SlackConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    env_.set("TARVIK_HOME", home_->path().string());
    for (std::string_view key : {relay_base_url_key, relay_admin_token_key, onboarding_team_id_key,
                                 onboarding_team_name_key, onboarding_join_url_key, onboarding_email_domain_key})
      env_.set(std::string(key), std::nullopt);
  }

  // Declared before env_, so on destruction the environment is put back while the directory's
  // owner still exists.
  std::optional<platform::TempDir> home_;
  ScopedEnv env_;
};

// Three outcomes share one string: an error gives its message, a success without settings a fixed
// mark, and a configuration its base URL, a space and the token.
std::string relay_text(const Result<std::optional<SlackRelayConfig>>& config) {
  if (!config) return config.error().message;
  if (!*config) return "<none>";
  return (*config)->base_url + " " + (*config)->admin_token;
}

TEST_F(SlackConfig, RelayNeedsBothSettings) {
  EXPECT_EQ(relay_text(load_slack_relay_config()), "<none>");
  {
    // Blanks alone count as unset, so no complaint about the missing token follows.
    const ScopedEnv blank(std::string(relay_base_url_key), " \t");
    EXPECT_EQ(relay_text(load_slack_relay_config()), "<none>");
  }
  {
    const ScopedEnv base(std::string(relay_base_url_key), "https://relay.example.com");
    EXPECT_EQ(relay_text(load_slack_relay_config()),
              "SLACK_AUTH_RELAY_ADMIN_TOKEN is missing while SLACK_AUTH_RELAY_BASE_URL is set");
  }
  const ScopedEnv token(std::string(relay_admin_token_key), " admin-1 ");
  EXPECT_EQ(relay_text(load_slack_relay_config()),
            "SLACK_AUTH_RELAY_BASE_URL is missing while SLACK_AUTH_RELAY_ADMIN_TOKEN is set");
}

TEST_F(SlackConfig, RelayBaseUrlTable) {
  const ScopedEnv token(std::string(relay_admin_token_key), " admin-1 ");
  // Slashes are dropped only at the very end of the text: /slack/// becomes /slack, while
  // /?tenant=a keeps its slash. Scheme and host are lowercased and port 443, the https default,
  // goes, but 8443 stays. A user name or a password alone is enough to be refused.
  const std::pair<std::string, std::string> cases[] = {
      {" https://relay.example.com/slack/// ", "https://relay.example.com/slack admin-1"},
      {"https://relay.example.com", "https://relay.example.com admin-1"},
      {"HTTPS://Relay.Example.com:443/", "https://relay.example.com admin-1"},
      {"https://relay.example.com:8443/?tenant=a", "https://relay.example.com:8443/?tenant=a admin-1"},
      {"http://relay.example.com", "SLACK_AUTH_RELAY_BASE_URL must use https"},
      {"https://user@relay.example.com", "SLACK_AUTH_RELAY_BASE_URL must not include embedded credentials"},
      {"https://:pw@relay.example.com", "SLACK_AUTH_RELAY_BASE_URL must not include embedded credentials"},
      {"https://relay.example.com/#x", "SLACK_AUTH_RELAY_BASE_URL must not include a fragment"},
      {"relay.example.com", "SLACK_AUTH_RELAY_BASE_URL must be a valid absolute URL"},
      {"https://exa mple.com", "SLACK_AUTH_RELAY_BASE_URL must be a valid absolute URL"},
  };
  for (const auto& [value, result] : cases) {
    const ScopedEnv base(std::string(relay_base_url_key), value);
    EXPECT_EQ(relay_text(load_slack_relay_config()), result) << value;
  }
}

std::string onboarding_text(const Result<SlackOnboardingWorkspaceConfig>& config) {
  if (!config) return config.error().message;
  return config->team_id + "|" + config->team_name + "|" + config->join_url + "|" + config->email_domain;
}

TEST_F(SlackConfig, OnboardingSettingsInOrder) {
  EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()),
            "TARVIK_ONBOARDING_SLACK_TEAM_ID must be configured for Slack onboarding");
  // Checks run in the order team id, team name, join URL, email domain. The link and the domain
  // are both bad from the start, yet the missing name is reported first; each later set mends one
  // setting and uncovers the next error.
  ScopedEnv settings;
  settings.set(std::string(onboarding_team_id_key), " T1 ")
      .set(std::string(onboarding_join_url_key), "not a url")
      .set(std::string(onboarding_email_domain_key), "@");
  EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()),
            "TARVIK_ONBOARDING_SLACK_TEAM_NAME must be configured for Slack onboarding");
  settings.set(std::string(onboarding_team_name_key), " Acme HQ ");
  EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()),
            "TARVIK_ONBOARDING_SLACK_JOIN_URL must be a valid URL");
  settings.set(std::string(onboarding_join_url_key), "https://join.slack.example");
  EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()),
            "TARVIK_ONBOARDING_SLACK_EMAIL_DOMAIN must be a bare email domain");
  // Outer blanks and both leading @ signs are dropped and the rest is lowercased, giving
  // acme.example.
  settings.set(std::string(onboarding_email_domain_key), " @@Acme.Example ");
  EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()),
            "T1|Acme HQ|https://join.slack.example/|acme.example");
}

TEST_F(SlackConfig, JoinLinkAndDomainTables) {
  ScopedEnv settings;
  settings.set(std::string(onboarding_team_id_key), "T1").set(std::string(onboarding_team_name_key), "Acme");
  settings.set(std::string(onboarding_email_domain_key), "acme.example");
  // Unlike the relay's base URL, a join link may carry credentials and a fragment. A mailto link
  // parses as a URL, so it fails on its scheme and not as invalid.
  const std::pair<std::string, std::string> links[] = {
      {"https://user:pw@join.example/x#y?", "T1|Acme|https://user:pw@join.example/x#y?|acme.example"},
      {"http://join.example", "TARVIK_ONBOARDING_SLACK_JOIN_URL must use https"},
      {"mailto:join@example.com", "TARVIK_ONBOARDING_SLACK_JOIN_URL must use https"},
  };
  for (const auto& [link, result] : links) {
    settings.set(std::string(onboarding_join_url_key), link);
    EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()), result) << link;
  }
  // The link table ends on a refused value, and the link is checked before the domain, so without
  // a good link no domain row would reach its own check.
  settings.set(std::string(onboarding_join_url_key), "https://join.example");
  const std::pair<std::string, std::string> domains[] = {
      {"ACME.example", "T1|Acme|https://join.example/|acme.example"},
      {"ada@acme.example", "TARVIK_ONBOARDING_SLACK_EMAIL_DOMAIN must be a bare email domain"},
      {" @ ", "TARVIK_ONBOARDING_SLACK_EMAIL_DOMAIN must be a bare email domain"},
  };
  for (const auto& [domain, result] : domains) {
    settings.set(std::string(onboarding_email_domain_key), domain);
    EXPECT_EQ(onboarding_text(load_slack_onboarding_workspace_config()), result) << domain;
  }
}

}  // namespace
}  // namespace tarvik::desktop::connectors::slack
