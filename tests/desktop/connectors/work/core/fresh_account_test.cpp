// A stored account handed out with a fresh token: the refresh, its write
// back under the store lock, and the races around it, against the TLS peer of
// provider_peer.h and the real vault.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "desktop/connectors/work/core/provider_calls.h"
#include "desktop/connectors/work/core/provider_peer.h"
#include "desktop/connectors/work/core/token_refresh.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tarvik::desktop::connectors::work {
namespace {

using namespace std::chrono_literals;
using peer_testing::never;
using test_support::PeerRequest;
using test_support::Reply;
using test_support::reply_json;

// A fixed date and not one worked out from the clock. The tests need no more than a moment that
// has passed, which makes a token due.
const std::string an_hour_ago = "2020-01-01T00:00:00+00:00";

// Where each provider's refresh goes, and the text it names itself with.
template <class Traits>
struct Row;
// The general template is declared but not defined, so adding a provider to the typed suite
// without a specialisation stops at compile time.
template <>
struct Row<AsanaAccounts> {
  static constexpr std::string_view token_path = "/-/oauth_token";
  static constexpr std::string_view identity = "asana:7";
  static constexpr std::string_view client_id = "asana-id";
  static constexpr std::string_view id_key = "ASANA_OAUTH_CLIENT_ID";
  static constexpr std::string_view secret_key = "ASANA_OAUTH_CLIENT_SECRET";
  static constexpr std::string_view accounts_file = "asana_accounts.json";
  // Takes the provider's general text, because with both Asana client values gone nothing is left
  // that would count as half-configured. DocuSign differs on this point.
  static std::string unconfigured() { return ProviderApi<AsanaAccounts>::missing_client_config_text(); }
};
template <>
struct Row<DocusignAccounts> {
  static constexpr std::string_view token_path = "/account/oauth/token";
  static constexpr std::string_view identity = "docusign:7";
  static constexpr std::string_view client_id = "docusign-id";
  static constexpr std::string_view id_key = "DOCUSIGN_OAUTH_CLIENT_ID";
  static constexpr std::string_view secret_key = "DOCUSIGN_OAUTH_CLIENT_SECRET";
  static constexpr std::string_view accounts_file = "docusign_accounts.json";
  // The vault's built-in account server still counts as set.
  static std::string unconfigured() {
    return "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is set";
  }
};

// The tests below run once for each provider. Their bodies reach the fixture through this->, since
// its type depends on the template parameter and plain names would not be found there.
template <class Traits>
class FreshAccount : public peer_testing::ProviderCalls {
 protected:
  using Record = AccountRecord<Traits>;

  void SetUp() override {
    ProviderCalls::SetUp();
    configure_clients();
  }

