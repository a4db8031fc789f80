// A disconnect and the status end to end: tarvik-invoke started over the
// real vault in a temporary TARVIK_HOME, in both distributions.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/core/secrets/vault_fixture.h"
#include "desktop/connectors/work/core/accounts.h"
#include "platform/process.h"
#include "support/command_support.h"

namespace tarvik::desktop::connectors::work {
namespace {


class WorkConnectorInvoke : public secrets::testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    AccountMap<DocusignAccounts> accounts;
    for (std::string_view user : {"u1", "u2"}) {
      DocusignAccountRecord record;
      record.user_id = std::string(user);
      record.user_name = "User";
      record.access_token = "at";
      record.refresh_token = "rt";
      record.connected_at = record.updated_at = "2026-01-01T00:00:00+00:00";
      record.relay_session_id = "s";
      record.entries = {{"e-" + std::string(user), "Account", "https://eu.example.net", true}};
      accounts.emplace(record.normalized().identity, record.normalized());
    }
    ASSERT_TRUE(store().set_secret_value("DOCUSIGN_ACCOUNTS", serialize_accounts<DocusignAccounts>(accounts)));
    ASSERT_TRUE(store().set_secret_value("DOCUSIGN_PRIMARY_ACCOUNT_ID", "docusign:u1"));
    ASSERT_TRUE(store().set_secret_value("DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID", "e-u1"));
  }

  platform::Output invoke(const std::vector<std::string>& args) {
    return test_support::run_invoke(TARVIK_INVOKE_PATH, args, dir_->path(),
                                    test_support::prepared_home_env(dir_->path()));
  }
  std::string stored(std::string_view key) const {
    auto value = store().get_secret_value(key);
    EXPECT_TRUE(value) << value.error().message;
    return value && *value ? **value : "<none>";
  }
};

TEST_F(WorkConnectorInvoke, DisconnectingThePrimaryMovesItToTheOtherAccount) {
  auto out = invoke({"--distribution", "local-dev", "docusign_connections_disconnect", R"({"identity":" docusign:u1 "})"});
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  EXPECT_EQ(out.out.bytes, "null\n");
  auto accounts = parse_accounts<DocusignAccounts>(stored("DOCUSIGN_ACCOUNTS"));
  ASSERT_TRUE(accounts) << accounts.error().message;
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(accounts->begin()->first, "docusign:u2");
  EXPECT_EQ(stored("DOCUSIGN_PRIMARY_ACCOUNT_ID"), "docusign:u2");
  EXPECT_EQ(stored("DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID"), "e-u2");
}

// No provider answers (the account server's port is closed): both accounts
// fail their check and are shown as needing a reconnect.
TEST_F(WorkConnectorInvoke, StatusShowsEveryAccountCheckedOrNone) {
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_OAUTH_CLIENT_ID", "id"));
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_OAUTH_CLIENT_SECRET", "secret"));
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_OAUTH_BASE_URL", "https://127.0.0.1:9"));
  auto docusign = invoke({"--distribution", "local-dev", "docusign_connections_status"});
  EXPECT_EQ(docusign.status.code, 0) << docusign.err.bytes;
  const std::string row_tail = R"(,"state":"needs_reauth","updatedAt":"2026-01-01T00:00:00+00:00","esignAccounts":[)";
  EXPECT_EQ(docusign.out.bytes,
            R"({"relayConfigured":false,"clientConfigured":true,"tileState":"needs_reauth",)"
            R"("primaryAccountId":"docusign:u1","primaryUserName":"User","primaryEsignAccountId":"e-u1",)"
            R"("primaryEsignAccountName":"Account","connectedAccountCount":2,"accounts":[)"
            R"({"identity":"docusign:u1","userSub":"u1","userName":"User","isPrimary":true)" +
                row_tail +
                R"({"accountId":"e-u1","accountName":"Account","baseUri":"https://eu.example.net","isDefault":true,)"
                R"("isPrimary":true}]},{"identity":"docusign:u2","userSub":"u2","userName":"User","isPrimary":false)" +
                row_tail +
                R"({"accountId":"e-u2","accountName":"Account","baseUri":"https://eu.example.net","isDefault":true,)"
                R"("isPrimary":false}]}]})"
                "\n");

  auto asana = invoke({"--distribution", "local-dev", "asana_connections_status"});
  EXPECT_EQ(asana.status.code, 0) << asana.err.bytes;
  EXPECT_EQ(asana.out.bytes,
            R"({"relayConfigured":false,"clientConfigured":false,"tileState":"disconnected",)"
            R"("connectedAccountCount":0,"accounts":[]})"
            "\n");
}

TEST_F(WorkConnectorInvoke, EmployeeBuildsRefuseAndLeaveTheVault) {
  const std::string before = read("docusign_accounts.json");
  auto out = invoke({"--distribution", "employee", "docusign_connections_disconnect", R"({"identity":"docusign:u1"})"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.out.bytes, "");
  EXPECT_NE(out.err.bytes.find("\"This command requires the local secrets vault, which is not included in employee "
                               "desktop builds\"\n"),
            std::string::npos)
      << out.err.bytes;
  EXPECT_EQ(read("docusign_accounts.json"), before);
  EXPECT_EQ(stored("DOCUSIGN_PRIMARY_ACCOUNT_ID"), "docusign:u1");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
