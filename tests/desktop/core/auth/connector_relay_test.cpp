/*
 * Pins how one set of relay functions serves several providers, each described by a RelayProvider
 * row that decides the error wording, how URLs are joined and which token keys are dropped.
 * Session ids are validated and placed in URLs, replies go through read_relay_reply and come out
 * as typed records or error text, and authorize URLs are handed to an opener. Replies are built in
 * memory and RecordingOpener takes the place of the system browser. Tests that need a variant row
 * change a copy of slack_relay, so the shared row stays intact for the others.
 */
#include "desktop/core/auth/connector_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::desktop::auth {
namespace {

// Folds success and failure into one string, so a table can list expected values and expected
// error messages in the same column. It can't tell a value from an error with the same text.
std::string text_of(const Result<std::string>& result) { return result ? *result : result.error().message; }

// Surrounding whitespace, braces, the urn:uuid: prefix and missing hyphens are all accepted and
// normalised away. Anything left over is refused, so an id with "/claim" behind it can't add a
// segment to the session URL.
TEST(RelaySessionId, EveryUuidFormComesBackLowerCaseHyphenated) {
  const std::pair<std::string, std::string> cases[] = {
      {" 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\t", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      // No version or variant is required.
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"abc", "Slack auth relay session_id must be a UUID"},
      {"", "Slack auth relay session_id must be a UUID"},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", "Slack auth relay session_id must be a UUID"},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/claim", "Slack auth relay session_id must be a UUID"},
  };
  for (const auto& [id, result] : cases) EXPECT_EQ(text_of(validate_relay_session_id(slack_relay, id)), result) << id;
}

// Leading slashes of the path are dropped before it is resolved, so the usual relative rules
// apply: the last segment of the base is replaced unless the base ends in a slash. Thus
// /team/slack gives /team/oauth/start, but /team/slack/ gives /team/slack/oauth/start. The query
// of the base is lost. A base without a scheme fails to parse, while mailto: parses but can't take
// a relative path, hence the two different messages.
TEST(RelayUrl, SlackResolvesThePathRelativeToTheBase) {
  struct Case {
    std::string base;
    std::string path;
    std::string result;
  };
  const Case cases[] = {
      {"https://relay.example.com", "/oauth/start", "https://relay.example.com/oauth/start"},
      {"https://relay.example.com", "//oauth/start", "https://relay.example.com/oauth/start"},
      {"https://relay.example.com/slack", "/oauth/start", "https://relay.example.com/oauth/start"},
      {"https://relay.example.com/team/slack", "/oauth/start", "https://relay.example.com/team/oauth/start"},
      {"https://relay.example.com/team/slack/", "/oauth/start", "https://relay.example.com/team/slack/oauth/start"},
      {"https://relay.example.com:8443/a?tenant=1", "/oauth/start", "https://relay.example.com:8443/oauth/start"},
      {"relay.example.com", "/oauth/start", "invalid Slack relay base URL: relay.example.com"},
      {"mailto:relay@example.com", "/oauth/start", "failed to build Slack relay URL for /oauth/start"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(relay_url(slack_relay, c.base, c.path)), c.result) << c.base;
}

// With from_origin only the scheme and host of the base survive. The first base tells the modes
// apart, since relative joining would keep /team; the second gives the same URL in both.
TEST(RelayUrl, FromOriginReplacesTheBasePath) {
  RelayProvider origin_row = slack_relay;
  origin_row.path_joining = RelayPathJoining::from_origin;
  EXPECT_EQ(text_of(relay_url(origin_row, "https://relay.example.com/team/slack", "/oauth/start")),
            "https://relay.example.com/oauth/start");
  EXPECT_EQ(text_of(relay_url(origin_row, "https://relay.example.com/slack", "/oauth/start")),
            "https://relay.example.com/oauth/start");
}

TEST(RelaySessionUrl, ValidatesTheIdAndAppendsTheClaim) {
  const std::string id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  EXPECT_EQ(text_of(relay_session_url(slack_relay, "https://relay.example.com", id, false)),
            "https://relay.example.com/oauth/session/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(text_of(relay_session_url(slack_relay, "https://relay.example.com", id, true)),
            "https://relay.example.com/oauth/session/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/claim");
  // Both the base and the id are bad here, and the id's message wins: the id is checked before the
  // URL is built.
  EXPECT_EQ(text_of(relay_session_url(slack_relay, "not a url", "x", true)),
            "Slack auth relay session_id must be a UUID");
}

// For this row a key is dropped when it ends in lower-case "_token", whatever its value, even
// null. Plain "token", "tokens" and keys in other letter case stay, and so does the string
// "access_token" as an array element, because only keys are compared. An object that loses its
// last member remains as {}. The expected text has its keys in byte order, which puts
// "Access_Token" first.
TEST(TokenMembers, LeftOutAtEveryDepth) {
  auto raw = json::parse(R"({
    "access_token":"xoxb","refresh_token":"r","token":"kept","Access_Token":"kept","id_TOKEN":"kept",
    "team":{"id":"T1","bot_token":"b"},
    "authed_user":{"id":"U1","access_token":"xoxp","scope":"a,b"},
    "list":[{"user_token":"u","n":1},"access_token",[{"x_token":null}]],
    "tokens":3,"ok":true,"nothing":null
  })");
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(json::to_string(without_token_members(*raw)),
            R"({"Access_Token":"kept","authed_user":{"id":"U1","scope":"a,b"},"id_TOKEN":"kept",)"
            R"("list":[{"n":1},"access_token",[{}]],"nothing":null,"ok":true,"team":{"id":"T1"},)"
            R"("token":"kept","tokens":3})");
  // A value that is not an object or array comes back unchanged.
  EXPECT_EQ(without_token_members(json::Value()), json::Value());
  EXPECT_EQ(without_token_members(json::Value("access_token")), json::Value("access_token"));
}

