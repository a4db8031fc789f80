// Starting and polling a link through the router, once per connector: a TLS
// peer at 127.0.0.1 plays the auth relay, the real vault (age) under a
// temporary TARVIK_HOME holds the accounts, and a recording claim step
// stands behind the poll.

#include "desktop/work_connector_commands/linking.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/connectors/http_seams.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "desktop/secrets/vault_fixture.h"
#include "desktop/secrets_commands/commands.h"
#include "desktop/work_connectors/account_store.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::work_connectors {
namespace {

using test_support::HttpPeer;
using test_support::PeerRequest;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using test_support::ScopedEnv;

// Error replies carry their text as a JSON string, so expected texts get the same quoting and
// escaping before they are compared.
std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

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
    // A nullopt stands for a variable that is not set, as opposed to one set to an empty text.
    env.set("ASANA_OAUTH_CLIENT_ID", std::nullopt).set("ASANA_OAUTH_CLIENT_SECRET", std::nullopt);
  }
  static constexpr std::string_view half_client_text =
      "ASANA_OAUTH_CLIENT_SECRET is missing while ASANA_OAUTH_CLIENT_ID is set";
  // Without a client in the vault or the environment.
  static constexpr std::string_view no_client_text = Linking<AsanaAccounts>::client_required_text;
};

template <>
struct Row<DocusignAccounts> {
  static constexpr std::string_view word = "DocuSign";
  static constexpr std::string_view provider = "docusign";
  static constexpr std::string_view base_url_key = "DOCUSIGN_AUTH_RELAY_BASE_URL";
  static constexpr std::string_view admin_token_key = "DOCUSIGN_AUTH_RELAY_ADMIN_TOKEN";
  // DocuSign takes a third setting, the base URL of its account server, where Asana needs just the
  // id and the secret.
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
  // The vault's own account server counts as a set base URL.
  static constexpr std::string_view no_client_text =
      "DOCUSIGN_OAUTH_CLIENT_ID and DOCUSIGN_OAUTH_CLIENT_SECRET are missing while DOCUSIGN_OAUTH_BASE_URL is set";
};

// The canonical form, in lower case with hyphens and no braces. Tests send the same id in other
// spellings and expect this one back.
constexpr std::string_view session_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string session_path = "/oauth/session/" + std::string(session_id);

// extra is pasted in behind expiresAt as it stands, so it must start with a comma, as in
// ,"error":"access_denied". The doubled braces are fmt's way to write single ones.
std::string session_json(std::string_view provider, std::string_view status, std::string_view extra = "") {
  return fmt::format(R"({{"session":{{"id":"{}","provider":"{}","status":"{}","createdAt":"c","updatedAt":"u",)"
                     R"("expiresAt":"e"{}}}}})",
                     session_id, provider, status, extra);
}

// The values are inserted without JSON escaping, so they must not contain quotes or backslashes.
// The id is a parameter so that tests can send one that is malformed or spelled differently.
std::string start_json(std::string_view provider, std::string_view id, std::string_view authorize_url) {
  return fmt::format(R"({{"sessionId":"{}","provider":"{}","status":"pending","authorizeUrl":"{}",)"
                     R"("expiresAt":"2030-01-01T00:10:00Z"}})",
                     id, provider, authorize_url);
}

// The commands are registered as async and may call in from another thread while the test reads
// urls(), so the list and the flag share a mutex.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a refused opening is listed as well.
    urls_.emplace_back(url);
    if (fail_) return make_error("no handler for this address");
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("not used"); }
  Status reveal(const std::filesystem::path&) override { return make_error("not used"); }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  void fail() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  bool fail_ = false;
};

// What the poll handed to the claim step.
struct ClaimSeen {
  std::string session_id;
  std::string base_url;
  std::string admin_token;
};

template <class Traits>
class LinkingCommands : public secrets::testing::VaultTest {
 protected:
  using R = Row<Traits>;

  // The seam takes the relay's CA bundle, by which connector requests can trust the peer's
  // certificate. relay_ is declared before seam_ and is therefore ready here.
  LinkingCommands() : seam_({relay_.ca_bundle_path(), {}}) {}

