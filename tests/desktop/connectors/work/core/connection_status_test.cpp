// The Connections screen's status of both connectors: rows and their order,
// the primaries, the configuration flags, and every stored account checked
// against the TLS peer of provider_peer.h, at most five at a time.

#include "desktop/connectors/work/core/connection_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "desktop/connectors/work/core/provider_calls.h"
#include "desktop/connectors/work/core/provider_peer.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tarvik::desktop::connectors::work {
namespace {

using namespace std::chrono_literals;
using peer_testing::never;
using peer_testing::ProviderCalls;
using test_support::PeerRequest;
using test_support::Reply;
using test_support::reply_json;

// The user id a request's bearer token names ("stale-access-{id}").
std::string user_of(const PeerRequest& request) {
  // A request without the header, or with a token of another form, gives an empty string. For
  // example "Bearer stale-access-2" gives "2" and "Bearer unknown" gives "".
  const std::string bearer = request.header("authorization").value_or("");
  const std::string prefix = "Bearer stale-access-";
  return bearer.starts_with(prefix) ? bearer.substr(prefix.size()) : "";
}

// Builds a record whose access token carries its own user id, so the peer can answer for that user
// without a lookup table. The first character of the id also becomes the day of updated_at, "2"
// giving 2026-01-02, so ids here should start with a digit from 1 to 9. No expiry is set, which
// means the token is not due until a test says so.
template <class Traits>
AccountRecord<Traits> named(std::string_view id, std::string_view user_name,
                            std::vector<typename Traits::SubRecord> entries = {}) {
  AccountRecord<Traits> record;
  record.user_id = std::string(id);
  record.user_name = std::string(user_name);
  record.access_token = "stale-access-" + std::string(id);
  record.refresh_token = "refresh-1";
  record.connected_at = "2026-01-01T00:00:00+00:00";
  record.updated_at = "2026-01-0" + std::string(id.substr(0, 1)) + "T00:00:00+00:00";
  record.relay_session_id = "session";
  record.entries = std::move(entries);
  // The identity is not assigned above. Normalising derives it, for example "asana:1", and map_of
  // depends on it for its keys.
  return record.normalized();
}

template <class Traits>
AccountMap<Traits> map_of(std::initializer_list<AccountRecord<Traits>> records) {
  AccountMap<Traits> accounts;
  for (const auto& record : records) accounts.emplace(record.identity, record);
  return accounts;
}

// Reduces the rows to their user names, so that an order can be compared as a plain list.
template <class Traits>
std::vector<std::string> order_of(const std::vector<ConnectionAccountStatus<Traits>>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.user_name);
  return names;
}

// Account 3 is the primary and leads. The others follow by byte value, where capitals come before
// small letters: "A", "B", "b", "b". Accounts 1 and 4 share the name "b" and must keep the order
// they had before sorting, so asana:1 stands ahead of asana:4.
TEST(StatusRows, ThePrimaryFirstThenUserNamesBytewiseAndStable) {
  const auto accounts = map_of<AsanaAccounts>({named<AsanaAccounts>("1", "b"), named<AsanaAccounts>("2", "A"),
                                               named<AsanaAccounts>("3", "a"), named<AsanaAccounts>("4", "b"),
                                               named<AsanaAccounts>("5", "B")});
  // The arguments after the map are the primary account, the identities that failed their check,
  // and the primary entry. The rows still have to be sorted afterwards, as account_rows does not
  // promise the display order.
  auto rows = account_rows<AsanaAccounts>(accounts, "asana:3", {}, std::nullopt);
  sort_rows<AsanaAccounts>(rows);
  EXPECT_EQ(order_of(rows), (std::vector<std::string>{"a", "A", "B", "b", "b"}));
  EXPECT_EQ(rows[3].identity, "asana:1");
  EXPECT_EQ(rows[4].identity, "asana:4");
  EXPECT_TRUE(rows[0].is_primary);
  EXPECT_FALSE(rows[1].is_primary);
}

