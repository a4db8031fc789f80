#pragma once
// The linking tests' fixture, once per connector: one TLS peer plays the
// auth relay at 127.0.0.1, Asana's fixed host (app.asana.com, routed to it by
// the connectors' seam) and, at its own address, a DocuSign account server;
// the real vault (age) under a temporary TARVIK_HOME holds the accounts; a
// router answers "start" and "poll" with the claim step the test gives.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/connectors/shared/http_seams.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/secrets/vault_fixture.h"
#include "desktop/connectors/work/commands/linking.h"
#include "desktop/connectors/work/core/account_store.h"
#include "desktop/connectors/work/core/provider_peer.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"
#include "support/url_opener.h"

namespace tarvik::desktop::connectors::work::link_testing {

using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using test_support::ScopedEnv;

inline std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

// What differs between the two connectors in these tests.
template <class Traits>
struct Row;

template <>
struct Row<AsanaAccounts> {
  static constexpr std::string_view word = "Asana";
  static constexpr std::string_view provider = "asana";
  static constexpr std::string_view base_url_key = "ASANA_AUTH_RELAY_BASE_URL";
  static constexpr std::string_view admin_token_key = "ASANA_AUTH_RELAY_ADMIN_TOKEN";
  static void set_oauth_client(ScopedEnv& env) {
    env.set("ASANA_OAUTH_CLIENT_ID", "client-1").set("ASANA_OAUTH_CLIENT_SECRET", "client-secret-1");
  }
  static void clear_oauth_client(ScopedEnv& env) {
    env.set("ASANA_OAUTH_CLIENT_ID", std::nullopt).set("ASANA_OAUTH_CLIENT_SECRET", std::nullopt);
  }
  static constexpr std::string_view half_client_text =
      "ASANA_OAUTH_CLIENT_SECRET is missing while ASANA_OAUTH_CLIENT_ID is set";
  static constexpr std::string_view client_required_text =
      "Asana connections also require ASANA_OAUTH_CLIENT_ID and ASANA_OAUTH_CLIENT_SECRET in app secrets so Tarvik "
      "can refresh the user OAuth token after connect.";
  // Without a client in the vault or the environment.
  static constexpr std::string_view no_client_text = client_required_text;
  // The claimed user's raw token reply, with `user_id` in it.
  static std::string raw(std::string_view user_id) {
    return fmt::format(R"({{"access_token":"at-1","refresh_token":"rt-1","token_type":"bearer","expires_in":3600,)"
                       R"("data":{{"gid":"{}","name":"Ann Claim","email":"ann@claim.example"}}}})",
                       user_id);
  }
  static constexpr std::string_view user_id_member = "gid";
  static constexpr std::string_view mismatch = "Asana users/me returned gid {} but record expects {}";
  // The provider's sub-list, and the entry the link makes primary.
  static std::vector<AsanaWorkspaceRecord> entries() {
    return {{"w-2", "Beta", "workspace"}, {"w-1", "Alpha", std::nullopt}};
  }
  static constexpr std::string_view preferred_entry = "w-1";
  static std::string entry_id(const AsanaWorkspaceRecord& entry) { return entry.gid; }
};

template <>
struct Row<DocusignAccounts> {
  static constexpr std::string_view word = "DocuSign";
  static constexpr std::string_view provider = "docusign";
  static constexpr std::string_view base_url_key = "DOCUSIGN_AUTH_RELAY_BASE_URL";
  static constexpr std::string_view admin_token_key = "DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN";
  static void set_oauth_client(ScopedEnv& env) {
    env.set("DOCUSIGN_OAUTH_CLIENT_ID", "client-1")
        .set("DOCUSIGN_OAUTH_CLIENT_SECRET", "client-secret-1")
        .set("DOCUSIGN_OAUTH_BASE_URL", "https://account.docusign.example");
  }
  static void clear_oauth_client(ScopedEnv& env) {
    env.set("DOCUSIGN_OAUTH_CLIENT_ID", std::nullopt)
        .set("DOCUSIGN_OAUTH_CLIENT_SECRET", std::nullopt)
        .set("DOCUSIGN_OAUTH_BASE_URL", std::nullopt);
  }
  static constexpr std::string_view half_client_text =
      "DOCUSIGN_OAUTH_CLIENT_SECRET is missing while DOCUSIGN_OAUTH_CLIENT_ID is set";
  static constexpr std::string_view client_required_text =
      "DocuSign connections also require DOCUSIGN_OAUTH_CLIENT_ID , DOCUSIGN_OAUTH_CLIENT_SECRET , and "
      "DOCUSIGN_OAUTH_BASE_URL in app secrets so Tarvik can refresh the user OAuth token after connect.";
  // The vault's own account server counts as a set base URL.
  static constexpr std::string_view no_client_text =
      "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is set";
  static std::string raw(std::string_view user_id) {
    return fmt::format(R"({{"access_token":"at-1","refresh_token":"rt-1","token_type":"Bearer","expires_in":3600,)"
                       R"("userinfo":{{"sub":"{}","name":"Ann Claim","email":"ann@claim.example","accounts":[]}}}})",
                       user_id);
  }
  static constexpr std::string_view user_id_member = "sub";
  static constexpr std::string_view mismatch = "DocuSign oauth/userinfo returned subject {} but record expects {}";
  // Of two accounts the one marked default, though not the first.
  static std::vector<DocusignEsignAccountRecord> entries() {
    return {{"a-2", "Two", "https://na2.docusign.example", false}, {"a-3", "Three", "https://na3.docusign.example", true}};
  }
  static constexpr std::string_view preferred_entry = "a-3";
  static std::string entry_id(const DocusignEsignAccountRecord& entry) { return entry.account_id; }
};

constexpr std::string_view session_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
inline const std::string session_path = "/oauth/session/" + std::string(session_id);

inline std::string session_json(std::string_view provider, std::string_view status, std::string_view extra = "") {
  return fmt::format(R"({{"session":{{"id":"{}","provider":"{}","status":"{}","createdAt":"c","updatedAt":"u",)"
                     R"("expiresAt":"e"{}}}}})",
                     session_id, provider, status, extra);
}

// The relay's claim reply for `user_id` with the connector's raw payload.
template <class Traits>
std::string claim_json(std::string_view user_id, std::string_view raw) {
  return fmt::format(R"({{"session":{{"id":"{}","provider":"{}","status":"claimed","createdAt":"c","updatedAt":"u",)"
                     R"("expiresAt":"e"}},"installation":{{"provider":"{}","accountLabel":"Ann","externalAccountId":)"
                     R"(" {} ","scopes":["default"],"tokenType":"bearer","raw":{}}}}})",
                     session_id, Traits::provider_name, Traits::provider_name, user_id, raw);
}

inline std::string start_json(std::string_view provider, std::string_view id, std::string_view authorize_url) {
  return fmt::format(R"({{"sessionId":"{}","provider":"{}","status":"pending","authorizeUrl":"{}",)"
                     R"("expiresAt":"2030-01-01T00:10:00Z"}})",
                     id, provider, authorize_url);
}

// The one peer of the test program (the providers' clients keep the seam
// they were first made with).
inline HttpPeer& tls_peer() { return peer_testing::tls_peer(); }

// The start and poll commands with the claim step `claim_step()` gives.
template <class Traits>
class LinkFixture : public secrets::testing::VaultTest {
 protected:
  using R = Row<Traits>;

