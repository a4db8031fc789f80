#include "desktop/connectors/google/connector/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::google {
namespace {

using test_support::ScopedEnv;

// A home without a secrets store: every setting comes from the environment.
class GoogleConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::TempDir::create();
    ASSERT_TRUE(made);
    home_.emplace(std::move(*made));
    env_.set("TARVIK_HOME", home_->path().string())
        .set(std::string(client_id_key), std::nullopt)
        .set(std::string(client_secret_key), std::nullopt)
        .set(std::string(auth_url_key), std::nullopt)
        .set(std::string(token_url_key), std::nullopt)
        .set(std::string(userinfo_url_key), std::nullopt);
  }

  std::optional<platform::TempDir> home_;
  ScopedEnv env_;
};

TEST_F(GoogleConfig, ClientNeedsBothHalves) {
  auto neither = load_google_oauth_client_config();
  ASSERT_TRUE(neither);
  EXPECT_EQ(*neither, std::nullopt);
  {
    const ScopedEnv id(std::string(client_id_key), " id-1 ");
    auto half = load_google_oauth_client_config();
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().message, "GOOGLE_OAUTH_CLIENT_SECRET is missing while GOOGLE_OAUTH_CLIENT_ID is set");
    const ScopedEnv secret(std::string(client_secret_key), "secret-1");
    auto both = load_google_oauth_client_config();
    ASSERT_TRUE(both && *both);
    EXPECT_EQ((*both)->client_id, "id-1");
    EXPECT_EQ((*both)->client_secret, "secret-1");
  }
  const ScopedEnv secret(std::string(client_secret_key), "secret-1");
  auto half = load_google_oauth_client_config();
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().message, "GOOGLE_OAUTH_CLIENT_ID is missing while GOOGLE_OAUTH_CLIENT_SECRET is set");
}

TEST_F(GoogleConfig, EndpointsDefaultAndOverride) {
  const auto text = [](const Result<std::string>& url) { return url ? *url : url.error().message; };
  EXPECT_EQ(text(google_auth_url()), "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(text(google_token_url()), "https://oauth2.googleapis.com/token");
  EXPECT_EQ(text(google_userinfo_url()), "https://openidconnect.googleapis.com/v1/userinfo");
  const struct {
    const char* value;
    std::string outcome;
  } cases[] = {
      {"https://oauth2.googleapis.com:443/v2/token", "https://oauth2.googleapis.com/v2/token"},
      {"https://oauth2.googleapis.com:8443/token", "TARVIK_GOOGLE_OAUTH_TOKEN_URL must use the default HTTPS port"},
      {"http://oauth2.googleapis.com/token", "TARVIK_GOOGLE_OAUTH_TOKEN_URL must use https"},
      {"https://me@oauth2.googleapis.com/token", "TARVIK_GOOGLE_OAUTH_TOKEN_URL must not include embedded credentials"},
      {"https://127.0.0.1/token", "TARVIK_GOOGLE_OAUTH_TOKEN_URL must use host oauth2.googleapis.com"},
      {"token", "TARVIK_GOOGLE_OAUTH_TOKEN_URL must be a valid absolute URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ScopedEnv override(std::string(token_url_key), c.value);
    const auto url = google_token_url();
    EXPECT_EQ(url ? *url : url.error().message, c.outcome);
  }
}

}  // namespace
}  // namespace tarvik::desktop::connectors::google
