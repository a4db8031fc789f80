/*
 * Checks the records kept and sent for a Slack account: how a relay claim becomes a
 * SlackAccountRecord, and how the types are read from and written as JSON. claim_of and
 * installation_with_raw build the claims, and merge_slack_account_record turns them into records
 * at a fixed time. Many expectations are whole JSON texts, so key order and left-out keys count
 * too. The list helpers are tested on their own, and the merged records follow the same trimming
 * and sorting rules.
 */
#include "desktop/connectors/slack/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::desktop::connectors::slack {
namespace {

using Texts = std::vector<std::string>;

// 1893499200 seconds is 2030-01-01T12:00:00 UTC: 1893456000 for midnight plus 43200 for twelve
// hours.
const Timestamp noon{std::chrono::sys_seconds{std::chrono::seconds{1893499200}}, std::chrono::nanoseconds{0}};

// Puts an installation into an otherwise good claim, whose session id has blanks for the merge to
// trim. If the JSON cannot be read, the failure is recorded and an empty claim is returned, so the
// calling test still has a claim to work with.
auth::RelayClaimResponse claim_of(std::string installation_json) {
  auto claim = json::from_text<auth::RelayClaimResponse>(
      R"({"session":{"id":" 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ","provider":"slack","status":"completed",)"
      R"("createdAt":"c","updatedAt":"u","expiresAt":"e"},"installation":)" +
      installation_json + "}");
  EXPECT_TRUE(claim) << claim.error().message;
  return claim ? *claim : auth::RelayClaimResponse{};
}

// extra is pasted straight before the raw key, so it must end in a comma; an empty extra leaves
// tokenType out. The scopes hold a repeat, an empty and a padded entry, and come out of a merge as
// channels:read and chat:write.
std::string installation_with_raw(std::string raw, std::string extra = R"("tokenType":"bot",)") {
  return R"({"provider":" slack ","accountLabel":" Acme HQ ","externalAccountId":" T123 ",)"
         R"("scopes":["chat:write"," channels:read","chat:write",""],)" +
         extra + R"("raw":)" + raw + "}";
}

// Tokens sit at two levels here, next to keys with similar names that must stay: token_type, and
// TOKEN in capitals inside the webhook.
const std::string full_raw =
    R"({"ok":true,"access_token":" xoxb-1 ","bot_user_id":" B9 ","app_id":" A7 ","refresh_token":"r",)"
    R"("team":{"id":"T123","name":"Acme HQ"},"enterprise":null,)"
    R"("authed_user":{"id":" U5 ","access_token":"xoxp-2","scope":" search:read, ,users:read,search:read",)"
    R"("token_type":"user","expires_token":"x"},"incoming_webhook":{"url":"https://hooks","TOKEN":"kept"}})";

TEST(SlackIdentity, TrimsTheTeamId) {
  // The escape is the ideographic space, so trimming covers Unicode blanks and not only ASCII
  // ones. Case is kept, and an empty id still gives the bare prefix and no error.
  EXPECT_EQ(slack_identity(" T123\u3000"), "slack:T123");
  EXPECT_EQ(slack_identity("t123"), "slack:t123");
  EXPECT_EQ(slack_identity(""), "slack:");
}

TEST(SlackLists, NormalisedAndSorted) {
  // Values are trimmed before they are compared, so the padded and the plain b are one. Blank
  // values vanish, and capitals sort before small letters by byte value: B, a, b.
  EXPECT_EQ(normalize_string_values({" b", "a", "", "  ", "b", "B", "a "}), (Texts{"B", "a", "b"}));
  const std::pair<std::string, Texts> csv[] = {
      {"", {}},
      {",,", {}},
      {" users:read , search:read,,users:read", {"search:read", "users:read"}},
      {"one", {"one"}},
  };
  for (const auto& [text, pieces] : csv) EXPECT_EQ(normalize_scope_csv(text), pieces) << text;
}

TEST(SlackMerge, BuildsTheNormalisedRecordWithoutTokensInRaw) {
  auto record = merge_slack_account_record(claim_of(installation_with_raw(full_raw)), noon);
  ASSERT_TRUE(record) << record.error().message;
  // The record's own fields are trimmed, but raw_installation keeps its values as they came, such
  // as the padded A7 and the unsplit scope text. It loses access_token and refresh_token at the
  // top, and access_token and expires_token inside authed_user. Its keys come out sorted.
  EXPECT_EQ(json::to_string(*record),
            R"({"provider":"slack","identity":"slack:T123","team_id":"T123","team_name":"Acme HQ",)"
            R"("bot_user_id":"B9","app_id":"A7","token_type":"bot","access_token":"xoxb-1",)"
            R"("granted_scopes":["channels:read","chat:write"],"user_access_token":"xoxp-2",)"
            R"("user_granted_scopes":["search:read","users:read"],"user_token_type":"user","authed_user_id":"U5",)"
            R"("connected_at":"2030-01-01T12:00:00+00:00","updated_at":"2030-01-01T12:00:00+00:00",)"
            R"("relay_session_id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",)"
            R"("raw_installation":{"app_id":" A7 ","authed_user":{"id":" U5 ","scope":" search:read, ,users:read,search:read",)"
            R"("token_type":"user"},"bot_user_id":" B9 ","enterprise":null,)"
            R"("incoming_webhook":{"TOKEN":"kept","url":"https://hooks"},"ok":true,"team":{"id":"T123","name":"Acme HQ"}}})");
}

TEST(SlackMerge, StampHasTheFractionItNeeds) {
  // A whole second is written without a fraction, as in the test above; 250 milliseconds add .250.
  const Timestamp later = noon + std::chrono::milliseconds(250);
  auto record = merge_slack_account_record(claim_of(installation_with_raw(full_raw)), later);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->connected_at, "2030-01-01T12:00:00.250+00:00");
  EXPECT_EQ(record->updated_at, record->connected_at);
}

TEST(SlackMerge, UserPartAndTokenTypeDefaults) {
  struct Case {
    std::string name;
    std::string installation;
    std::string token_type;
    std::optional<std::string> user_token;
    std::optional<std::string> user_token_type;
    std::optional<std::string> user_id;
    Texts user_scopes;
  };
  // The three raw values a merge cannot do without, so each row varies only the optional parts.
  const std::string bot = R"("access_token":"xoxb","bot_user_id":"B","app_id":"A")";
  // A missing tokenType becomes bot, but a blank one ends up as an empty string. The user's token
  // type hangs on the user token: a token without a type gets user, and a type without a usable
  // token is dropped, though id and scopes stay. An authed_user that is no object, a scope of 7
  // and a blank id count as absent.
  const Case cases[] = {
      {"no authed_user, no tokenType", installation_with_raw("{" + bot + "}", ""), "bot", {}, {}, {}, {}},
      {"blank tokenType kept blank", installation_with_raw("{" + bot + "}", R"("tokenType":"  ",)"), "", {}, {}, {}, {}},
      {"authed_user not an object", installation_with_raw("{" + bot + R"(,"authed_user":"U1"})"), "bot", {}, {}, {}, {}},
      {"user token without a type",
       installation_with_raw("{" + bot + R"(,"authed_user":{"access_token":"xoxp","scope":7,"id":"  "}})"),
       "bot", "xoxp", "user", {}, {}},
      {"type without a user token",
       installation_with_raw("{" + bot + R"(,"authed_user":{"token_type":"user","id":"U1","scope":"a"}})"),
       "bot", {}, {}, "U1", {"a"}},
      {"blank user token and type",
       installation_with_raw("{" + bot + R"(,"authed_user":{"access_token":" ","token_type":"x"}})"),
       "bot", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto record = merge_slack_account_record(claim_of(c.installation), noon);
    ASSERT_TRUE(record) << c.name << ": " << record.error().message;
    EXPECT_EQ(record->token_type, c.token_type) << c.name;
    EXPECT_EQ(record->user_access_token, c.user_token) << c.name;
    EXPECT_EQ(record->user_token_type, c.user_token_type) << c.name;
    EXPECT_EQ(record->authed_user_id, c.user_id) << c.name;
    EXPECT_EQ(record->user_granted_scopes, c.user_scopes) << c.name;
  }
}

TEST(SlackMerge, FailsOnTheFirstBadPart) {
  const std::string bot = R"("access_token":"xoxb","bot_user_id":"B","app_id":"A")";
  // Checks run in the order provider, externalAccountId, accountLabel, raw as an object,
  // access_token, bot_user_id, app_id. The first row has a wrong provider, two empty texts and a
  // number for raw, and only the provider is named. It is compared trimmed but with its case, so
  // Slack is refused, and the message quotes it untrimmed. A number or null in place of a text
  // counts as missing.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"provider":"Slack","accountLabel":"","externalAccountId":"","raw":1})",
       "Slack relay returned an unexpected provider: Slack"},
      {R"({"provider":" asana\t","accountLabel":"A","externalAccountId":"T","raw":{}})",
       "Slack relay returned an unexpected provider:  asana\t"},
      {R"({"provider":"slack","accountLabel":"","externalAccountId":"  ","raw":1})",
       "Slack relay claim is missing installation.externalAccountId"},
      {R"({"provider":"slack","accountLabel":" ","externalAccountId":"T","raw":1})",
       "Slack relay claim is missing installation.accountLabel"},
      {R"({"provider":"slack","accountLabel":"A","externalAccountId":"T","raw":null})",
       "Slack relay installation raw payload must be a JSON object"},
      {R"({"provider":"slack","accountLabel":"A","externalAccountId":"T","raw":[{}]})",
       "Slack relay installation raw payload must be a JSON object"},
      {installation_with_raw(R"({"access_token":" ","bot_user_id":"B"})"), "Slack relay claim is missing raw.access_token"},
      {installation_with_raw(R"({"access_token":1,"app_id":"A"})"), "Slack relay claim is missing raw.access_token"},
      {installation_with_raw(R"({"access_token":"x","bot_user_id":null,"app_id":"A"})"),
       "Slack relay claim is missing raw.bot_user_id"},
      {installation_with_raw(R"({"access_token":"x","bot_user_id":"B"})"), "Slack relay claim is missing raw.app_id"},
  };
  for (const auto& [installation, text] : cases) {
    auto record = merge_slack_account_record(claim_of(installation), noon);
    ASSERT_FALSE(record) << installation;
    EXPECT_EQ(record.error().message, text) << installation;
  }
}

