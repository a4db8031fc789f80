/*
 * Checks how the OAuth client settings and the primary ids of two connectors are put together from
 * the vault and the process environment. The fixture points the program at a temporary home and
 * unsets the variables concerned, so a test starts from nothing but what the vault itself
 * supplies. Tests then set variables or store values, call a loader, and compare its outcome as
 * one line of text. Breaking the vault on purpose takes its built-in values out of play, which
 * separates the rules for the environment from those for the store.
 */
#include "desktop/connectors/work/core/client_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/core/secrets/vault_fixture.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::work {
namespace {

using test_support::ScopedEnv;

class ClientSettings : public secrets::testing::VaultTest {
 protected:
  // The base set-up has to run first, because the home directory is taken from dir_. Unsetting the
  // keys keeps values from the developer's own shell out of the results.
  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string());
    for (std::string_view key : {asana_client_id_key, asana_client_secret_key, docusign_client_id_key,
                                 docusign_client_secret_key, docusign_oauth_base_url_key,
                                 AsanaAccounts::primary_account_key, AsanaAccounts::primary_entry_key,
                                 DocusignAccounts::primary_account_key, DocusignAccounts::primary_entry_key})
      env_.set(std::string(key), std::nullopt);
  }
  // A vault that cannot be decrypted: every lookup falls to the environment.
  void break_the_store() const {
    // The directory comes first, since the fixture may not have created it yet and the file write
    // needs it.
    ASSERT_TRUE(platform::create_private_directory(secrets_dir()));
    ASSERT_TRUE(platform::write_file(secrets_dir() / secrets::vault_file_name, "not age ciphertext"));
  }

  // Holds the settings shared by a whole test. Tests lay shorter-lived ScopedEnv objects over it
  // for single steps.
  ScopedEnv env_;
};

std::string text_of(const Result<std::optional<DocusignOAuthClientConfig>>& config) {
  if (!config) return config.error().message;
  if (!*config) return "<none>";
  return (*config)->client_id + " " + (*config)->client_secret + " " + (*config)->base_url;
}

std::string text_of(const Result<std::optional<AsanaOAuthClientConfig>>& config) {
  if (!config) return config.error().message;
  if (!*config) return "<none>";
  return (*config)->client_id + " " + (*config)->client_secret;
}

// A null pointer means the variable is unset, which is a different input from a blank string such
// as " ".
struct DocusignCase {
  const char* id;
  const char* secret;
  const char* base_url;
  std::string result;
};

TEST_F(ClientSettings, DocusignNeedsAllThreeOrNone) {
  break_the_store();
  const DocusignCase cases[] = {
      {"id", "secret", " https://account.example.com/ ", "id secret https://account.example.com"},
      {"id", "secret", "http://account.example.com", "DOCUSIGN_OAUTH_BASE_URL must use https"},
      {"id", nullptr, nullptr, "DOCUSIGN_OAUTH_CLIENT_SECRET is missing while DOCUSIGN_OAUTH_CLIENT_ID is set"},
      {"id", " ", "https://a.example.com", "DOCUSIGN_OAUTH_CLIENT_SECRET is missing while DOCUSIGN_OAUTH_CLIENT_ID is set"},
      {"id", "secret", nullptr, "DOCUSIGN_OAUTH_BASE_URL is missing while DocuSign OAuth client credentials are set"},
      {nullptr, "secret", "https://a.example.com",
       "DOCUSIGN_OAUTH_CLIENT_ID is missing while DOCUSIGN_OAUTH_CLIENT_SECRET is set"},
      {nullptr, nullptr, "https://a.example.com",
       "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is set"},
      {nullptr, nullptr, nullptr, "<none>"},
  };
  for (const DocusignCase& c : cases) {
    // Made anew for each row, so that no variable carries over from the row before.
    ScopedEnv env;
    env.set(std::string(docusign_client_id_key), c.id ? std::optional<std::string>(c.id) : std::nullopt)
        .set(std::string(docusign_client_secret_key), c.secret ? std::optional<std::string>(c.secret) : std::nullopt)
        .set(std::string(docusign_oauth_base_url_key), c.base_url ? std::optional<std::string>(c.base_url) : std::nullopt);
    EXPECT_EQ(text_of(load_docusign_oauth_client_config()), c.result) << (c.id ? c.id : "-") << (c.secret ? c.secret : "-");
  }
}

TEST_F(ClientSettings, TheStoresDefaultBaseUrlCountsAsSet) {
  EXPECT_EQ(text_of(load_docusign_oauth_client_config()),
            "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is set");
  ScopedEnv env;
  env.set(std::string(docusign_client_id_key), "id").set(std::string(docusign_client_secret_key), "secret");
  auto config = load_docusign_oauth_client_config();
  // Both the Result and the optional inside it must hold a value before the double dereference
  // below.
  ASSERT_TRUE(config && *config) << text_of(config);
  EXPECT_TRUE((*config)->base_url.starts_with("https://")) << (*config)->base_url;
}

TEST_F(ClientSettings, AsanaNeedsBothOrNone) {
  EXPECT_EQ(text_of(load_asana_oauth_client_config()), "<none>");
  {
    // Confined to this block so that the id is unset again before the secret is tried alone.
    const ScopedEnv id(std::string(asana_client_id_key), "id");
    EXPECT_EQ(text_of(load_asana_oauth_client_config()),
              "ASANA_OAUTH_CLIENT_SECRET is missing while ASANA_OAUTH_CLIENT_ID is set");
  }
  // The padding must be gone from the final result, which reads "id secret".
  const ScopedEnv secret(std::string(asana_client_secret_key), " secret ");
  EXPECT_EQ(text_of(load_asana_oauth_client_config()),
            "ASANA_OAUTH_CLIENT_ID is missing while ASANA_OAUTH_CLIENT_SECRET is set");
  const ScopedEnv id(std::string(asana_client_id_key), "id");
  EXPECT_EQ(text_of(load_asana_oauth_client_config()), "id secret");
}

TEST_F(ClientSettings, PrimaryKeysComeFromTheStoreThenTheEnvironment) {
  // The store holds "w1" while the environment says "w-env", so the expected "w1" proves which one
  // wins. The DocuSign key is set just in the environment and shows the fallback, with its spaces
  // trimmed.
  ASSERT_TRUE(store().set_secret_value("ASANA_PRIMARY_WORKSPACE_ID", "w1"));
  env_.set("ASANA_PRIMARY_WORKSPACE_ID", "w-env").set("DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID", " e-env ");
  EXPECT_EQ(load_primary_entry_id<AsanaAccounts>(), "w1");
  EXPECT_EQ(load_primary_entry_id<DocusignAccounts>(), "e-env");
  EXPECT_EQ(load_primary_account_id<AsanaAccounts>(), std::nullopt);
  env_.set("DOCUSIGN_PRIMARY_ACCOUNT_ID", "docusign:1");
  EXPECT_EQ(load_primary_account_id<DocusignAccounts>(), "docusign:1");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