  void SetUp() override {
    // Must come first: the base class provides dir_, which the next line reads.
    VaultTest::SetUp();
    // The relay address deliberately ends in a path and surplus slashes. Later tests check that
    // requests go to the relay's origin and that the claim step sees the path with the slashes
    // trimmed.
    env_.set("TARVIK_HOME", dir_->path().string())
        .set(std::string(R::base_url_key), relay_.url("/relay//"))
        .set(std::string(R::admin_token_key), "admin-1")
        .set(std::string(Traits::accounts_key), std::nullopt);
    R::set_oauth_client(env_);
    start_router(DesktopDistribution::local_dev);
  }
  void TearDown() override {
    // mutex_, claims_ and claim_answer_ are declared after router_ and so destroyed before it. The
    // router is stopped here, while the claim step can still use them.
    if (router_) router_->shut_down();
  }

  // Also called by a test that needs another distribution after SetUp has started a router. The
  // old one is stopped and destroyed first, because its context refers to the AppState that
  // emplace() is about to replace.
  void start_router(DesktopDistribution distribution) {
    if (router_) router_->shut_down();
    router_.reset();
    state_.emplace("/out", distribution);
    const ClaimAndPersist claim = [this](const ClaimRequest& request) -> Result<ConnectionPollResult> {
      std::lock_guard lock(mutex_);
      // The claim is noted before the answer is returned, so claims() counts failed claims too.
      claims_.push_back({request.session_id, request.config.base_url, request.config.admin_token});
      return claim_answer_;
    };
    // start is registered directly, while poll goes through a lambda that supplies the recording
    // claim step as its last argument. The name given to arg is the key the router looks for in
    // the JSON arguments.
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
  std::vector<ClaimSeen> claims() {
    std::lock_guard lock(mutex_);
    return claims_;
  }
  // Fills the connector's word into a text. The format is known only at run time, hence
  // fmt::runtime, and a literal brace in it must be doubled.
  std::string text(std::string_view format) const { return fmt::format(fmt::runtime(format), R::word); }

  // Loads the whole map, adds one record and stores the map again under the store's lock, so
  // accounts from earlier calls are kept. The lock is given up on return.
  void store_account(std::string_view user_id, std::string_view name, std::string_view relay_session) {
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
    // The identity is not set above; normalized() supplies it, so this has to happen before it
    // serves as the map key.
    record = record.normalized();
    (*accounts)[record.identity] = record;
    ASSERT_TRUE(store->store(*accounts));
  }

  HttpPeer relay_{test_support::PeerTls{{}}};
  connectors::ScopedConnectorHttpSeam seam_;
  ScopedEnv env_;
  RecordingOpener opener_;
  RecordingEventSink events_;
  std::optional<AppState> state_;
  std::optional<Router> router_;
  std::mutex mutex_;
  std::vector<ClaimSeen> claims_;
  // The answer of the claim step unless a test assigns another one.
  Result<ConnectionPollResult> claim_answer_ =
      ConnectionPollResult{PollStatus::completed, "claimed:identity", "Claimed Name"};
};

using Connectors = ::testing::Types<AsanaAccounts, DocusignAccounts>;
// In the typed tests the fixture is a base class that depends on the type parameter, which is why
// its members are reached through this->.
TYPED_TEST_SUITE(LinkingCommands, Connectors);

TYPED_TEST(LinkingCommands, EmployeeBuildsRefuseBothBeforeAnything) {
  this->start_router(DesktopDistribution::employee);
  EXPECT_EQ(this->call("start").json, json_text(vault_not_in_employee_builds_text));
  // The id is malformed as well, yet the answer names the build: the distribution is checked
  // before the id is parsed.
  EXPECT_EQ(this->poll("not a uuid").json, json_text(vault_not_in_employee_builds_text));
  // The router reads the argument before the body runs.
  EXPECT_EQ(this->call("poll").json,
            json_text("invalid args `sessionId` for command `poll`: command poll missing required key sessionId"));
  EXPECT_TRUE(this->relay_.requests().empty());
  EXPECT_TRUE(this->opener_.urls().empty());
}

TYPED_TEST(LinkingCommands, StartOpensTheAuthorizePageAndAnswersTheCanonicalId) {
  using R = Row<TypeParam>;
  // The relay's id comes with spaces, braces and capitals, and its URL with a raw space, so both
  // have to be normalised on the way through.
  this->relay_.on("POST", "/oauth/start",
                  reply_json(201, start_json(R::provider, " {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} ",
                                             "https://app.example/authorize?state=s 1")));
  const CommandReply reply = this->call("start");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"sessionId":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})");
  // The parsed page's serialisation is what is opened.
  EXPECT_EQ(this->opener_.urls(), std::vector<std::string>{"https://app.example/authorize?state=s%201"});
  const auto requests = this->relay_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // From the relay's origin: the base path and its slashes are not used.
  EXPECT_EQ(requests[0].target, "/oauth/start");
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"provider":"{}","metadata":{{"source":"tarvik-desktop"}}}})", R::provider));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Starting a session sends no credential, although an admin token is configured.
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
}