  // Stores a map holding just this one account and returns the record, so a test can compare what
  // comes back with what went in. Calling it again makes the token due, or not due, for the next
  // step.
  Record store_one(std::optional<std::string> expiry) {
    Record record = this->template account<Traits>("7", std::move(expiry));
    this->template store_accounts<Traits>({{record.identity, record}});
    return record;
  }
  void answer_refresh(Reply reply) { peer_.on("POST", std::string(Row<Traits>::token_path), std::move(reply)); }
  void answer_refresh(test_support::HttpPeer::Handler handler) {
    peer_.on("POST", std::string(Row<Traits>::token_path), std::move(handler));
  }
  AccountResult<Record> fresh() const { return fresh_account_record<Traits>(Row<Traits>::identity, never); }
  // Counts by path over the requests the peer has received so far, so the number grows through a
  // test and is not reset between its steps.
  std::size_t token_requests() const {
    std::size_t count = 0;
    for (const PeerRequest& request : sent()) count += request.path == Row<Traits>::token_path;
    return count;
  }
};

using Providers = ::testing::Types<AsanaAccounts, DocusignAccounts>;
TYPED_TEST_SUITE(FreshAccount, Providers);

TYPED_TEST(FreshAccount, ATokenNotDueIsHandedOutAsStored) {
  // A token without an expiry and one that expires in the far future both count as not due.
  for (std::optional<std::string> expiry :
       {std::optional<std::string>(), std::optional<std::string>("9999-01-01T00:00:00Z")}) {
    const auto record = this->store_one(expiry);
    auto fresh = this->fresh();
    ASSERT_TRUE(fresh) << fresh.error().message;
    // Comparing the serialised maps covers the stored fields in one step, with no list of members
    // to keep up to date.
    EXPECT_EQ(serialize_accounts<TypeParam>({{record.identity, *fresh}}),
              serialize_accounts<TypeParam>({{record.identity, record}}));
  }
  EXPECT_TRUE(this->sent().empty());
}

TYPED_TEST(FreshAccount, ADueTokenIsRefreshedAndTheRotatedTokensWrittenBack) {
  const auto before = this->store_one(an_hour_ago);
  // The answer is untidy on purpose: the token has spaces around it, and the scopes are out of
  // alphabetical order.
  this->answer_refresh(reply_json(
      200,
      R"({"access_token":" new-access ","refresh_token":"rotated","expires_in":3600,"scope":"signature extended"})"));
  // Taken before the call, so the new expiry is at least this plus 3600 seconds, however long the
  // exchange takes.
  const Timestamp start = now_utc();
  auto fresh = this->fresh();
  ASSERT_TRUE(fresh) << fresh.error().message;

  const auto requests = this->sent();
  ASSERT_EQ(requests.size(), 1u);
  // The leading "&" makes sure the whole parameter name is matched and not the end of a longer
  // one.
  EXPECT_NE(requests[0].body.find("&refresh_token=refresh-7"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[0].body.find("client_id=" + std::string(Row<TypeParam>::client_id)), std::string::npos);

  const auto stored = this->template stored<TypeParam>();
  ASSERT_EQ(stored.size(), 1u);
  const auto& written = stored.at(std::string(Row<TypeParam>::identity));
  // Normalised on the way in, and handed out as written.
  EXPECT_EQ(written.access_token, "new-access");
  EXPECT_EQ(serialize_accounts<TypeParam>(stored), serialize_accounts<TypeParam>({{written.identity, *fresh}}));
  EXPECT_EQ(written.refresh_token, "rotated");
  // The refresh is not a new connection, so this time has to survive, while updated_at moves on.
  EXPECT_EQ(written.connected_at, before.connected_at);
  EXPECT_GE(*parse_rfc3339(written.access_token_expires_at.value_or("")), start + 3600s);
  EXPECT_FALSE(access_token_needs_refresh(written));
  EXPECT_NE(written.updated_at, before.updated_at);
  // Where the provider's refresh reports scopes, "signature extended" replaces the old ones and is
  // stored sorted. Otherwise the scopes granted earlier must be left as they were.
  const std::vector<std::string> scopes = ProviderApi<TypeParam>::refresh_carries_scope
                                              ? std::vector<std::string>{"extended", "signature"}
                                              : before.granted_scopes;
  EXPECT_EQ(written.granted_scopes, scopes);
}

TYPED_TEST(FreshAccount, AnAccountThatIsNotStored) {
  const std::string name(provider_display<TypeParam>());
  auto none = this->fresh();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, fmt::format("{} account '{}' is not connected", name, Row<TypeParam>::identity));
  this->store_one(an_hour_ago);
  // The store now holds an account whose token is due, but a different one is asked for. The
  // lookup has to fail without refreshing the account that is there.
  auto other = fresh_account_record<TypeParam>("other:1", never);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, name + " account 'other:1' is not connected");
  EXPECT_TRUE(this->sent().empty());
}