// One reply and the complete error message it must produce. The loops over these cases assert a
// failure, so a reply that decodes successfully doesn't belong in such a table.
struct ReplyCase {
  int status;
  std::string body;
  std::string text;
};

// On an error status the message is the body's "error" string, even an empty one; if that member
// is null, a number or absent, the whole body is shown instead. A success status whose body
// doesn't fit the record gives the parse failure. Bytes that are not UTF-8 give the read failure
// under 200 and 400 alike, so the text check comes before the status matters.
TEST(RelayReply, RefusalsAndUnreadableBodies) {
  const std::string label = "Slack auth relay start failed";
  const ReplyCase cases[] = {
      {400, R"({"error":"bad provider","code":"x"})", "Slack auth relay start failed (HTTP 400 Bad Request): bad provider"},
      {410, R"({"error":""})", "Slack auth relay start failed (HTTP 410 Gone): "},
      // A repeated key fails the record; the last value is still the body's "error" string.
      {409, R"({"error":"a","error":"b"})", "Slack auth relay start failed (HTTP 409 Conflict): b"},
      {502, "upstream down", "Slack auth relay start failed (HTTP 502 Bad Gateway): upstream down"},
      {500, "", "Slack auth relay start failed (HTTP 500 Internal Server Error): "},
      {500, R"({"error":null})", R"(Slack auth relay start failed (HTTP 500 Internal Server Error): {"error":null})"},
      {500, R"({"error":7})", R"(Slack auth relay start failed (HTTP 500 Internal Server Error): {"error":7})"},
      {599, "x", "Slack auth relay start failed (HTTP 599 <unknown status code>): x"},
      {200, "{}", "Slack auth relay start failed: failed to parse response body"},
      {200, "\xff", "Slack auth relay start failed: failed to read response body"},
      {400, "\xff", "Slack auth relay start failed: failed to read response body"},
  };
  for (const ReplyCase& c : cases) {
    auto read = read_relay_reply<RelayStartResponse>(slack_relay, RelayReply{c.status, c.body}, label);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().message, c.text) << c.body;
  }
  // Here the body itself is an error rather than a string. Its own message is replaced by the
  // row's read failure text.
  const RelayReply broken{200, platform::make_http_error(ErrorKind::body, "request or response body error")};
  auto read = read_relay_reply<RelayStartResponse>(slack_relay, broken, label);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Slack auth relay start failed: failed to read response body");
}

// The same repeated-key body that gives "b" under the Slack row is shown whole here: error_member
// takes the message from a strictly decoded record, and a repeated key makes that decoding fail.
// The {bytes} placeholder counts the body, 7 for {"x":1}.
TEST(RelayReply, AnotherRowWordsRefusalsItsOwnWay) {
  RelayProvider row = slack_relay;
  row.status_failure = "{label}: {message}";
  row.refusal_message = RelayRefusalMessage::error_member;
  row.decode_failure = "failed to parse relay response (HTTP {status}, {bytes} bytes)";
  auto refused = read_relay_reply<RelayStartResponse>(row, RelayReply{409, std::string(R"({"error":"a","error":"b"})")}, "start");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(start: {"error":"a","error":"b"})");
  auto undecodable = read_relay_reply<RelayStartResponse>(row, RelayReply{201, std::string(R"({"x":1})")}, "start");
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().message, "failed to parse relay response (HTTP 201, 7 bytes)");
}