TYPED_TEST(LinkingCommands, StartFailures) {
  using R = Row<TypeParam>;
  const std::string good_id(session_id);
  // Kept in a variable because the expected text states the body's size in bytes.
  const std::string no_url_body =
      fmt::format(R"({{"sessionId":"{}","provider":"{}","status":"pending","expiresAt":"e"}})", session_id, R::provider);
  // text is a format for the fixture's text(): {} becomes the connector's word, and braces meant
  // literally are doubled. The case without an authorize URL is formatted twice, so its {{}}
  // survives the first pass as {}.
  struct Case {
    std::string name;
    test_support::Reply reply;
    std::string text;
  };
  const Case cases[] = {
      {"a file page", reply_json(200, start_json(R::provider, good_id, "file:///etc/passwd")),
       "{} auth relay returned an invalid authorize URL"},
      {"a plain http page", reply_json(200, start_json(R::provider, good_id, "http://app.example/authorize")),
       "{} auth relay returned an invalid authorize URL"},
      {"a custom scheme", reply_json(200, start_json(R::provider, good_id, "tarvik://open?x=1")),
       "{} auth relay returned an invalid authorize URL"},
      {"no URL at all", reply_json(200, start_json(R::provider, good_id, "not a url")),
       "{} auth relay returned an invalid authorize URL"},
      {"no UUID", reply_json(200, start_json(R::provider, " s-1 ", "https://app.example/a")),
       "invalid {} relay session id 's-1'"},
      {"no authorize URL", reply_json(200, no_url_body),
       fmt::format("failed to parse {{}} relay response (HTTP 200 OK, {} bytes)", no_url_body.size())},
      {"refused with an error", reply_json(400, R"({"error":"unknown provider"})"),
       "{} auth relay start failed: unknown provider"},
      {"refused with another object", reply_json(400, R"({"message":"nope"})"),
       R"({} auth relay start failed: {{"message":"nope"}})"},
      {"refused in text", reply_text(502, " bad gateway "), "{} auth relay start failed:  bad gateway "},
      {"refused empty", reply_status(500), "{} auth relay start failed: "},
      {"broken off", reply_text(200, "{\"sessionId\":").broken_off(), "failed to read {} relay response body"},
  };
  for (const Case& c : cases) {
    // Registering the same route again replaces the previous answer, so each round meets its own
    // case.
    this->relay_.on("POST", "/oauth/start", c.reply);
    const CommandReply reply = this->call("start");
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.json, json_text(this->text(c.text))) << c.name;
  }
  // Checked before the opener is made to fail, since that call records its URL.
  EXPECT_TRUE(this->opener_.urls().empty());

  this->relay_.on("POST", "/oauth/start", reply_json(200, start_json(R::provider, good_id, "https://app.example/a")));
  this->opener_.fail();
  // The opener's text is passed on as it is, without a connector prefix.
  EXPECT_EQ(this->call("start").json, json_text("no handler for this address"));

  // Nothing is expected to answer at this address. The change takes effect without a new router,
  // so the setting is read on each call.
  this->env_.set(std::string(R::base_url_key), "https://127.0.0.1:1");
  EXPECT_EQ(this->call("start").json, json_text(this->text("failed to start {} auth relay session")));
}