TEST(StatusRows, AsanaRowsAsWritten) {
  const auto accounts = map_of<AsanaAccounts>(
      {named<AsanaAccounts>("1", "Ada", {{"w2", "Ops", "workspace"}, {"w1", "Eng", std::nullopt}}),
       named<AsanaAccounts>("2", "Bob")});
  // Naming asana:2 as failed is what turns its state to needs_reauth. With no primary account
  // given, neither row is marked primary, while workspace w2 is marked on its own account.
  auto rows = account_rows<AsanaAccounts>(accounts, std::nullopt, {"asana:2"}, "w2");
  // Pins the exact JSON, including key order. The workspaces were given as w2, w1 and come out as
  // w1, w2, and an account without any still writes an empty list.
  EXPECT_EQ(json::to_string(rows),
            R"([{"identity":"asana:1","userGid":"1","userName":"Ada","isPrimary":false,"state":"connected",)"
            R"("updatedAt":"2026-01-01T00:00:00+00:00","workspaces":[{"gid":"w1","name":"Eng","isPrimary":false},)"
            R"({"gid":"w2","name":"Ops","isPrimary":true}]},)"
            R"({"identity":"asana:2","userGid":"2","userName":"Bob","isPrimary":false,"state":"needs_reauth",)"
            R"("updatedAt":"2026-01-02T00:00:00+00:00","workspaces":[]}])");
}