// Fixes the status at 200, so a failure can only come from the body and the record's decoding
// rules.
template <class T>
Result<T> decode(std::string body) {
  return read_relay_reply<T>(slack_relay, RelayReply{200, std::move(body)}, "label");
}

TEST(RelayRecords, StartReply) {
  auto start = decode<RelayStartResponse>(
      R"({"sessionId":"S","provider":"slack","status":"pending","authorizeUrl":"https://a","expiresAt":"later","x":1} )");
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ(start->session_id, "S");
  EXPECT_EQ(start->authorize_url, "https://a");
  EXPECT_EQ(start->expires_at, "later");
  // Unknown members and trailing whitespace passed above. A missing authorizeUrl, a status outside
  // the known words and text after the closing brace each fail.
  for (const char* body : {R"({"sessionId":"S","provider":"slack","status":"pending","expiresAt":"e"})",
                           R"({"sessionId":"S","provider":"slack","status":"open","authorizeUrl":"u","expiresAt":"e"})",
                           R"({"sessionId":"S","provider":"slack","status":"pending","authorizeUrl":"u","expiresAt":"e"} x)"})
    EXPECT_FALSE(decode<RelayStartResponse>(body)) << body;
  // Members of the request keep a fixed order, provider before metadata, while the metadata
  // entries come out sorted by key: source precedes teamId although it was given second.
  EXPECT_EQ(json::to_string(RelayStartRequest{"slack", {{"teamId", "T1"}, {"source", "tarvik-desktop"}}}),
            R"({"provider":"slack","metadata":{"source":"tarvik-desktop","teamId":"T1"}})");
  EXPECT_EQ(json::to_string(ConnectionStartResult{"s-1"}), R"({"sessionId":"s-1"})");
}

TEST(RelayRecords, SessionView) {
  // The head stops after a comma with both objects still open. Each tail must therefore supply the
  // status and close the session and the envelope.
  const std::string head = R"({"session":{"id":"i","provider":"slack","createdAt":"c","updatedAt":"u","expiresAt":"e",)";
  auto bare = decode<RelaySessionEnvelope>(head + R"("status":"claimed"}})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->session.status, RelaySessionStatus::claimed);
  EXPECT_TRUE(bare->session.metadata.empty());
  EXPECT_FALSE(bare->session.scopes);
  EXPECT_FALSE(bare->session.error);

  auto full = decode<RelaySessionEnvelope>(
      head + R"("status":"failed","accountLabel":" Acme ","externalAccountId":"T1","scopes":["a"],"error":"denied",)"
             R"("metadata":{"source":"s"},"extra":[1]}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->session.account_label, " Acme ");
  EXPECT_EQ(full->session.scopes, std::vector<std::string>{"a"});
  EXPECT_EQ(full->session.error, "denied");
  EXPECT_EQ(full->session.metadata.at("source"), "s");

  // A null scopes reads as absent, the same as leaving it out.
  auto null_scopes = decode<RelaySessionEnvelope>(head + R"("status":"pending","scopes":null}})");
  ASSERT_TRUE(null_scopes) << null_scopes.error().message;
  EXPECT_FALSE(null_scopes->session.scopes);
  // Metadata is less lenient than scopes: it may be left out, but null or a non-string value
  // fails. An unknown status and a repeated id fail as well.
  for (const std::string tail : {R"("status":"pending","metadata":null}})", R"("status":"pending","metadata":{"a":1}}})",
                                 R"("status":"expired"}})", R"("status":"pending","id":"again"}})"})
    EXPECT_FALSE(decode<RelaySessionEnvelope>(head + tail)) << tail;
  EXPECT_FALSE(decode<RelaySessionEnvelope>(R"({"session":null})"));
}

// raw has to be present but may be null, whereas scopes and tokenType may be left out. Scopes keep
// the order of the reply: "b","a" is not sorted.
TEST(RelayRecords, ClaimAndInstallation) {
  const std::string session = R"("session":{"id":"i","provider":"slack","status":"completed","createdAt":"c",)"
                              R"("updatedAt":"u","expiresAt":"e"})";
  auto null_raw = decode<RelayClaimResponse>(
      "{" + session + R"(,"installation":{"provider":"slack","accountLabel":"A","externalAccountId":"T","raw":null}})");
  ASSERT_TRUE(null_raw) << null_raw.error().message;
  EXPECT_TRUE(null_raw->installation.raw.is_null());
  EXPECT_TRUE(null_raw->installation.scopes.empty());
  EXPECT_FALSE(null_raw->installation.token_type);

  auto full = decode<RelayClaimResponse>("{" + session +
                                         R"(,"installation":{"provider":"slack","accountLabel":"A","externalAccountId":"T",)"
                                         R"("scopes":["b","a"],"tokenType":"bot","raw":{"ok":true}}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->installation.scopes, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(full->installation.token_type, "bot");
  EXPECT_EQ(json::to_string(full->installation.raw), R"({"ok":true})");

  for (const std::string installation :
       {R"("installation":null)", R"("installation":{"provider":"slack","accountLabel":"A","externalAccountId":"T"})",
        R"("installation":{"provider":"slack","accountLabel":"A","externalAccountId":"T","scopes":null,"raw":1})"})
    EXPECT_FALSE(decode<RelayClaimResponse>("{" + session + "," + installation + "}")) << installation;
}

// Opener that launches nothing and keeps what it was asked to open.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    // The URL is recorded before the failure check, so a failed attempt still shows up in opened.
    opened.emplace_back(url);
    if (fail) return make_error("gio: could not launch https://secret-state");
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("unused"); }
  Status reveal(const std::filesystem::path&) override { return make_error("unused"); }

  std::vector<std::string> opened;
  bool fail = false;
};

TEST(AuthorizeUrl, OnlyHttpsPagesAreOpenedAsTheirSerialisation) {
  const std::pair<std::string, std::string> refused[] = {
      {"file:///etc/passwd", ""}, {"javascript:alert(1)", ""}, {"http://relay.example.com/a", ""},
      {"slack://open", ""},       {"/relative/page", ""},      {"https://", ""},
  };
  for (const auto& [url, unused] : refused) {
    // A fresh opener for each URL keeps the emptiness check about that URL alone.
    RecordingOpener opener;
    Status opened = open_authorize_url(slack_relay, &opener, url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().message, "Slack auth relay returned an invalid authorize URL") << url;
    EXPECT_TRUE(opener.opened.empty()) << url;
  }
  RecordingOpener opener;
  // The opener gets the parsed URL written out again, not the input: spaces around it are trimmed,
  // scheme and host are lower-cased, the default port 443 goes and the inner space becomes %20.
  ASSERT_TRUE(open_authorize_url(slack_relay, &opener, " HTTPS://Slack.Example.com:443/oauth?state=a b"));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://slack.example.com/oauth?state=a%20b"});
}

// The Slack row puts its fixed text in place of the opener's message, so the URL in that message
// doesn't reach the result. A null opener is allowed and ends in the same text.
TEST(AuthorizeUrl, OpenerFailuresShowTheRowText) {
  RecordingOpener opener;
  opener.fail = true;
  Status failed = open_authorize_url(slack_relay, &opener, "https://slack.example.com/oauth");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to open the system browser");
  Status no_opener = open_authorize_url(slack_relay, nullptr, "https://slack.example.com/oauth");
  ASSERT_FALSE(no_opener);
  EXPECT_EQ(no_opener.error().message, "failed to open the system browser");

  RelayProvider own_text = slack_relay;
  // An empty opener_failure means the opener's own message is passed on. The opener still has fail
  // set from above.
  own_text.opener_failure = {};
  Status passed_on = open_authorize_url(own_text, &opener, "https://slack.example.com/oauth");
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error().message, "gio: could not launch https://secret-state");
}

// The Asana and DocuSign rows differ only in their provider word and in the
// token keys their stored installation drops.
struct WorkRow {
  const RelayProvider* row;
  std::string word;
};
// Shared by the tests that differ only in the provider word. The token key test has its own table,
// because there the two rows expect different results.
const WorkRow work_rows[] = {{&asana_relay, "Asana"}, {&docusign_relay, "DocuSign"}};

TEST(WorkRelayRows, TextsCarryTheProviderWord) {
  for (const auto& [row, word] : work_rows) {
    // The id is trimmed before it is quoted in the message. Unlike Slack's text, this one repeats
    // the id, while the base URL message below leaves the base out.
    EXPECT_EQ(text_of(validate_relay_session_id(*row, "  not-a-uuid ")), "invalid " + word + " relay session id 'not-a-uuid'");
    EXPECT_EQ(text_of(relay_url(*row, "relay.example.com", "/oauth/start")), "invalid " + word + " relay base URL");
    // The path and query of the base are not used, and the id is canonical.
    EXPECT_EQ(text_of(relay_session_url(*row, "https://relay.example.com:8443/team/asana?x=1",
                                        "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", true)),
              "https://relay.example.com:8443/oauth/session/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/claim");
    EXPECT_EQ(text_of(relay_url(*row, "https://relay.example.com/team/", "/oauth/start")),
              "https://relay.example.com/oauth/start");

    const std::string label = word + " auth relay claim failed";
    // Error statuses give the label and a message without the HTTP status. The parse and read
    // failures do without the label; the parse text shows status and body size instead, 17 bytes
    // for {"sessionId":"s"}. A body shown whole keeps its trailing space.
    const ReplyCase replies[] = {
        {403, R"({"error":"bad admin token"})", label + ": bad admin token"},
        {500, "", label + ": "},
        {502, R"({"error":null} )", label + R"(: {"error":null} )"},
        {409, R"({"message":"x","error":7})", label + R"(: {"message":"x","error":7})"},
        {200, R"({"sessionId":"s"})", "failed to parse " + word + " relay response (HTTP 200 OK, 17 bytes)"},
        {201, "", "failed to parse " + word + " relay response (HTTP 201 Created, 0 bytes)"},
        {200, "\xff", "failed to read " + word + " relay response body"},
    };
    for (const ReplyCase& c : replies) {
      auto read = read_relay_reply<RelayStartResponse>(*row, RelayReply{c.status, c.body}, label);
      ASSERT_FALSE(read) << word << c.body;
      EXPECT_EQ(read.error().message, c.text) << word << c.body;
    }
  }
}

TEST(WorkRelayRows, OnlyHttpsAuthorizePagesOpenAndTheOpenersTextPassesOn) {
  for (const auto& [row, word] : work_rows) {
    for (const std::string url : {"file:///etc/passwd", "http://relay.example.com/a", "asana://open", "/relative"}) {
      RecordingOpener opener;
      Status opened = open_authorize_url(*row, &opener, url);
      ASSERT_FALSE(opened) << url;
      EXPECT_EQ(opened.error().message, word + " auth relay returned an invalid authorize URL");
      EXPECT_TRUE(opener.opened.empty()) << url;
    }
    RecordingOpener opener;
    ASSERT_TRUE(open_authorize_url(*row, &opener, "HTTPS://App.Example.com/oauth?state=a b"));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://app.example.com/oauth?state=a%20b"});
    opener.fail = true;
    Status failed = open_authorize_url(*row, &opener, "https://app.example.com/oauth");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "gio: could not launch https://secret-state");
  }
}