TEST(SlackAccountRecord, NormalisedLeavesTheTimesAndDropsBlanks) {
  SlackAccountRecord record{
      .provider = "other",
      .identity = "stale",
      .team_id = " T1 ",
      .team_name = "  ",
      .bot_user_id = " B ",
      .app_id = "A",
      .token_type = " bot ",
      .access_token = " xoxb ",
      .granted_scopes = {"b", " a", "b"},
      .user_access_token = "  ",
      .user_granted_scopes = {" "},
      .user_token_type = " user ",
      .authed_user_id = "",
      .connected_at = " 2030-01-01T00:00:00+00:00 ",
      .updated_at = "later ",
      .relay_session_id = " s ",
      .raw_installation = json::Value(),
  };
  // The two times stay exactly as given, blanks included. The provider is set to slack and the
  // identity rebuilt from the trimmed team id, whatever they held. Blank optional fields and a
  // null raw_installation are left out, but team_name stays as an empty text. Unlike the merge,
  // this keeps user_token_type without a user token.
  EXPECT_EQ(json::to_string(record.normalized()),
            R"({"provider":"slack","identity":"slack:T1","team_id":"T1","team_name":"","bot_user_id":"B",)"
            R"("app_id":"A","token_type":"bot","access_token":"xoxb","granted_scopes":["a","b"],)"
            R"("user_granted_scopes":[],"user_token_type":"user","connected_at":" 2030-01-01T00:00:00+00:00 ",)"
            R"("updated_at":"later ","relay_session_id":"s"})");
}

