#pragma once
// One TLS peer for the whole test program: it plays Asana's fixed host
// (app.asana.com, routed to it by the connectors' seam) and, at its own
// address, a DocuSign account server given as the configured base URL. The
// fixture keeps the stored accounts and settings in the real vault (age)
// under a temporary home.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "desktop/connectors/work/core/account_store.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::connectors::work::peer_testing {

using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::Reply;

inline HttpPeer& tls_peer() {
  static HttpPeer peer(test_support::PeerTls{{"app.asana.com"}});
  // Kept until the program ends: each provider's one client keeps the seam
  // it was made with (and, made later, is destroyed before the peer).
  static const connectors::ScopedConnectorHttpSeam seam({peer.ca_bundle_path(), {peer.route("app.asana.com", 443)}});
  return peer;
}

inline const platform::CancellationToken never;

class ProviderCalls : public secrets::testing::VaultTest {
 protected:
  ProviderCalls() : peer_(tls_peer()) {}

  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string());
    for (const char* key : {"ASANA_ACCOUNTS", "DOCUSIGN_ACCOUNTS", "ASANA_OAUTH_CLIENT_ID", "ASANA_OAUTH_CLIENT_SECRET",
                            "DOCUSIGN_OAUTH_CLIENT_ID", "DOCUSIGN_OAUTH_CLIENT_SECRET", "DOCUSIGN_OAUTH_BASE_URL",
                            "ASANA_AUTH_RELAY_BASE_URL", "ASANA_AUTH_RELAY_ADMIN_TOKEN", "DOCUSIGN_AUTH_RELAY_BASE_URL",
                            "DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN", "ASANA_PRIMARY_ACCOUNT_ID", "ASANA_PRIMARY_WORKSPACE_ID",
                            "DOCUSIGN_PRIMARY_ACCOUNT_ID", "DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID"})
      env_.set(key, std::nullopt);
    first_request_ = peer_.requests().size();
  }

  std::string docusign_base() const { return peer_.url("/account//"); }

  // What this test sent to the peer.
  std::vector<PeerRequest> sent() const {
    const auto all = peer_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request_), all.end()};
  }

  void configure_clients() {
    for (auto [key, value] : {std::pair{"ASANA_OAUTH_CLIENT_ID", std::string("asana-id")},
                              {"ASANA_OAUTH_CLIENT_SECRET", "asana-secret/1"},
                              {"DOCUSIGN_OAUTH_CLIENT_ID", "docusign-id"},
                              {"DOCUSIGN_OAUTH_CLIENT_SECRET", "docusign-secret/1"},
                              {"DOCUSIGN_OAUTH_BASE_URL", docusign_base()}})
      ASSERT_TRUE(store().set_secret_value(key, value));
  }

  template <class Traits>
  AccountRecord<Traits> account(std::string_view user_id, std::optional<std::string> expiry) const {
    AccountRecord<Traits> record;
    record.user_id = std::string(user_id);
    record.user_name = "User " + std::string(user_id);
    record.access_token = "stale-access-" + std::string(user_id);
    record.refresh_token = "refresh-" + std::string(user_id);
    record.granted_scopes = {"default"};
    record.access_token_expires_at = std::move(expiry);
    record.connected_at = "2026-01-01T00:00:00+00:00";
    record.updated_at = "2026-01-02T00:00:00+00:00";
    record.relay_session_id = "session";
    return record.normalized();
  }

  template <class Traits>
  void store_accounts(const AccountMap<Traits>& accounts) const {
    auto store = LockedAccountStore<Traits>::acquire(never);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->store(accounts));
  }

  template <class Traits>
  AccountMap<Traits> stored() const {
    auto accounts = load_accounts<Traits>();
    EXPECT_TRUE(accounts) << accounts.error().message;
    return accounts ? *accounts : AccountMap<Traits>();
  }

  HttpPeer& peer_;
  test_support::ScopedEnv env_;
  std::size_t first_request_ = 0;
};

}  // namespace tarvik::desktop::connectors::work::peer_testing