// Both rows drop "token" and the lower-case keys ending in "_token". DocuSign also drops
// accessToken, idToken and ID_TOKEN, which Asana keeps. Neither touches token_type or the empty
// key.
TEST(WorkRelayRows, EachRowDropsItsOwnTokenKeys) {
  auto raw = json::parse(R"({
    "access_token":"a","refresh_token":"r","token":"t","accessToken":"c","ID_TOKEN":"i","token_type":"bearer",
    "expires_in":3600,"data":{"gid":"1","bot_token":"b"},"list":[{"idToken":"x","n":1}],"":"empty"
  })");
  ASSERT_TRUE(raw) << raw.error().message;
  const std::pair<const RelayProvider*, std::string> cases[] = {
      {&asana_relay, R"({"":"empty","ID_TOKEN":"i","accessToken":"c","data":{"gid":"1"},"expires_in":3600,)"
                     R"("list":[{"idToken":"x","n":1}],"token_type":"bearer"})"},
      {&docusign_relay, R"({"":"empty","data":{"gid":"1"},"expires_in":3600,"list":[{"n":1}],"token_type":"bearer"})"},
  };
  for (const auto& [row, text] : cases) {
    // Both cases read the same raw value, so sanitize has to return a new value and leave its
    // argument alone; otherwise the second row would start from a stripped one.
    const json::Value before = *raw;
    EXPECT_EQ(json::to_string(row->sanitize(*raw)), text);
    EXPECT_EQ(*raw, before);
  }
}

}  // namespace
}  // namespace tarvik::desktop::auth
