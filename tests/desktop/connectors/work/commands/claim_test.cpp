// The claim step behind the poll, once per connector: the relay peer hands
// over the installation, a scripted provider answers the profile, the real
// vault keeps the map and the primary keys.

#include "desktop/connectors/work/commands/claim.h"

#include <gtest/gtest.h>

#include "desktop/connectors/work/commands/commands.h"
#include "desktop/connectors/work/core/client_settings.h"
#include "link_fixture.h"

namespace tarvik::desktop::connectors::work {
namespace {

using namespace link_testing;
using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::ScopedEnv;
using test_support::reply_json;
using test_support::reply_text;

template <class Traits>
class ClaimStep : public LinkFixture<Traits> {
 protected:
  using R = Row<Traits>;

  void SetUp() override {
    LinkFixture<Traits>::SetUp();
    this->env_.set(std::string(Traits::primary_account_key), std::nullopt)
        .set(std::string(Traits::primary_entry_key), std::nullopt);
    this->relay_.on("GET", session_path, reply_json(200, session_json(Traits::provider_name, "completed")));
    claim_reply(claim_json<Traits>("u-1", R::raw("u-1")));
    answer_ = ProviderProfile<Traits>{user(" u-1 "), R::entries()};
  }

  ClaimAndPersist claim_step() override {
    const ProfileReader<Traits> ask = [this](const AccountRecord<Traits>& record,
                                             const platform::CancellationToken&) -> Result<ProviderProfile<Traits>> {
      std::lock_guard lock(mutex_);
      asked_tokens_.push_back(record.access_token);
      // The store's lock is free while the provider is asked.
      lock_was_free_ = account_store_lock<Traits>().try_acquire().has_value();
      if (during_ask_) during_ask_();
      return answer_;
    };
    return [ask](const ClaimRequest& request) { return claim_and_persist_session<Traits>(request, ask); };
  }

  void claim_reply(std::string json) { this->relay_.on("POST", session_path + "/claim", reply_json(200, std::move(json))); }

  static json::Value user(std::string_view id) {
    auto value = json::parse(fmt::format(R"({{"{}":"{}","name":" Ann Answer ","email":" ann@answer.example "}})",
                                         R::user_id_member, id));
    EXPECT_TRUE(value);
    return std::move(*value);
  }

  std::vector<std::string> asked_tokens() {
    std::lock_guard lock(mutex_);
    return asked_tokens_;
  }
  std::string identity(std::string_view user_id) const { return std::string(Traits::identity_prefix) + std::string(user_id); }