  LinkFixture() : relay_(tls_peer()) {}
  virtual ClaimAndPersist claim_step() = 0;

  void SetUp() override {
    VaultTest::SetUp();
    env_.set("TARVIK_HOME", dir_->path().string())
        .set(std::string(R::base_url_key), relay_.url("/relay//"))
        .set(std::string(R::admin_token_key), "admin-1")
        .set(std::string(Traits::accounts_key), std::nullopt);
    R::set_oauth_client(env_);
    start_router(DesktopDistribution::local_dev);
    first_request_ = relay_.requests().size();
  }
  void TearDown() override {
    if (router_) router_->shut_down();
  }

  void start_router(DesktopDistribution distribution) {
    if (router_) router_->shut_down();
    router_.reset();
    state_.emplace("/out", distribution);
    const ClaimAndPersist claim = claim_step();
    CommandFamily family{{
        command("start", DispatchMode::async, &connections_start<Traits>),
        command(
            "poll", DispatchMode::async,
            [claim](const CommandContext& context, std::string id) {
              return connections_poll<Traits>(context, std::move(id), claim);
            },
            arg<std::string>("sessionId")),
    }};
    router_.emplace(std::vector<CommandFamily>{std::move(family)}, CommandContext{*state_, events_, &opener_});
  }

  CommandReply call(std::string_view name, std::string_view arguments = "{}") {
    return test_support::call(*router_, name, test_support::args(arguments));
  }
  CommandReply poll(std::string_view id = session_id) {
    return call("poll", fmt::format(R"({{"sessionId":"{}"}})", id));
  }
  std::string text(std::string_view format) const { return fmt::format(fmt::runtime(format), R::word); }

  AccountMap<Traits> stored() const {
    auto accounts = load_accounts<Traits>();
    EXPECT_TRUE(accounts) << accounts.error().message;
    return accounts ? std::move(*accounts) : AccountMap<Traits>();
  }

  void store_account(std::string_view user_id, std::string_view name, std::string_view relay_session,
                     std::vector<typename Traits::SubRecord> entries = {}) {
    const platform::CancellationToken never;
    auto store = LockedAccountStore<Traits>::acquire(never);
    ASSERT_TRUE(store);
    auto accounts = store->load();
    ASSERT_TRUE(accounts) << accounts.error().message;
    AccountRecord<Traits> record;
    record.user_id = std::string(user_id);
    record.user_name = std::string(name);
    record.access_token = "access-1";
    record.refresh_token = "refresh-1";
    record.connected_at = record.updated_at = "2026-01-01T00:00:00+00:00";
    record.relay_session_id = std::string(relay_session);
    record.entries = std::move(entries);
    record = record.normalized();
    (*accounts)[record.identity] = record;
    ASSERT_TRUE(store->store(*accounts));
  }

  void store_setting(std::string_view key, std::optional<std::string> value) {
    auto store = LockedAccountStore<Traits>::acquire(platform::CancellationToken());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->store_setting(key, value));
  }

  // What this test sent to the peer, relay and providers together.
  std::vector<PeerRequest> sent() const {
    const auto all = relay_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request_), all.end()};
  }

  HttpPeer& relay_;
  std::size_t first_request_ = 0;
  ScopedEnv env_;
  test_support::RecordingUrlOpener opener_;
  RecordingEventSink events_;
  std::optional<AppState> state_;
  std::optional<Router> router_;
};


using Connectors = ::testing::Types<AsanaAccounts, DocusignAccounts>;

}  // namespace tarvik::desktop::connectors::work::link_testing