TEST(StatusRows, DocusignRowsAsWritten) {
  auto record = named<DocusignAccounts>(
      "1", "Grace", {{"a2", "Side", "https://na.example.net", false}, {"a1", "Main", "https://eu.example.net", true}});
  record.email = "g@example.com";
  // The default flag and the primary flag are independent. Entry a1 is the provider's default, but
  // without a chosen primary entry it is still written with isPrimary false.
  auto rows = account_rows<DocusignAccounts>(map_of<DocusignAccounts>({record}), "docusign:1", {}, std::nullopt);
  EXPECT_EQ(
      json::to_string(rows),
      R"([{"identity":"docusign:1","userSub":"1","userName":"Grace","email":"g@example.com","isPrimary":true,)"
      R"("state":"connected","updatedAt":"2026-01-01T00:00:00+00:00","esignAccounts":[)"
      R"({"accountId":"a1","accountName":"Main","baseUri":"https://eu.example.net","isDefault":true,"isPrimary":false},)"
      R"({"accountId":"a2","accountName":"Side","baseUri":"https://na.example.net","isDefault":false,"isPrimary":false}]}])");
}

TEST(StatusPrimaries, AsanaWorkspace) {
  const auto accounts = map_of<AsanaAccounts>({named<AsanaAccounts>("1", "Ada", {{"w1", "Eng", std::nullopt}}),
                                               named<AsanaAccounts>("2", "Bob", {{"w9", "Shared", std::nullopt}})});
  const auto* first = &accounts.at("asana:1");
  using Row = StatusRow<AsanaAccounts>;
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Workspace w9 belongs to Bob although Ada is the primary account, so the name is looked up
  // across the accounts and not just in the first one.
  EXPECT_EQ(Row::primary_entry(accounts, first, "w9"), (Pair{"w9", "Shared"}));
  // An id that no account has is kept as stored, and the name falls back to the primary account's
  // first workspace. The pair then mixes "gone" with "Eng".
  EXPECT_EQ(Row::primary_entry(accounts, first, "gone"), (Pair{"gone", "Eng"}));
  EXPECT_EQ(Row::primary_entry(accounts, first, std::nullopt), (Pair{std::nullopt, "Eng"}));
  // With no account to fall back on, the stored id still comes through, but without a name.
  EXPECT_EQ(Row::primary_entry({}, nullptr, "gone"), (Pair{"gone", std::nullopt}));
}

TEST(StatusPrimaries, DocusignEsignAccount) {
  const auto accounts = map_of<DocusignAccounts>(
      {named<DocusignAccounts>("1", "Ada", {{"a1", "Main", "https://x", false}, {"a2", "Default", "https://x", true}}),
       named<DocusignAccounts>("2", "Bob", {{"a9", "Other", "https://x", false}})});
  const auto* first = &accounts.at("docusign:1");
  using Row = StatusRow<DocusignAccounts>;
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(Row::primary_entry(accounts, first, "a9"), (Pair{"a9", "Other"}));
  // Differs from Asana: an unknown id is not kept but replaced, together with the name, by the
  // primary account's default entry. That is a2 here, although a1 is listed first.
  EXPECT_EQ(Row::primary_entry(accounts, first, "gone"), (Pair{"a2", "Default"}));
  EXPECT_EQ(Row::primary_entry(accounts, first, std::nullopt), (Pair{"a2", "Default"}));
  // Without a primary account there is no default entry to take, so both halves stay empty.
  EXPECT_EQ(Row::primary_entry(accounts, nullptr, std::nullopt), Pair{});
}

class ConnectionStatus : public ProviderCalls {
 protected:
  void SetUp() override {
    ProviderCalls::SetUp();
    configure_clients();
    // Each user is itself as long as its token is the stored one.
    peer_.on("GET", "/api/1.0/users/me", [](const PeerRequest& request) {
      // The spaces around the gid are deliberate. The check has to trim them before comparing, or
      // each account using this answer would fail it.
      return reply_json(200, R"({"data":{"gid":" )" + user_of(request) + R"( ","name":"x"}})");
    });
    peer_.on("GET", "/account/oauth/userinfo",
             [](const PeerRequest& request) { return reply_json(200, R"({"sub":")" + user_of(request) + R"("})"); });
  }

  // Two status calls at once while the one account's token is due: one
  // refresh is sent, with the stored refresh token, and both calls show the
  // account connected with the rotated tokens stored.
  template <class Traits>
  void expect_one_refresh_for_two_status_calls(const std::string& token_path) {
    // An expiry in the past makes the token due. The refresh token is the fixed "refresh-1" that
    // named() gives to any id, which the handler looks for in the request body.
    auto due = named<Traits>("2", "A");
    due.access_token_expires_at = "2020-01-01T00:00:00+00:00";
    store_accounts(map_of<Traits>({due}));
    std::atomic<int> refreshes = 0;
    // Holding the reply forces the two calls to overlap. Otherwise one call could finish before
    // the other began, the later one would find a fresh token, and a count of one would prove
    // nothing about sharing.
    peer_.on("POST", token_path, [&](const PeerRequest& request) {
      ++refreshes;
      EXPECT_NE(request.body.find("refresh_token=refresh-1"), std::string::npos);
      // Held until the other call waits for this refresh.
      EXPECT_TRUE(test_support::eventually([&] { return callers_waiting_for_refresh<Traits>(due.identity) == 1; }));
      // The new access token keeps the "stale-access-" form with the id 2, because the account
      // check that follows uses it and user_of must still read the right user from it.
      return reply_json(200, R"({"access_token":"stale-access-2","refresh_token":"rotated","expires_in":3600})");
    });
    // The async policy is needed. A deferred call would not start until get(), and the first one
    // would then wait in the handler for a partner that never arrives.
    auto one = std::async(std::launch::async, [] { return connections_status<Traits>(never); });
    auto two = std::async(std::launch::async, [] { return connections_status<Traits>(never); });
    // A failed ASSERT leaves the method early. The futures from std::async still wait for their
    // calls on destruction, and they are destroyed before the locals declared above them.
    for (auto* call : {&one, &two}) {
      auto status = call->get();
      ASSERT_TRUE(status) << status.error().message;
      ASSERT_EQ(status->accounts.size(), 1u);
      EXPECT_EQ(status->accounts[0].state, ConnectionTileState::connected) << json::to_string(*status);
    }
    EXPECT_EQ(refreshes, 1);
    // The count of waiting callers must drop back to zero, or a later test step relying on it
    // would see a caller that has already gone.
    EXPECT_EQ(callers_waiting_for_refresh<Traits>(due.identity), 0u);
    EXPECT_EQ(stored<Traits>().at(due.identity).refresh_token, "rotated");
  }
};

TEST_F(ConnectionStatus, TwoAsanaStatusCallsShareOneRefresh) {
  expect_one_refresh_for_two_status_calls<AsanaAccounts>("/-/oauth_token");
}

TEST_F(ConnectionStatus, TwoDocusignStatusCallsShareOneRefresh) {
  expect_one_refresh_for_two_status_calls<DocusignAccounts>("/account/oauth/token");
}

TEST_F(ConnectionStatus, NothingStored) {
  // An empty store is a normal result and not an error. Members without a value, such as the
  // primary id and the configuration error, are left out of the JSON altogether.
  auto status = connections_status<AsanaAccounts>(never);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(json::to_string(*status), R"({"relayConfigured":false,"clientConfigured":true,"tileState":"disconnected",)"
                                      R"("connectedAccountCount":0,"accounts":[]})");
  // A primary id that is stored while no account exists must not show up in the result.
  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_PRIMARY_ACCOUNT_ID", "docusign:9"));
  auto docusign = connections_status<DocusignAccounts>(never);
  ASSERT_TRUE(docusign);
  EXPECT_EQ(json::to_string(*docusign),
            R"({"relayConfigured":false,"clientConfigured":true,"tileState":"disconnected",)"
            R"("connectedAccountCount":0,"accounts":[]})");
  // Without accounts there is nothing to check, so the peer must not have been contacted.
  EXPECT_TRUE(sent().empty());
  // Nothing is written.
  EXPECT_FALSE(std::filesystem::exists(secrets_dir() / "asana_accounts.json"));
}

TEST_F(ConnectionStatus, ConfigurationErrorsJoinRelayFirst) {
  // Leaves the client id in place, which makes the client half-configured. Removing both would be
  // a different case with a different text.
  ASSERT_TRUE(store().remove_secret_value("ASANA_OAUTH_CLIENT_SECRET"));
  auto client_only = connections_status<AsanaAccounts>(never);
  ASSERT_TRUE(client_only);
  EXPECT_FALSE(client_only->client_configured);
  EXPECT_EQ(client_only->configuration_error,
            "ASANA_OAUTH_CLIENT_SECRET is missing while ASANA_OAUTH_CLIENT_ID is set");

  // The plain http scheme makes the relay settings invalid while the client settings are still
  // incomplete, so both messages are due at the same time. They are joined by one space, the
  // relay's first.
  ASSERT_TRUE(store().set_secret_value("ASANA_AUTH_RELAY_BASE_URL", "http://relay.example.com"));
  ASSERT_TRUE(store().set_secret_value("ASANA_AUTH_RELAY_ADMIN_TOKEN", "admin"));
  auto both = connections_status<AsanaAccounts>(never);
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->relay_configured);
  EXPECT_EQ(both->configuration_error,
            "ASANA_AUTH_RELAY_BASE_URL must use https ASANA_OAUTH_CLIENT_SECRET is missing while "
            "ASANA_OAUTH_CLIENT_ID is set");

  // Repairing both settings in the same store must clear the error on the next call, so the
  // settings are read again each time and not remembered.
  ASSERT_TRUE(store().set_secret_value("ASANA_AUTH_RELAY_BASE_URL", "https://relay.example.com"));
  ASSERT_TRUE(store().set_secret_value("ASANA_OAUTH_CLIENT_SECRET", "s"));
  auto fine = connections_status<AsanaAccounts>(never);
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->relay_configured);
  EXPECT_TRUE(fine->client_configured);
  EXPECT_FALSE(fine->configuration_error);

  // With the vault's own account server and no client, DocuSign's fifth rule.
  ASSERT_TRUE(store().remove_secret_value("DOCUSIGN_OAUTH_CLIENT_ID"));
  ASSERT_TRUE(store().remove_secret_value("DOCUSIGN_OAUTH_CLIENT_SECRET"));
  ASSERT_TRUE(store().remove_secret_value("DOCUSIGN_OAUTH_BASE_URL"));
  auto docusign = connections_status<DocusignAccounts>(never);
  ASSERT_TRUE(docusign);
  EXPECT_FALSE(docusign->client_configured);
  EXPECT_EQ(
      docusign->configuration_error,
      "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is set");
}

