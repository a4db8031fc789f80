/*
 * Relay settings are loaded from environment variables and the outcome is checked as one line of
 * text. The fixture is parameterized by provider, so each rule runs with Asana's keys and with
 * DocuSign's. Every test starts from an empty temporary home with both keys unset, then sets what
 * it needs through scoped variables that end with their block. The last test calls the URL check
 * directly with a key of its own.
 */
#include "desktop/connectors/work/core/relay_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::work {
namespace {

using test_support::ScopedEnv;

// A home without a secrets store: every setting comes from the environment.
class WorkRelayConfig : public ::testing::TestWithParam<const WorkProvider*> {
 protected:
  // Both keys are cleared so that values from the developer's own environment can't leak into a
  // test.
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    env_.set("TARVIK_HOME", home_->path().string());
    env_.set(std::string(provider().relay_base_url_key), std::nullopt);
    env_.set(std::string(provider().relay_admin_token_key), std::nullopt);
  }
  const WorkProvider& provider() const { return *GetParam(); }
  std::string base_key() const { return std::string(provider().relay_base_url_key); }
  std::string token_key() const { return std::string(provider().relay_admin_token_key); }

  // Optional because the directory is made only in SetUp. It is declared before env_, so env_ is
  // destroyed first, while the directory still exists.
  std::optional<platform::TempDir> home_;
  ScopedEnv env_;
};

std::string text_of(const Result<std::optional<RelayConfig>>& config) {
  if (!config) return config.error().message;
  if (!*config) return "<none>";
  return (*config)->base_url + " " + (*config)->admin_token;
}

TEST_P(WorkRelayConfig, NeedsBothSettings) {
  // Neither setting is a valid state, not an error; just one of them is an error that names both
  // keys. The block below ends the base URL's scope before the token is tried alone.
  EXPECT_EQ(text_of(load_relay_config(provider())), "<none>");
  {
    const ScopedEnv base(base_key(), "https://relay.example.com");
    EXPECT_EQ(text_of(load_relay_config(provider())), token_key() + " is missing while " + base_key() + " is set");
  }
  const ScopedEnv token(token_key(), " admin-1 ");
  EXPECT_EQ(text_of(load_relay_config(provider())), base_key() + " is missing while " + token_key() + " is set");
}

TEST_P(WorkRelayConfig, BaseUrlRules) {
  const ScopedEnv token(token_key(), " admin-1 ");
  // Accepted URLs are trimmed and normalized: scheme and host in lower case, port 443 dropped but
  // 8443 kept, trailing slashes removed. The slash before "?tenant=a" stays because it isn't at
  // the end. The token loses its outer spaces as well.
  const std::pair<std::string, std::string> cases[] = {
      {" https://relay.example.com/asana/// ", "https://relay.example.com/asana admin-1"},
      {"HTTPS://Relay.Example.com:443/", "https://relay.example.com admin-1"},
      {"https://relay.example.com:8443/?tenant=a", "https://relay.example.com:8443/?tenant=a admin-1"},
      {"http://relay.example.com", " must use https"},
      {"https://user:pw@relay.example.com", " must not include embedded credentials"},
      {"https://relay.example.com/#", " must not include a fragment"},
      {"relay/path", " must be a valid absolute URL"},
  };
  for (const auto& [value, result] : cases) {
    const ScopedEnv base(base_key(), value);
    // A leading space marks a refusal, whose text begins with the provider's own key, so one table
    // serves both providers.
    const std::string expected = result.starts_with(' ') ? base_key() + result : result;
    EXPECT_EQ(text_of(load_relay_config(provider())), expected) << value;
  }
}

INSTANTIATE_TEST_SUITE_P(BothProviders, WorkRelayConfig, ::testing::Values(&asana, &docusign),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(HttpsAbsoluteUrl, NamesTheKeyItChecks) {
  EXPECT_EQ(*validate_https_absolute_url("https://account-d.example.com/", "DOCUSIGN_OAUTH_BASE_URL"),
            "https://account-d.example.com");
  // A scheme without a host is refused. Only the start of the message is fixed, which shows that
  // the given key is named.
  auto refused = validate_https_absolute_url("https://", "DOCUSIGN_OAUTH_BASE_URL");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("DOCUSIGN_OAUTH_BASE_URL must ")) << refused.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