TYPED_TEST(LinkingCommands, BothNeedTheRelayAndTheOAuthClient) {
  using R = Row<TypeParam>;
  const std::string relay_missing = std::string(work_connectors::Linking<TypeParam>::not_configured_text);
  EXPECT_EQ(relay_missing, this->text("{0} connections are not configured for this app yet. Set " +
                                      std::string(R::base_url_key) + " and " + std::string(R::admin_token_key) +
                                      " first."));

  // From here on each step repairs one setting and so reaches the next check: no relay at all, a
  // token without an address, an address without https, a good relay without a client, and a
  // client without its secret.
  this->env_.set(std::string(R::base_url_key), std::nullopt).set(std::string(R::admin_token_key), std::nullopt);
  EXPECT_EQ(this->call("start").json, json_text(relay_missing));
  EXPECT_EQ(this->poll().json, json_text(relay_missing));

  this->env_.set(std::string(R::admin_token_key), "admin-1");
  // With one of the pair set, the text names the missing key, where the general text above covers
  // both being absent.
  const std::string half =
      fmt::format("{} is missing while {} is set", R::base_url_key, R::admin_token_key);
  EXPECT_EQ(this->call("start").json, json_text(half));

  this->env_.set(std::string(R::base_url_key), "http://relay.example");
  EXPECT_EQ(this->poll().json, json_text(fmt::format("{} must use https", R::base_url_key)));

  this->env_.set(std::string(R::base_url_key), this->relay_.url(""));
  R::clear_oauth_client(this->env_);
  EXPECT_EQ(this->call("start").json, json_text(R::no_client_text));
  EXPECT_EQ(this->poll().json, json_text(R::no_client_text));

  R::set_oauth_client(this->env_);
  // Only the secret is taken away again, so the id alone is left of the client.
  this->env_.set(std::is_same_v<TypeParam, AsanaAccounts> ? "ASANA_OAUTH_CLIENT_SECRET" : "DOCUSIGN_OAUTH_CLIENT_SECRET",
                 std::nullopt);
  EXPECT_EQ(this->call("start").json, json_text(R::half_client_text));

  // The id is checked before any setting is read.
  EXPECT_EQ(this->poll(" abc ").json, json_text(this->text("invalid {} relay session id 'abc'")));
  EXPECT_TRUE(this->relay_.requests().empty());
}

TYPED_TEST(LinkingCommands, WithoutAReadableVaultTheClientIsAskedForByName) {
  using R = Row<TypeParam>;
  R::clear_oauth_client(this->env_);
  // Every setting then comes from the environment alone.
  ASSERT_TRUE(platform::create_private_directory(this->secrets_dir()));
  // The file exists but cannot be decrypted. DocuSign then lacks the base URL the vault would
  // give, so both connectors answer with the same general text, unlike in the test above.
  ASSERT_TRUE(platform::write_file(this->secrets_dir() / secrets::vault_file_name, "not age ciphertext"));
  const std::string client_missing(work_connectors::Linking<TypeParam>::client_required_text);
  EXPECT_EQ(this->call("start").json, json_text(client_missing));
  EXPECT_EQ(this->poll().json, json_text(client_missing));
  EXPECT_TRUE(this->relay_.requests().empty());
}