TEST_F(ConnectionStatus, AsanaAccountsCheckedAndTheFailingOnesMarked) {
  // Three accounts meet three fates: account 1 passes, account 2 needs a refresh that will be
  // refused, and account 3 holds a token belonging to somebody else.
  auto revoked = named<AsanaAccounts>("2", "A", {{"w2", "Two", std::nullopt}});
  revoked.access_token_expires_at = "2020-01-01T00:00:00+00:00";
  auto impostor = named<AsanaAccounts>("3", "b");
  // The peer reads user 99 from this token, while the record is for user 3. The request itself
  // succeeds, so the mismatch can be caught just by comparing the ids.
  impostor.access_token = "stale-access-99";
  store_accounts(
      map_of<AsanaAccounts>({named<AsanaAccounts>("1", "a", {{"w1", "One", std::nullopt}}), revoked, impostor}));
  // Names an account that is not stored, so the primary has to fall back. The expected result
  // picks asana:1.
  ASSERT_TRUE(store().set_secret_value("ASANA_PRIMARY_ACCOUNT_ID", "asana:gone"));
  ASSERT_TRUE(store().set_secret_value("ASANA_PRIMARY_WORKSPACE_ID", "w2"));
  peer_.on("POST", "/-/oauth_token", reply_json(400, R"({"errors":[{"message":"invalid_grant"}]})"));
  // Must exist before the status call, since the log lines checked below are written during it.
  const test_support::LogCapture log("warn");

  auto status = connections_status<AsanaAccounts>(never);
  ASSERT_TRUE(status) << status.error().message;
  // One failing account is enough to turn the whole tile to needs_reauth, though asana:1 is
  // connected. The count of 3 includes the failing accounts. Workspace w2 is reported as primary
  // even though it belongs to asana:2 and the primary account is asana:1.
  EXPECT_EQ(
      json::to_string(*status),
      R"({"relayConfigured":false,"clientConfigured":true,"tileState":"needs_reauth",)"
      R"("primaryAccountId":"asana:1","primaryUserName":"a","primaryWorkspaceId":"w2","primaryWorkspaceName":"Two",)"
      R"("connectedAccountCount":3,"accounts":[)"
      R"({"identity":"asana:1","userGid":"1","userName":"a","isPrimary":true,"state":"connected",)"
      R"("updatedAt":"2026-01-01T00:00:00+00:00","workspaces":[{"gid":"w1","name":"One","isPrimary":false}]},)"
      R"({"identity":"asana:2","userGid":"2","userName":"A","isPrimary":false,"state":"needs_reauth",)"
      R"("updatedAt":"2026-01-02T00:00:00+00:00","workspaces":[{"gid":"w2","name":"Two","isPrimary":true}]},)"
      R"({"identity":"asana:3","userGid":"3","userName":"b","isPrimary":false,"state":"needs_reauth",)"
      R"("updatedAt":"2026-01-03T00:00:00+00:00","workspaces":[]}]})");
  const auto failures = log.with("Asana account validation failed");
  // One line for each failing account, and the two checks after it make sure each line carries its
  // own cause.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(log.with("Asana token refresh failed: invalid_grant").size(), 1u);
  EXPECT_EQ(log.with("Asana users/me returned gid 99 but record expects 3").size(), 1u);
  log.expect_none_of({"stale-access-", "asana-secret"});
}

