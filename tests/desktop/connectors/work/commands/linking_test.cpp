// Starting and polling a link through the router, once per connector, with
// a recording claim step behind the poll.

#include "desktop/connectors/work/commands/linking.h"

#include <gtest/gtest.h>

#include "desktop/auth/secrets_commands/commands.h"
#include "link_fixture.h"

namespace tarvik::desktop::connectors::work {
namespace {

using namespace link_testing;
using test_support::PeerRequest;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

// What the poll handed to the claim step.
struct ClaimSeen {
  std::string session_id;
  std::string base_url;
  std::string admin_token;
};

template <class Traits>
class LinkingCommands : public LinkFixture<Traits> {
 protected:
  // The returned step captures the fixture, so the fixture must outlive any poll that can still
  // call it. It records copies of the strings, because the request is only borrowed for the call.
  ClaimAndPersist claim_step() override {
    return [this](const ClaimRequest& request) -> Result<ConnectionPollResult> {
      std::lock_guard lock(mutex_);
      claims_.push_back({request.session_id, request.config.base_url, request.config.admin_token});
      return claim_answer_;
    };
  }
  std::vector<ClaimSeen> claims() {
    std::lock_guard lock(mutex_);
    return claims_;
  }

  std::mutex mutex_;
  std::vector<ClaimSeen> claims_;
  // Returned as it stands at the time of the poll, so a test may replace it between polls. The
  // identity carries neither connector's prefix, so a reply holding it came from this step and not
  // from a stored account.
  Result<ConnectionPollResult> claim_answer_ =
      ConnectionPollResult{PollStatus::completed, "claimed:identity", "Claimed Name"};
};

TYPED_TEST_SUITE(LinkingCommands, Connectors);

TYPED_TEST(LinkingCommands, EmployeeBuildsRefuseBothBeforeAnything) {
  this->start_router(DesktopDistribution::employee);
  EXPECT_EQ(this->call("start").json, json_text(vault_not_in_employee_builds_text));
  // The id is malformed, yet the reply names the distribution, so that check comes before the id
  // check.
  EXPECT_EQ(this->poll("not a uuid").json, json_text(vault_not_in_employee_builds_text));
  // The router reads the argument before the body runs.
  EXPECT_EQ(this->call("poll").json,
            json_text("invalid args `sessionId` for command `poll`: command poll missing required key sessionId"));
  EXPECT_TRUE(this->sent().empty());
  EXPECT_TRUE(this->opener_.urls().empty());
}

TYPED_TEST(LinkingCommands, StartOpensTheAuthorizePageAndAnswersTheCanonicalId) {
  using R = Row<TypeParam>;
  // 201 counts as success just as 200 does in the other tests. The id arrives with spaces, braces
  // and capitals, and the reply below must hold it trimmed, bare and in lower case.
  this->relay_.on("POST", "/oauth/start",
                  reply_json(201, start_json(R::provider, " {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} ",
                                             "https://app.example/authorize?state=s 1")));
  const CommandReply reply = this->call("start");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"sessionId":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})");
  // The parsed page's serialisation is what is opened.
  EXPECT_EQ(this->opener_.urls(), std::vector<std::string>{"https://app.example/authorize?state=s%201"});
  const auto requests = this->sent();
  ASSERT_EQ(requests.size(), 1u);
  // From the relay's origin: the base path and its slashes are not used.
  EXPECT_EQ(requests[0].target, "/oauth/start");
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"provider":"{}","metadata":{{"source":"tarvik-desktop"}}}})", R::provider));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // An admin token is configured, but the start request must not carry it.
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
}