TYPED_TEST(FreshAccount, ClientSettingsAreReadOnlyForADueToken) {
  using R = Row<TypeParam>;
  // Breaks the client settings first, then shows that a token without an expiry is still handed
  // out.
  ASSERT_TRUE(this->store().remove_secret_value(R::secret_key));
  this->store_one(std::nullopt);
  EXPECT_TRUE(this->fresh());

  // The same broken settings matter as soon as the token is due, because the refresh needs them.
  this->store_one(an_hour_ago);
  auto partial = this->fresh();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, fmt::format("{} is missing while {} is set", R::secret_key, R::id_key));
  // Reconnecting would not repair missing settings, so this error must not carry the access
  // requirement that asks the user to do so.
  EXPECT_FALSE(partial.error().access);

  ASSERT_TRUE(this->store().remove_secret_value(R::id_key));
  // With the stored URL gone as well, the DocuSign text expected below rests on the built-in
  // account server alone.
  if constexpr (ProviderApi<TypeParam>::access == ConnectorAccessProvider::docusign) {
    ASSERT_TRUE(this->store().remove_secret_value("DOCUSIGN_OAUTH_BASE_URL"));
  }
  auto missing = this->fresh();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R::unconfigured());
  EXPECT_TRUE(this->sent().empty());
}

TYPED_TEST(FreshAccount, ARefusedRefreshAsksForAReconnectAndChangesNothing) {
  this->store_one(an_hour_ago);
  const std::string before = this->read(Row<TypeParam>::accounts_file);
  // One body serves both providers by carrying both error forms, the "errors" list and the plain
  // "error" field.
  this->answer_refresh(reply_json(400, R"({"errors":[{"message":"invalid_grant"}],"error":"invalid_grant"})"));
  auto refused = this->fresh();
  ASSERT_FALSE(refused);
  const std::string name(provider_display<TypeParam>());
  EXPECT_EQ(refused.error().message,
            fmt::format("{0} needs to reconnect. Open Connections and reconnect {0}. Original error: {0} token refresh "
                        "failed: invalid_grant",
                        name));
  ASSERT_TRUE(refused.error().access);
  EXPECT_EQ(refused.error().access->requirement.state, ConnectorAccessState::needs_reauth);
  EXPECT_EQ(refused.error().access->requirement.provider, ProviderApi<TypeParam>::access);
  // The due token and its refresh token must still be stored as before, so a refusal costs nothing
  // that a later attempt could use.
  EXPECT_EQ(this->read(Row<TypeParam>::accounts_file), before);

  // The status is 200, but 3600.5 is not a whole number of seconds, so the answer cannot be used.
  // The message gives the size of the body, 40 bytes, and not its content, which would include a
  // token.
  this->answer_refresh(reply_json(200, R"({"access_token":"a","expires_in":3600.5})"));
  auto unreadable = this->fresh();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.ends_with(
      fmt::format("Original error: failed to parse {} refresh response (HTTP 200 OK, 40 bytes)", name)));
  EXPECT_TRUE(unreadable.error().access);
}