TEST(SlackConnectionsStatus, NullsAndLeftOutKeys) {
  auto status = json::from_text<SlackConnectionsStatus>(
      R"({"relayConfigured":true,"tileState":"connected","connectedWorkspaceCount":1,"extra":{"a":1},)"
      R"("workspaces":[{"identity":"slack:T1","teamId":"T1","teamName":"Acme","isPrimary":true,)"
      R"("state":"needs_reauth","updatedAt":"2030-01-01T00:00:00Z","x":0}]})");
  ASSERT_TRUE(status) << status.error().message;
  // The absent configurationError, primaryAccountId and primaryTeamName are written as null, while
  // primaryUserName and primaryUserProfileImageUrl are left out. Unknown keys are skipped, both at
  // the top and inside a workspace.
  EXPECT_EQ(json::to_string(*status),
            R"({"relayConfigured":true,"configurationError":null,"tileState":"connected","primaryAccountId":null,)"
            R"("primaryTeamName":null,"connectedWorkspaceCount":1,"workspaces":[{"identity":"slack:T1","teamId":"T1",)"
            R"("teamName":"Acme","isPrimary":true,"state":"needs_reauth","updatedAt":"2030-01-01T00:00:00Z"}]})");

  auto full = json::from_text<SlackConnectionsStatus>(
      R"({"relayConfigured":false,"configurationError":"no relay","tileState":"disconnected","primaryAccountId":null,)"
      R"("primaryTeamName":"Acme","primaryUserName":"ada","primaryUserProfileImageUrl":"https://img",)"
      R"("connectedWorkspaceCount":0,"workspaces":[]})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(json::to_string(*full),
            R"({"relayConfigured":false,"configurationError":"no relay","tileState":"disconnected",)"
            R"("primaryAccountId":null,"primaryTeamName":"Acme","primaryUserName":"ada",)"
            R"("primaryUserProfileImageUrl":"https://img","connectedWorkspaceCount":0,"workspaces":[]})");
}

TEST(SlackConnectionsStatus, UnreadableStatuses) {
  // A complete workspace; the last case cuts it before updatedAt and closes it again, leaving it
  // one key short.
  const std::string row = R"({"identity":"i","teamId":"t","teamName":"n","isPrimary":false,"state":"connected","updatedAt":"u"})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"tileState":"connected","connectedWorkspaceCount":0,"workspaces":[]})", "missing field `relayConfigured`"},
      {R"({"relayConfigured":true,"connectedWorkspaceCount":0,"workspaces":[]})", "missing field `tileState`"},
      {R"({"relayConfigured":true,"tileState":"connected","workspaces":[]})", "missing field `connectedWorkspaceCount`"},
      {R"({"relayConfigured":true,"tileState":"connected","connectedWorkspaceCount":0})", "missing field `workspaces`"},
      {R"({"relayConfigured":true,"tileState":"linked","connectedWorkspaceCount":0,"workspaces":[]})",
       "unknown variant `linked`, expected one of `disconnected`, `connected`, `needs_reauth`"},
      {R"({"relayConfigured":true,"tileState":"connected","connectedWorkspaceCount":-1,"workspaces":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"relayConfigured":true,"tileState":"connected","connectedWorkspaceCount":1,"workspaces":[)" +
           row.substr(0, row.find(",\"updatedAt\"")) + "}]}",
       "missing field `updatedAt`"},
  };
  for (const auto& [body, message] : cases) {
    auto status = json::from_text<SlackConnectionsStatus>(body);
    ASSERT_FALSE(status) << body;
    // Only the start is compared, so whatever follows the message, such as a position, does not
    // matter here.
    EXPECT_TRUE(status.error().message.starts_with(message)) << status.error().message;
  }
}