TYPED_TEST(LinkingCommands, StartFailures) {
  using R = Row<TypeParam>;
  const std::string good_id(session_id);
  const std::string no_url_body =
      fmt::format(R"({{"sessionId":"{}","provider":"{}","status":"pending","expiresAt":"e"}})", session_id, R::provider);
  struct Case {
    std::string name;
    test_support::Reply reply;
    // A template for text(), which puts the connector's name at {}. Literal braces are therefore
    // doubled, and the row without an authorize URL writes {{}} so that its own formatting fills
    // in the byte count and leaves {} for text().
    std::string text;
  };
  // The first four rows differ only in the page and show that it must parse as a URL and use
  // https. For a refusal, an `error` member supplies the text; any other body is quoted whole and
  // untrimmed, so " bad gateway " leaves two spaces after the colon.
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
    this->relay_.on("POST", "/oauth/start", c.reply);
    const CommandReply reply = this->call("start");
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.json, json_text(this->text(c.text))) << c.name;
  }
  // The row with the id s-1 has a good page, so the empty list also shows that the id is checked
  // before the page is opened.
  EXPECT_TRUE(this->opener_.urls().empty());

  this->relay_.on("POST", "/oauth/start", reply_json(200, start_json(R::provider, good_id, "https://app.example/a")));
  // The relay's answer is good here, so the failure is the opener's, and its text is passed on
  // without a connector name in front.
  this->opener_.fail();
  EXPECT_EQ(this->call("start").json, json_text("no handler for this address"));

  // Nothing is expected to listen on port 1, so the call fails before there is any HTTP answer.
  // That gives "failed to start", while the "start failed:" texts need an answer from the relay.
  this->env_.set(std::string(R::base_url_key), "https://127.0.0.1:1");
  EXPECT_EQ(this->call("start").json, json_text(this->text("failed to start {} auth relay session")));
}

TYPED_TEST(LinkingCommands, BothNeedTheRelayAndTheOAuthClient) {
  using R = Row<TypeParam>;
  const std::string relay_missing =
      fmt::format("{} connections are not configured for this app yet. Set {} and {} first.", R::word,
                  R::base_url_key, R::admin_token_key);

  // The steps below build on each other's environment, so their order matters: first no relay
  // setting at all, then the token alone, then a base URL that is not https, then a good relay
  // without an OAuth client.
  this->env_.set(std::string(R::base_url_key), std::nullopt).set(std::string(R::admin_token_key), std::nullopt);
  EXPECT_EQ(this->call("start").json, json_text(relay_missing));
  EXPECT_EQ(this->poll().json, json_text(relay_missing));

  this->env_.set(std::string(R::admin_token_key), "admin-1");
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
  this->env_.set(std::is_same_v<TypeParam, AsanaAccounts> ? "ASANA_OAUTH_CLIENT_SECRET" : "DOCUSIGN_OAUTH_CLIENT_SECRET",
                 std::nullopt);
  EXPECT_EQ(this->call("start").json, json_text(R::half_client_text));

  // The id is checked before any setting is read.
  EXPECT_EQ(this->poll(" abc ").json, json_text(this->text("invalid {} relay session id 'abc'")));
  EXPECT_TRUE(this->sent().empty());
}

TYPED_TEST(LinkingCommands, WithoutAReadableVaultTheClientIsAskedForByName) {
  using R = Row<TypeParam>;
  R::clear_oauth_client(this->env_);
  // Every setting then comes from the environment alone.
  ASSERT_TRUE(platform::create_private_directory(this->secrets_dir()));
  // The vault file exists but cannot be decrypted. The relay settings are still in the
  // environment, so the command gets as far as the client check, where it answers
  // client_required_text instead of no_client_text.
  ASSERT_TRUE(platform::write_file(this->secrets_dir() / secrets::vault_file_name, "not age ciphertext"));
  const std::string client_missing(R::client_required_text);
  EXPECT_EQ(this->call("start").json, json_text(client_missing));
  EXPECT_EQ(this->poll().json, json_text(client_missing));
  EXPECT_TRUE(this->sent().empty());
}

