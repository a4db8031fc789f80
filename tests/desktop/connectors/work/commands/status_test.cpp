// The two status commands through the router, against the TLS peer of the
// core's tests (Asana's fixed host routed to it, a DocuSign account server at
// its own address) and the real vault.

#include <gtest/gtest.h>

#include <string>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/work/commands/commands.h"
#include "desktop/connectors/work/core/provider_peer.h"
#include "support/command_support.h"

namespace tarvik::desktop::connectors::work {
namespace {

using test_support::PeerRequest;
using test_support::reply_json;

const std::string vault_text =
    R"("This command requires the local secrets vault, which is not included in employee desktop builds")";

class StatusFixture : public peer_testing::ProviderCalls {
 protected:
  explicit StatusFixture(DesktopDistribution distribution)
      : state_("/out", distribution), router_({work_connector_family()}, {state_, events_}) {}
  void SetUp() override {
    ProviderCalls::SetUp();
    configure_clients();
  }
  void TearDown() override { router_.shut_down(); }

  CommandReply call(std::string_view name) { return test_support::call(router_, name); }

  RecordingEventSink events_;
  AppState state_;
  Router router_;
};

class StatusCommands : public StatusFixture, public ::testing::WithParamInterface<DesktopDistribution> {
 protected:
  StatusCommands() : StatusFixture(GetParam()) {}
};

class LocalDevStatus : public StatusFixture {
 protected:
  LocalDevStatus() : StatusFixture(DesktopDistribution::local_dev) {}
};

INSTANTIATE_TEST_SUITE_P(BothDistributions, StatusCommands,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee));

TEST_P(StatusCommands, NothingStoredOrRefusedInEmployee) {
  const bool employee = GetParam() == DesktopDistribution::employee;
  if (employee) {
    // Not even a broken map is read.
    write_encrypted("asana_accounts.json", "[]");
  }
  for (std::string_view name : {"asana_connections_status", "docusign_connections_status"}) {
    const CommandReply reply = call(name);
    EXPECT_EQ(reply.ok, !employee) << name;
    EXPECT_EQ(reply.json, employee ? vault_text
                                   : R"({"relayConfigured":false,"clientConfigured":true,"tileState":"disconnected",)"
                                     R"("connectedAccountCount":0,"accounts":[]})")
        << name;
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(LocalDevStatus, AStoredMapThatDoesNotReadFailsTheCall) {
  write_encrypted("docusign_accounts.json", R"({"docusign:1":{"identity":1}})");
  const CommandReply reply = call("docusign_connections_status");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"("DOCUSIGN_ACCOUNTS must be a JSON map of identity to account record")");
}

TEST_F(LocalDevStatus, EveryDocusignAccountCheckedADueTokenRefreshedAndAFailureShown) {
  auto due = account<DocusignAccounts>("1", "2020-01-01T00:00:00+00:00");
  due.entries = {{"e1", "Main", "https://eu.example.net", true}};
  auto revoked = account<DocusignAccounts>("2", std::nullopt);
  revoked.access_token = "revoked";
  store_accounts<DocusignAccounts>({{due.identity, due}, {revoked.identity, revoked}});
  peer_.on("POST", "/account/oauth/token",
           reply_json(200, R"({"access_token":"fresh-1","refresh_token":"rotated-1","expires_in":3600})"));
  peer_.on("GET", "/account/oauth/userinfo", [](const PeerRequest& request) {
    return request.header("authorization") == "Bearer fresh-1" ? reply_json(200, R"({"sub":"1"})")
                                                               : reply_json(401, R"({"error":"invalid_token"})");
  });

  const CommandReply reply = call("docusign_connections_status");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"relayConfigured":false,"clientConfigured":true,"tileState":"needs_reauth",)"
            R"("primaryAccountId":"docusign:1","primaryUserName":"User 1","primaryEsignAccountId":"e1",)"
            R"("primaryEsignAccountName":"Main","connectedAccountCount":2,"accounts":[)"
            R"({"identity":"docusign:1","userSub":"1","userName":"User 1","isPrimary":true,"state":"connected",)"
            R"("updatedAt":"2026-01-02T00:00:00+00:00","esignAccounts":[{"accountId":"e1","accountName":"Main",)"
            R"("baseUri":"https://eu.example.net","isDefault":true,"isPrimary":false}]},)"
            R"({"identity":"docusign:2","userSub":"2","userName":"User 2","isPrimary":false,"state":"needs_reauth",)"
            R"("updatedAt":"2026-01-02T00:00:00+00:00","esignAccounts":[]}]})");
  const auto accounts = stored<DocusignAccounts>();
  EXPECT_EQ(accounts.at("docusign:1").access_token, "fresh-1");
  EXPECT_EQ(accounts.at("docusign:1").refresh_token, "rotated-1");
  EXPECT_EQ(accounts.at("docusign:2").access_token, "revoked");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