TEST(SlackBodies, WrittenWithEveryKey) {
  EXPECT_EQ(json::to_string(SlackConnectorDisconnectRequest{"slack:T1"}), R"({"identity":"slack:T1"})");
  EXPECT_EQ(json::to_string(SlackConnectorDisconnectRequest{}), R"({"identity":null})");
  // A result made without values reads as pending, the answer a poll gives while the session is
  // not done.
  EXPECT_EQ(json::to_string(SlackConnectionPollResult{}), R"({"status":"pending","identity":null,"teamName":null})");
  EXPECT_EQ(json::to_string(SlackConnectionPollResult{SlackPollStatus::completed, "slack:T1", "Acme"}),
            R"({"status":"completed","identity":"slack:T1","teamName":"Acme"})");
  SlackAccountRecord record;
  record.identity = "slack:T1";
  // The first 64 characters end at the opening quote of the record's own identity, so the nesting
  // and the first keys are checked and the rest is not.
  EXPECT_EQ(json::to_string(SlackConnectorAccountUpsertRequest{"slack:T1", record}).substr(0, 64),
            R"({"identity":"slack:T1","record":{"provider":"slack","identity":")");
}

TEST(SlackAuthTestResponse, OkRequiredTheRestOptional) {
  auto bare = json::from_text<SlackAuthTestResponse>(R"({"ok":true,"url":"https://acme.slack.com/"})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->ok);
  EXPECT_FALSE(bare->team || bare->team_id || bare->user_id || bare->error);
  // Here the position counts too: the missing ok is noticed at the closing brace, character 24,
  // and the repeated key at its closing quote, character 16. A second ok is refused instead of
  // overriding the first.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"error":"invalid_auth"})", "missing field `ok` at line 1 column 24"},
      {R"({"ok":false,"ok":true})", "duplicate field `ok` at line 1 column 16"},
      {R"({"ok":true} x)", "trailing characters at line 1 column 13"},
      {R"({"ok":true,"team":7})", "invalid type: integer `7`, expected a string at line 1 column 19"},
  };
  for (const auto& [body, message] : failures) {
    auto reply = json::from_text<SlackAuthTestResponse>(body);
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error().message, message) << body;
  }
}

}  // namespace
}  // namespace tarvik::desktop::connectors::slack