// A provider that repeats what the refresh sent, in words no pattern knows,
// gets none of it into the log.
TEST_F(ConnectionStatus, ARefusalRepeatingTheRefreshReachesTheLogMasked) {
  auto due = named<AsanaAccounts>("2", "A");
  due.access_token_expires_at = "2020-01-01T00:00:00+00:00";
  due.refresh_token = "rt-7f3k";
  store_accounts(map_of<AsanaAccounts>({due}));
  peer_.on("POST", "/-/oauth_token",
           reply_json(400, R"({"errors":[{"message":"rt-7f3k from asana-secret/1 refused"}]})"));
  // A refused refresh leaves the stored token due, so the second round sends a refresh again and
  // logs afresh. The levels differ because a more detailed one could write the same text by
  // another route.
  for (const std::string_view level : {"", "debug"}) {
    const test_support::LogCapture log(level);
    ASSERT_TRUE(connections_status<AsanaAccounts>(never));
    const auto failures = log.with("Asana account validation failed");
    ASSERT_EQ(failures.size(), 1u) << level;
    // Both secrets in the provider's sentence are replaced one by one and the rest stays readable,
    // so "rt-7f3k from asana-secret/1 refused" becomes "*** from *** refused".
    EXPECT_THAT(failures[0], ::testing::HasSubstr("Asana token refresh failed: *** from *** refused"));
    log.expect_none_of({"rt-7f3k", "asana-secret", "stale-access-"});
  }
}