TYPED_TEST(LinkingCommands, PollWhileTheSessionIsNotDone) {
  using R = Row<TypeParam>;
  // "expired" is not among the states the reply parser accepts, so even with HTTP 200 it ends in
  // the parse failure that states the body's size.
  const std::string unknown = session_json(R::provider, "expired");
  struct Case {
    test_support::Reply reply;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {reply_json(200, session_json(R::provider, "pending")), true,
       R"({"status":"pending","identity":null,"userName":null})"},
      {reply_json(200, session_json(R::provider, "failed")), false,
       json_text(this->text("{} connection failed before completion"))},
      {reply_json(200, session_json(R::provider, "failed", R"(,"error":"access_denied")")), false,
       json_text("access_denied")},
      // An empty error text is the answer as it stands.
      {reply_json(200, session_json(R::provider, "failed", R"(,"error":"")")), false, json_text("")},
      {reply_json(410, R"({"error":"session expired"})"), false,
       json_text(this->text("{} auth relay session check failed: session expired"))},
      {reply_text(404, "not found"), false, json_text(this->text("{} auth relay session check failed: not found"))},
      {reply_json(200, unknown), false,
       json_text(fmt::format("failed to parse {} relay response (HTTP 200 OK, {} bytes)", R::word, unknown.size()))},
  };
  for (const Case& c : cases) {
    this->relay_.on("GET", session_path, c.reply);
    // Sent with padding, braces and capitals; the requests checked below must carry the canonical
    // id in their path.
    const CommandReply reply = this->poll(" {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} ");
    EXPECT_EQ(reply.ok, c.ok) << c.json;
    EXPECT_EQ(reply.json, c.json);
  }
  const auto requests = this->relay_.requests();
  // One request per case: neither the pending state nor an error makes a single poll ask again.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const PeerRequest& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, session_path);
    EXPECT_EQ(request.header("authorization"), std::nullopt);
  }
  // A pending, failed or unreadable session must not reach the claim step.
  EXPECT_TRUE(this->claims().empty());

  this->env_.set(std::string(R::base_url_key), "https://127.0.0.1:1");
  EXPECT_EQ(this->poll().json, json_text(this->text("failed to poll {} auth relay session")));
}

TYPED_TEST(LinkingCommands, ACompletedSessionGoesToTheClaimStep) {
  this->relay_.on("GET", session_path, reply_json(200, session_json(Row<TypeParam>::provider, "completed")));
  // The 32 hex digits without hyphens are accepted as the same id.
  const CommandReply reply = this->poll("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"status":"completed","identity":"claimed:identity","userName":"Claimed Name"})");
  const auto claims = this->claims();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].session_id, session_id);
  // Set as /relay// in SetUp: the trailing slashes are gone, but the path stays, although the poll
  // itself was sent from the origin.
  EXPECT_EQ(claims[0].base_url, this->relay_.url("/relay"));
  EXPECT_EQ(claims[0].admin_token, "admin-1");

  this->claim_answer_ = make_error("the claim's own text");
  // An error from the claim step becomes the reply unchanged.
  EXPECT_EQ(this->poll().json, json_text("the claim's own text"));
}

TYPED_TEST(LinkingCommands, AClaimedSessionIsAnsweredFromTheStoredAccount) {
  this->relay_.on("GET", session_path, reply_json(200, session_json(Row<TypeParam>::provider, "claimed")));
  this->store_account("u-2", "Other Session", "11111111-2222-3333-4444-555555555555");
  // Two accounts hold the polled session. u-9 is stored first, yet u-5 is expected, so the choice
  // follows the order of identities and not that of storing; u-2 belongs to another session and
  // must be passed over.
  this->store_account("u-9", "Second Holder", std::string(session_id));
  this->store_account("u-5", "First Holder", std::string(session_id));
  const std::string identity = std::string(TypeParam::identity_prefix) + "u-5";
  // Polling twice shows that answering uses nothing up: the same account comes back, with one
  // relay request for each poll.
  for (int i = 0; i < 2; ++i) {
    const CommandReply reply = this->poll();
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"status":"completed","identity":")" + identity + R"(","userName":"First Holder"})");
  }
  EXPECT_TRUE(this->claims().empty());
  EXPECT_EQ(this->relay_.requests().size(), 2u);
}

TYPED_TEST(LinkingCommands, AClaimedSessionNotStoredHereIsClaimedAgain) {
  this->relay_.on("GET", session_path, reply_json(200, session_json(Row<TypeParam>::provider, "claimed")));
  // An account exists, but under another relay session, so it must not be taken for the answer.
  this->store_account("u-2", "Other Session", "11111111-2222-3333-4444-555555555555");
  const CommandReply reply = this->poll();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(this->claims().size(), 1u);

  // Valid JSON, properly encrypted, but an array where a map is required. Reading the accounts
  // fails, and that error is the answer.
  this->write_encrypted(std::string(TypeParam::provider_name) + "_accounts.json", "[1]");
  EXPECT_EQ(this->poll().json,
            json_text(std::string(TypeParam::accounts_key) + " must be a JSON map of identity to account record"));
  // Still the one claim from before: when the accounts cannot be read, the poll stops instead of
  // claiming as if none were stored.
  EXPECT_EQ(this->claims().size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::work_connectors