  std::mutex mutex_;
  Result<ProviderProfile<Traits>> answer_ = make_error("not scripted");
  std::function<void()> during_ask_;
  std::vector<std::string> asked_tokens_;
  bool lock_was_free_ = false;
};

TYPED_TEST_SUITE(ClaimStep, Connectors);

TYPED_TEST(ClaimStep, StoresTheCheckedAccountAndFillsThePrimaries) {
  using R = Row<TypeParam>;
  const test_support::LogCapture logs;
  const CommandReply reply = this->poll();
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string identity = this->identity("u-1");
  EXPECT_EQ(reply.json, R"({"status":"completed","identity":")" + identity + R"(","userName":"Ann Answer"})");

  const auto requests = this->sent();
  ASSERT_EQ(requests.size(), 2u);
  const PeerRequest& claim = requests[1];
  EXPECT_EQ(claim.method, "POST");
  EXPECT_EQ(claim.target, session_path + "/claim");
  EXPECT_EQ(claim.header("authorization"), "Bearer admin-1");
  EXPECT_EQ(claim.header("content-length"), "0");
  EXPECT_EQ(claim.header("content-type"), std::nullopt);
  EXPECT_EQ(claim.body, "");
  EXPECT_EQ(this->asked_tokens(), std::vector<std::string>{"at-1"});
  EXPECT_TRUE(this->lock_was_free_);

  const auto accounts = this->stored();
  ASSERT_EQ(accounts.size(), 1u);
  const AccountRecord<TypeParam>& record = accounts.at(identity);
  EXPECT_EQ(record.user_id, "u-1");
  EXPECT_EQ(record.user_name, "Ann Answer");
  EXPECT_EQ(record.email, "ann@answer.example");
  EXPECT_EQ(record.access_token, "at-1");
  EXPECT_EQ(record.refresh_token, "rt-1");
  EXPECT_EQ(record.relay_session_id, session_id);
  AccountRecord<TypeParam> expected;
  expected.entries = R::entries();
  EXPECT_EQ(record.entries, expected.normalized().entries);
  ASSERT_TRUE(record.raw_installation);
  EXPECT_EQ(json::to_string(*record.raw_installation).find("at-1"), std::string::npos);
  EXPECT_EQ(load_primary_account_id<TypeParam>(), identity);
  EXPECT_EQ(load_primary_entry_id<TypeParam>(), std::string(R::preferred_entry));
  logs.expect_none_of({"at-1", "rt-1", "admin-1"});
}

TYPED_TEST(ClaimStep, RelayRefusalsStoreNothing) {
  using R = Row<TypeParam>;
  const std::string not_a_claim = R"({"session":{}})";
  struct Case {
    test_support::Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {reply_json(409, R"({"error":"already claimed"})"), fmt::format("{} auth relay claim failed: already claimed", R::word)},
      {reply_text(500, "<html>oops</html>"), fmt::format("{} auth relay claim failed: <html>oops</html>", R::word)},
      {reply_json(200, not_a_claim),
       fmt::format("failed to parse {} relay response (HTTP 200 OK, {} bytes)", R::word, not_a_claim.size())},
      // The record's own texts pass unchanged.
      {reply_json(200, claim_json<TypeParam>("u-1", R"("text")")),
       fmt::format("{} relay installation raw payload must be a JSON object", R::word)},
  };
  for (const Case& c : cases) {
    this->relay_.on("POST", session_path + "/claim", c.reply);
    EXPECT_EQ(this->poll().json, json_text(c.text));
  }
  EXPECT_TRUE(this->asked_tokens().empty());
  EXPECT_TRUE(this->stored().empty());
  EXPECT_EQ(load_primary_account_id<TypeParam>(), std::nullopt);
}

TYPED_TEST(ClaimStep, TheProvidersAnswer) {
  using R = Row<TypeParam>;
  struct Case {
    std::string name;
    Result<ProviderProfile<TypeParam>> answer;
    std::optional<std::string> error;  // none: stored with this user name
    std::string user_name;
    std::optional<std::string> email;
  };
  const auto user = [](std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return std::move(*value);
  };
  const Case cases[] = {
      {"the id with blanks", ProviderProfile<TypeParam>{this->user(" u-1 "), {}}, std::nullopt, "Ann Answer",
       "ann@answer.example"},
      {"no user at all", ProviderProfile<TypeParam>{json::Value(), {}}, std::nullopt, "Ann Claim", "ann@claim.example"},
      {"an id that is no text, blank name and e-mail",
       ProviderProfile<TypeParam>{user(fmt::format(R"({{"{}":7,"name":"  ","email":""}})", R::user_id_member)), {}},
       std::nullopt, "Ann Claim", "ann@claim.example"},
      {"another user", ProviderProfile<TypeParam>{this->user(" u-2 "), {}},
       fmt::format(fmt::runtime(R::mismatch), "u-2", "u-1"), "", std::nullopt},
      {"the provider's failure", make_error("the provider's own text"), "the provider's own text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    this->store_setting(TypeParam::accounts_key, std::nullopt);
    this->answer_ = c.answer;
    const CommandReply reply = this->poll();
    if (c.error) {
      EXPECT_EQ(reply.json, json_text(*c.error)) << c.name;
      EXPECT_TRUE(this->stored().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(reply.ok) << c.name << reply.json;
    const auto accounts = this->stored();
    ASSERT_EQ(accounts.size(), 1u) << c.name;
    EXPECT_EQ(accounts.begin()->second.user_name, c.user_name) << c.name;
    EXPECT_EQ(accounts.begin()->second.email, c.email) << c.name;
    EXPECT_TRUE(accounts.begin()->second.entries.empty()) << c.name;
  }
}

TYPED_TEST(ClaimStep, PrimariesAreFilledOrRepairedNeverMoved) {
  using R = Row<TypeParam>;
  using SubRecord = typename TypeParam::SubRecord;
  const SubRecord other_entry = [] {
    SubRecord entry = R::entries().front();
    if constexpr (std::is_same_v<TypeParam, AsanaAccounts>)
      entry.gid = "w-0";
    else
      entry.account_id = "a-0";
    return entry;
  }();
  const std::string other_entry_id = R::entry_id(other_entry);
  struct Case {
    std::string name;
    std::optional<std::string> primary;
    std::optional<std::string> primary_entry;
    std::vector<SubRecord> answered;
    std::optional<std::string> expected_primary;
    std::optional<std::string> expected_entry;
  };
  const std::string other = this->identity("u-0");
  const std::string linked = this->identity("u-1");
  const Case cases[] = {
      {"both valid stay", other, other_entry_id, R::entries(), other, other_entry_id},
      {"both stale are repaired", this->identity("gone"), "gone", R::entries(), linked,
       std::string(R::preferred_entry)},
      {"an entry of the linked account stays", std::nullopt, std::string(R::entry_id(R::entries().front())),
       R::entries(), linked, R::entry_id(R::entries().front())},
      {"no entries write no entry", other, "gone", {}, other, "gone"},
  };
  for (const Case& c : cases) {
    this->store_setting(TypeParam::accounts_key, std::nullopt);
    this->store_account("u-0", "Other", "11111111-2222-3333-4444-555555555555", {other_entry});
    this->store_setting(TypeParam::primary_account_key, c.primary);
    this->store_setting(TypeParam::primary_entry_key, c.primary_entry);
    this->answer_ = ProviderProfile<TypeParam>{this->user("u-1"), c.answered};
    ASSERT_TRUE(this->poll().ok) << c.name;
    EXPECT_EQ(load_primary_account_id<TypeParam>(), c.expected_primary) << c.name;
    EXPECT_EQ(load_primary_entry_id<TypeParam>(), c.expected_entry) << c.name;
    EXPECT_EQ(this->stored().size(), 2u) << c.name;
  }
}

TYPED_TEST(ClaimStep, ARelinkKeepsTheConnectionTimeAndWhatOthersWroteMeanwhile) {
  this->store_account("u-1", "Old Name", "11111111-2222-3333-4444-555555555555");
  // Another holder of the lock writes while the provider is asked.
  this->during_ask_ = [this] { this->store_account("u-7", "Meanwhile", "22222222-3333-4444-5555-666666666666"); };
  const CommandReply reply = this->poll();
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto accounts = this->stored();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts.at(this->identity("u-7")).user_name, "Meanwhile");
  const auto& relinked = accounts.at(this->identity("u-1"));
  EXPECT_EQ(relinked.connected_at, "2026-01-01T00:00:00+00:00");
  EXPECT_GT(relinked.updated_at, relinked.connected_at);
  EXPECT_EQ(relinked.user_name, "Ann Answer");
  EXPECT_EQ(relinked.access_token, "at-1");
  EXPECT_EQ(relinked.relay_session_id, session_id);
}


// The provider's side as the product asks it: Asana's REST calls on its
// fixed host, DocuSign's userinfo at the account server in the vault.
template <class Traits>
struct ProviderScript;

template <>
struct ProviderScript<AsanaAccounts> {
  static void answer(HttpPeer& peer) {
    peer.on("GET", "/api/1.0/users/me",
            reply_json(200, R"({"data":{"gid":" u-1 ","name":"Ann Asana","email":"ann@asana.example"}})"));
    peer.on("GET", "/api/1.0/workspaces",
            reply_json(200, R"({"data":[{"gid":"w-9","name":"Nine","resource_type":"workspace"},)"
                            R"({"gid":5,"name":"no gid"},{"gid":"w-3","name":"Three"}]})"));
  }
  static void refuse(HttpPeer& peer) {
    peer.on("GET", "/api/1.0/users/me", reply_json(401, R"({"errors":[{"message":"Not Authorized"}]})"));
  }
  static constexpr std::string_view refused_text =
      "Asana needs to reconnect. Open Connections and reconnect Asana. Original error: Asana API /users/me failed: "
      "Not Authorized";
  static std::vector<std::string> targets() {
    return {"/api/1.0/users/me?opt_fields=gid%2Cname%2Cemail", "/api/1.0/workspaces?opt_fields=gid%2Cname%2Cresource_type"};
  }
  static constexpr std::string_view entries_json =
      R"([{"gid":"w-3","name":"Three"},{"gid":"w-9","name":"Nine","resourceType":"workspace"}])";
  static constexpr std::string_view primary_entry = "w-3";
};

template <>
struct ProviderScript<DocusignAccounts> {
  static void answer(HttpPeer& peer) {
    peer.on("GET", "/account/oauth/userinfo",
            reply_json(200, R"({"sub":"u-1","name":"Ann DocuSign","email":"ann@docusign.example","accounts":[)"
                            R"({"account_id":"a-7","account_name":"Seven","base_uri":"https://na7.example/","is_default":false},)"
                            R"({"account_id":"a-4","account_name":"Four","base_uri":"https://na4.example","is_default":false}]})"));
  }
  static void refuse(HttpPeer& peer) {
    peer.on("GET", "/account/oauth/userinfo", reply_json(401, R"({"error":"invalid_grant"})"));
  }
  static constexpr std::string_view refused_text = "DocuSign userinfo failed: invalid_grant";
  static std::vector<std::string> targets() { return {"/account/oauth/userinfo"}; }
  static constexpr std::string_view entries_json =
      R"([{"accountId":"a-4","accountName":"Four","baseUri":"https://na4.example","isDefault":false},)"
      R"({"accountId":"a-7","accountName":"Seven","baseUri":"https://na7.example","isDefault":false}])";
  // None marked default: the first.
  static constexpr std::string_view primary_entry = "a-4";
};

template <class Traits>
class ClaimWithTheProvider : public LinkFixture<Traits> {
 protected:
  void SetUp() override {
    LinkFixture<Traits>::SetUp();
    this->env_.set(std::string(Traits::primary_account_key), std::nullopt)
        .set(std::string(Traits::primary_entry_key), std::nullopt);
    // The vault's own account server would win over the environment's.
    ASSERT_TRUE(this->store().set_secret_value("DOCUSIGN_OAUTH_BASE_URL", this->relay_.url("/account/")));
    this->relay_.on("GET", session_path, reply_json(200, session_json(Traits::provider_name, "completed")));
    this->relay_.on("POST", session_path + "/claim",
                    reply_json(200, claim_json<Traits>("u-1", Row<Traits>::raw("u-1"))));
  }
  ClaimAndPersist claim_step() override {
    return [](const ClaimRequest& request) {
      return claim_and_persist_session<Traits>(request, &read_provider_profile<Traits>);
    };
  }
};

TYPED_TEST_SUITE(ClaimWithTheProvider, Connectors);

TYPED_TEST(ClaimWithTheProvider, TheNewTokenIsCheckedAndTheProfileStored) {
  using Script = ProviderScript<TypeParam>;
  Script::answer(this->relay_);
  const test_support::LogCapture logs;
  const CommandReply reply = this->poll();
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto requests = this->sent();
  const auto targets = Script::targets();
  ASSERT_EQ(requests.size(), 2 + targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const PeerRequest& asked = requests[2 + i];
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.target, targets[i]);
    EXPECT_EQ(asked.header("authorization"), "Bearer at-1");
  }
  if constexpr (std::is_same_v<TypeParam, AsanaAccounts>) {
    EXPECT_EQ(requests[2].header("host"), "app.asana.com");
  }

  const auto accounts = this->stored();
  ASSERT_EQ(accounts.size(), 1u);
  const auto& record = accounts.begin()->second;
  EXPECT_EQ(reply.json, R"({"status":"completed","identity":")" + record.identity + R"(","userName":")" +
                            record.user_name + R"("})");
  EXPECT_NE(record.user_name, "Ann Claim");
  EXPECT_EQ(json::to_string(record.entries), Script::entries_json);
  EXPECT_EQ(load_primary_entry_id<TypeParam>(), std::string(Script::primary_entry));
  logs.expect_none_of({"at-1", "rt-1", "admin-1"});
}

TYPED_TEST(ClaimWithTheProvider, ARefusingProviderStoresNothing) {
  ProviderScript<TypeParam>::refuse(this->relay_);
  EXPECT_EQ(this->poll().json, json_text(ProviderScript<TypeParam>::refused_text));
  EXPECT_TRUE(this->stored().empty());
  EXPECT_EQ(load_primary_account_id<TypeParam>(), std::nullopt);
}

TYPED_TEST(ClaimWithTheProvider, TheRegisteredCommandsLinkAnAccount) {
  ProviderScript<TypeParam>::answer(this->relay_);
  this->relay_.on("POST", "/oauth/start",
                  reply_json(200, start_json(TypeParam::provider_name, session_id, "https://consent.example/a")));
  Router router({work_connector_family()}, CommandContext{*this->state_, this->events_, &this->opener_});
  const std::string prefix(TypeParam::provider_name);
  const CommandReply started = test_support::call(router, prefix + "_connections_start");
  EXPECT_EQ(started.json, R"({"sessionId":")" + std::string(session_id) + R"("})");
  const CommandReply polled =
      test_support::call(router, prefix + "_connections_poll", test_support::args(R"({"sessionId":")" +
                                                                                    std::string(session_id) + R"("})"));
  ASSERT_TRUE(polled.ok) << polled.json;
  router.shut_down();
  const auto accounts = this->stored();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(polled.json, R"({"status":"completed","identity":")" + accounts.begin()->first + R"(","userName":")" +
                             accounts.begin()->second.user_name + R"("})");
  EXPECT_EQ(load_primary_account_id<TypeParam>(), accounts.begin()->first);
}

TEST(DocusignProviderProfile, WithoutAClientItAsksForAllThreeSettings) {
  auto home = platform::TempDir::create();
  ASSERT_TRUE(home);
  ScopedEnv env;
  env.set("TARVIK_HOME", home->path().string());
  for (const char* key : {"DOCUSIGN_OAUTH_CLIENT_ID", "DOCUSIGN_OAUTH_CLIENT_SECRET", "DOCUSIGN_OAUTH_BASE_URL"})
    env.set(key, std::nullopt);
  // A vault that cannot be read: the settings come from the environment alone.
  ASSERT_TRUE(platform::create_private_directory(home->path() / "secrets"));
  ASSERT_TRUE(platform::write_file(home->path() / "secrets" / secrets::vault_file_name, "not age ciphertext"));
  const auto profile = read_provider_profile<DocusignAccounts>(DocusignAccountRecord{}, platform::CancellationToken());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message, docusign_client_missing_text);
  EXPECT_EQ(docusign_client_missing_text,
            "DocuSign OAuth client configuration is missing. Set DOCUSIGN_OAUTH_CLIENT_ID , "
            "DOCUSIGN_OAUTH_CLIENT_SECRET , and DOCUSIGN_OAUTH_BASE_URL in app secrets.");
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
