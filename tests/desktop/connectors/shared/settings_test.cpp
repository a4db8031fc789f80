#include "desktop/connectors/shared/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/core/secrets/vault_fixture.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors {
namespace {

using test_support::ScopedEnv;

class ConnectorSetting : public secrets::testing::VaultTest {
 protected:
  static constexpr const char* key = "GOOGLE_OAUTH_CLIENT_ID";
};

TEST_F(ConnectorSetting, PrefersAStoredValueAsTheStoreGivesIt) {
  write_encrypted(secrets::vault_file_name, "GOOGLE_OAUTH_CLIENT_ID=\"  from-store  \"\n");
  const ScopedEnv env(key, "from-env");
  // The store trims what it keeps; the lookup adds nothing of its own.
  const auto stored = store().get_secret_value(key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(connector_setting(store(), key), *stored);
  EXPECT_EQ(connector_setting(store(), key), "from-store");
}

TEST_F(ConnectorSetting, FallsBackToTheTrimmedEnvironment) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> env;
    std::optional<std::string> expected;
  } cases[] = {
      {"nothing stored", std::nullopt, "  from-env \t", "from-env"},
      {"blank stored", "\"   \"", " from-env", "from-env"},
      {"both blank", "\" \"", "  ", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_encrypted(secrets::vault_file_name, c.stored ? std::string(key) + "=" + *c.stored + "\n" : "OTHER=1\n");
    const ScopedEnv env(key, c.env);
    EXPECT_EQ(connector_setting(store(), key), c.expected);
  }
}

TEST_F(ConnectorSetting, ReadsTheEnvironmentWhenTheStoreFails) {
  // A vault that does not decrypt makes every store read fail.
  write_encrypted(secrets::vault_file_name, "GOOGLE_OAUTH_CLIENT_ID=stored\n");
  ASSERT_TRUE(platform::write_file(secrets_dir() / secrets::vault_file_name, "not age ciphertext"));
  ASSERT_FALSE(store().get_secret_value(key));
  const ScopedEnv env(key, " from-env ");
  EXPECT_EQ(connector_setting(store(), key), "from-env");
}

TEST_F(ConnectorSetting, UsesTheUsersStoreByDefault) {
  write_encrypted(secrets::vault_file_name, "GOOGLE_OAUTH_CLIENT_ID=from-user-store\n");
  ScopedEnv env;
  env.set("TARVIK_HOME", dir_->path().string()).set(key, "from-env");
  EXPECT_EQ(connector_setting(key), "from-user-store");
}

}  // namespace
}  // namespace tarvik::desktop::connectors