TYPED_TEST(FreshAccount, ASecondCallerWaitsForTheRefreshInFlightAndSharesItsOutcome) {
  this->store_one(an_hour_ago);
  const std::string identity(Row<TypeParam>::identity);
  std::atomic<int> arrived = 0;
  this->answer_refresh([&](const PeerRequest&) {
    // A second request would get a refusal. If the two callers did not share one refresh, one of
    // their results would fail below.
    const int nth = ++arrived;
    // Held until the other caller waits for this refresh.
    EXPECT_TRUE(test_support::eventually([&] { return callers_waiting_for_refresh<TypeParam>(identity) == 1; }));
    if (nth == 1) return reply_json(200, R"({"access_token":"first","refresh_token":"rotated-first","expires_in":3600})");
    return reply_json(400, R"({"error":"invalid_grant"})");
  });
  auto one = std::async(std::launch::async, [&] { return this->fresh(); });
  auto two = std::async(std::launch::async, [&] { return this->fresh(); });
  auto first_result = one.get();
  auto second_result = two.get();
  ASSERT_TRUE(first_result) << first_result.error().message;
  ASSERT_TRUE(second_result) << second_result.error().message;
  EXPECT_EQ(this->token_requests(), 1u);
  EXPECT_EQ(first_result->access_token, "first");
  EXPECT_EQ(second_result->access_token, "first");
  const auto stored = this->template stored<TypeParam>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->second.refresh_token, "rotated-first");
  EXPECT_EQ(callers_waiting_for_refresh<TypeParam>(identity), 0u);

  // A refused refresh is shared the same way, and the next caller tries again.
  this->store_one(an_hour_ago);
  // The next request then becomes number 2 and gets the refusal. The account was stored again just
  // before, because the first round left it with a fresh token.
  arrived = 1;
  auto three = std::async(std::launch::async, [&] { return this->fresh(); });
  auto four = std::async(std::launch::async, [&] { return this->fresh(); });
  for (auto* call : {&three, &four}) {
    auto refused = call->get();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().access);
  }
  // One request from the first round and one from this one, so the two refused callers shared a
  // single exchange as well.
  EXPECT_EQ(this->token_requests(), 2u);
}

TYPED_TEST(FreshAccount, ADisconnectDuringTheExchangeIsNotUndone) {
  this->store_one(an_hour_ago);
  std::atomic<bool> lock_was_free = false;
  // The result is a temporary, so the probe gives the lock back at the end of the statement and
  // the disconnect below can take it. The wait is limited to two seconds so that a held lock shows
  // up as a false flag.
  this->answer_refresh([&](const PeerRequest&) {
    // The store lock is free while the refresh is out: a disconnect runs.
    lock_was_free = account_store_lock<TypeParam>().acquire_for(2s).has_value();
    auto store = LockedAccountStore<TypeParam>::acquire(never);
    if (store) {
      auto accounts = store->load();
      if (accounts) {
        accounts->erase(std::string(Row<TypeParam>::identity));
        (void)store->store(*accounts);
      }
    }
    return reply_json(200, R"({"access_token":"late","expires_in":3600})");
  });
  auto result = this->fresh();
  EXPECT_TRUE(lock_was_free);
  // The provider granted a new token, yet the call fails: the account has to be looked up again
  // before the write, and by then it is gone. Writing back the record read earlier would bring the
  // account to life again.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            fmt::format("{} account '{}' is not connected", provider_display<TypeParam>(), Row<TypeParam>::identity));
  EXPECT_TRUE(this->template stored<TypeParam>().empty());
}

TYPED_TEST(FreshAccount, NoTokenOrSecretReachesTheLog) {
  // Opened at the most detailed level and before the first call, so that lines normally hidden are
  // searched too.
  const test_support::LogCapture log("trace");
  this->store_one(an_hour_ago);
  // Leaves out expires_in, and the refresh must still succeed without it.
  this->answer_refresh(reply_json(200, R"({"access_token":"new-access-token","refresh_token":"new-refresh-token"})"));
  ASSERT_TRUE(this->fresh());
  // Refusals are provoked next because error paths tend to log more. These direct calls carry the
  // new token and run for both providers, whichever one the fixture is for.
  this->peer_.on("GET", "/api/1.0/users/me", reply_json(401, R"({"errors":[{"message":"no"}]})"));
  EXPECT_FALSE(asana_api_json_with_token(platform::HttpMethod::get, "/users/me", std::nullopt, std::nullopt,
                                         "new-access-token", never));
  this->peer_.on("GET", "/account/oauth/userinfo", reply_json(401, "{}"));
  EXPECT_FALSE(docusign_userinfo(this->docusign_base(), "new-access-token", never));
  // Covers the tokens from before and after the refresh and the tail of the client secret.
  log.expect_none_of({"new-access-token", "new-refresh-token", "stale-access-7", "refresh-7", "secret/1"});
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