TYPED_TEST(LinkingCommands, PollWhileTheSessionIsNotDone) {
  using R = Row<TypeParam>;
  // "expired" is not a status the poll accepts, so a 200 answer with it is reported as one that
  // cannot be parsed. The body is kept because the error quotes its size.
  const std::string unknown = session_json(R::provider, "expired");
  struct Case {
    test_support::Reply reply;
    bool ok;
    std::string json;
  };
  // Pending is the one successful row, with null for what is not known yet. A failed session
  // answers with the relay's `error` when that member is present, even if empty, and with the
  // connector's own sentence when it is absent.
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
    // The id is spelled differently from the one in session_path, so each row also checks that the
    // canonical form goes into the request path.
    const CommandReply reply = this->poll(" {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} ");
    EXPECT_EQ(reply.ok, c.ok) << c.json;
    EXPECT_EQ(reply.json, c.json);
  }
  const auto requests = this->sent();
  // One request per row: a poll asks once and leaves repeating to its caller.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const PeerRequest& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, session_path);
    EXPECT_EQ(request.header("authorization"), std::nullopt);
  }
  EXPECT_TRUE(this->claims().empty());

  this->env_.set(std::string(R::base_url_key), "https://127.0.0.1:1");
  EXPECT_EQ(this->poll().json, json_text(this->text("failed to poll {} auth relay session")));
}

TYPED_TEST(LinkingCommands, ACompletedSessionGoesToTheClaimStep) {
  this->relay_.on("GET", session_path, reply_json(200, session_json(Row<TypeParam>::provider, "completed")));
  // An id without hyphens is accepted too; the claim step must still get the hyphenated lower-case
  // form.
  const CommandReply reply = this->poll("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"status":"completed","identity":"claimed:identity","userName":"Claimed Name"})");
  const auto claims = this->claims();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].session_id, session_id);
  // The claim gets the base URL with its path, although the start request goes to the origin
  // alone.
  EXPECT_EQ(claims[0].base_url, this->relay_.url("/relay"));
  EXPECT_EQ(claims[0].admin_token, "admin-1");

  this->claim_answer_ = make_error("the claim's own text");
  EXPECT_EQ(this->poll().json, json_text("the claim's own text"));
}

TYPED_TEST(LinkingCommands, AClaimedSessionIsAnsweredFromTheStoredAccount) {
  this->relay_.on("GET", session_path, reply_json(200, session_json(Row<TypeParam>::provider, "claimed")));
  this->store_account("u-2", "Other Session", "11111111-2222-3333-4444-555555555555");
  // Two accounts carry the polled session id. The answer is u-5, the smaller identity, although
  // u-9 is stored first; u-2 is smaller still but belongs to another session.
  this->store_account("u-9", "Second Holder", std::string(session_id));
  this->store_account("u-5", "First Holder", std::string(session_id));
  const std::string identity = std::string(TypeParam::identity_prefix) + "u-5";
  // Polled twice because the answer must be repeatable: the stored account is not used up, no
  // claim is made, and the relay is asked each time.
  for (int i = 0; i < 2; ++i) {
    const CommandReply reply = this->poll();
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"status":"completed","identity":")" + identity + R"(","userName":"First Holder"})");
  }
  EXPECT_TRUE(this->claims().empty());
  EXPECT_EQ(this->sent().size(), 2u);
}

TYPED_TEST(LinkingCommands, AClaimedSessionNotStoredHereIsClaimedAgain) {
  this->relay_.on("GET", session_path, reply_json(200, session_json(Row<TypeParam>::provider, "claimed")));
  this->store_account("u-2", "Other Session", "11111111-2222-3333-4444-555555555555");
  const CommandReply reply = this->poll();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(this->claims().size(), 1u);

  // An array is not a readable account map. The poll must then fail instead of treating the
  // session as not stored, or it would claim again; the count stays at the 1 from the poll above.
  this->write_encrypted(std::string(TypeParam::provider_name) + "_accounts.json", "[1]");
  EXPECT_EQ(this->poll().json,
            json_text(std::string(TypeParam::accounts_key) + " must be a JSON map of identity to account record"));
  EXPECT_EQ(this->claims().size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::connectors::work