TEST_F(ConnectionStatus, DocusignPrimaryEsignAccountAndChecks) {
  auto grace = named<DocusignAccounts>(
      "1", "Grace",
      {{"a1", "Main", "https://eu.example.net", false}, {"a2", "Default", "https://eu.example.net", true}});
  grace.email = "g@example.com";
  auto lost = named<DocusignAccounts>("2", "Lost");
  // Lacks the prefix user_of looks for, so the handler below sees no user and answers 401.
  lost.access_token = "unknown";
  store_accounts(map_of<DocusignAccounts>({grace, lost}));
  // Takes the place of the answer from SetUp, which would reply 200 with an empty sub for this
  // token and so test a mismatch instead of a refusal.
  peer_.on("GET", "/account/oauth/userinfo", [](const PeerRequest& request) {
    const std::string user = user_of(request);
    return user.empty() ? reply_json(401, R"({"error":"invalid_token"})")
                        : reply_json(200, R"({"sub":")" + user + R"("})");
  });

  auto status = connections_status<DocusignAccounts>(never);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->tile_state, ConnectionTileState::needs_reauth);
  // No primary account is stored, so the first account stands in for it.
  EXPECT_EQ(status->primary_account_id, "docusign:1");
  EXPECT_EQ(status->primary_user_email, "g@example.com");
  EXPECT_EQ(status->primary_entry_id, "a2");
  EXPECT_EQ(status->primary_entry_name, "Default");
  ASSERT_EQ(status->accounts.size(), 2u);
  EXPECT_EQ(status->accounts[0].state, ConnectionTileState::connected);
  EXPECT_EQ(status->accounts[1].state, ConnectionTileState::needs_reauth);
  // The default entry a2 is reported as the primary above, yet its row is not flagged. The flag in
  // a row follows the stored choice alone, which is still absent.
  for (const auto& entry : status->accounts[0].entries) EXPECT_FALSE(entry.is_primary);

  ASSERT_TRUE(store().set_secret_value("DOCUSIGN_PRIMARY_ESIGN_ACCOUNT_ID", "a1"));
  auto chosen = connections_status<DocusignAccounts>(never);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->primary_entry_id, "a1");
  EXPECT_EQ(chosen->primary_entry_name, "Main");
  // Storing a1 changes both places: the summary now names it and its row is flagged.
  EXPECT_TRUE(chosen->accounts[0].entries[0].is_primary);
  // The primary entry is written under the provider's own key, so the name Asana uses must not
  // appear in DocuSign's JSON.
  EXPECT_EQ(json::to_string(*chosen).find("primaryWorkspace"), std::string::npos);
}

TEST_F(ConnectionStatus, ABadStoredMapFailsTheCall) {
  // The text is valid JSON, but the account is a number where a record belongs. The call has to
  // fail as a whole and not skip the entry, since an empty list would look as if nothing were
  // connected.
  write_encrypted("asana_accounts.json", R"({"asana:1": 5})");
  auto status = connections_status<AsanaAccounts>(never);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "ASANA_ACCOUNTS must be a JSON map of identity to account record");
}

TEST_F(ConnectionStatus, AtMostFiveChecksAtOnceAndEveryAccountListed) {
  AccountMap<AsanaAccounts> six;
  // Six accounts are one more than the limit, the smallest number that can show it being exceeded.
  for (const char* id : {"1", "2", "3", "4", "5", "6"})
    six.emplace(std::string("asana:") + id, named<AsanaAccounts>(id, id));
  store_accounts(six);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  peer_.on("GET", "/api/1.0/users/me", [&](const PeerRequest& request) {
    const int now = ++running;
    int seen = most.load();
    // Raises the recorded maximum without a lock. When another thread has changed it, the failed
    // exchange reloads seen and the condition is tested again: with now 3 and seen 2, a concurrent
    // 4 makes the exchange fail, seen becomes 4 and the loop ends.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Keeps requests open long enough to overlap. Answered at once, they might never coincide, and
    // the lower bound below would fail by chance.
    std::this_thread::sleep_for(300ms);
    // Counted down before the reply goes out. Otherwise the client could start its next check
    // while this one was still counted, and the maximum could reach six with the limit respected.
    --running;
    return reply_json(200, R"({"data":{"gid":")" + user_of(request) + R"("}})");
  });
  auto status = connections_status<AsanaAccounts>(never);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->tile_state, ConnectionTileState::connected);
  EXPECT_EQ(status->accounts.size(), 6u);
  EXPECT_LE(most.load(), 5);
  EXPECT_GE(most.load(), 2);  // in parallel, not one after the other
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
