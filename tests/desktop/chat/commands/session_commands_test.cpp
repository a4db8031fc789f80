// The chat control-plane commands through the application's router, against
// the peer as the control plane: what each sends, what it hands back, and
// its failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "chat_fixture.h"
#include "desktop/chat/commands/session_commands.h"
#include "desktop/chat/commands/turn_commands.h"
#include "support/control_plane_table.h"

namespace tarvik::desktop::chat::test {
namespace {

using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using test_support::Reply;
using Outcome = DesktopAuthRefreshOutcome;

// Calls the chat commands through a router inside the test process, with a scripted HTTP peer
// behind it, and checks both ends: the request the peer recorded and the JSON handed back.
// Successful exchanges come from a table local to one test, while every_command holds a minimal
// valid call for each command and feeds the tests of bad replies, refused refreshes and an
// unreachable peer. The peer keeps its requests for the length of a test, so checks count them or
// look at the last one. The closing tests pass sample calls to a shared helper that checks the
// command tables themselves.
#define SUMMARY                                                                                                      \
  R"("id":"s1","title":"T","created_at":"c","updated_at":"u","channel_id":"ch","channel_kind":"control_plane",)" \
  R"("channel_label":"Tarvik","session_scope":"manual")"

// One scripted exchange. The first two fields make the call, method and path say where the peer
// puts the reply, and the last three are what the test expects. Path and target differ wherever
// escaping matters: the id s/1?x#y is matched as it stands but must be sent as s%2F1%3Fx%23y.
struct RequestCase {
  std::string_view command;
  std::string_view arguments;
  std::string_view method;
  std::string_view path;  // as the peer matches it: decoded
  Reply reply;
  std::string_view target;           // as sent
  // An empty string and no value both compare as an empty body, but the empty string also demands
  // a Content-Length of 0.
  std::optional<std::string_view> body;  // none: no body at all
  std::string_view result;
};

class ChatCommands : public ChatFixture {};

// The rows pin down how absent and empty differ: a null channelId is left out of the query, while
// "" and 0 are sent as channel_id= and limit=0. chat_create_session, by contrast, sends absent
// fields as explicit nulls in its body. They also separate two encodings of a space: + in a query,
// %20 in a path segment.
TEST_F(ChatCommands, EachCommandSendsItsRequestAndHandsBackTheRecord) {
  // SUMMARY has no braces of its own, so a reply can add an unknown key after it while the
  // expected result closes at once. Many replies carry extra keys or a shuffled order, and the
  // results show the record's own keys in its own order. Optional fields that are missing stay
  // missing, as in {"chat_count":1}, but a session view gets empty lists for turns, items and
  // action_executions.
  const RequestCase cases[] = {
      {"chat_list_sessions", "{}", "GET", "/v2/chat/sessions",
       reply_json(200, R"([{"session":{)" SUMMARY R"(,"extra":1},"message_count":3,"unknown":true}])"),
       "/v2/chat/sessions", std::nullopt, R"([{"session":{)" SUMMARY R"(},"message_count":3}])"},
      {"chat_list_sessions",
       R"({"ownerAccountId":"a+b","ownerScope":"any text?","channelId":"","limit":0})", "GET",
       "/v2/chat/sessions", reply_json(200, "[]"),
       "/v2/chat/sessions?limit=0&channel_id=&owner_scope=any+text%3F&owner_account_id=a%2Bb", std::nullopt, "[]"},
      {"chat_list_session_owners", R"({"channelId":"c 1"})", "GET", "/v2/chat/session-owners",
       reply_json(200, R"([{"chat_count":2,"owner_email":"e@x","x":0},{"chat_count":1}])"),
       "/v2/chat/session-owners?channel_id=c+1", std::nullopt, R"([{"owner_email":"e@x","chat_count":2},{"chat_count":1}])"},
      {"chat_list_session_owners", R"({"channelId":null})", "GET", "/v2/chat/session-owners", reply_json(200, "[]"),
       "/v2/chat/session-owners", std::nullopt, "[]"},
      {"chat_list_channels", "{}", "GET", "/v2/chat/channels",
       reply_json(200, R"([{"updated_at":"u","created_at":"c","is_builtin":true,"label":"Chat","kind":"slack",)"
                       R"("id":"ch1","extra":null}])"),
       "/v2/chat/channels", std::nullopt,
       R"([{"id":"ch1","kind":"slack","label":"Chat","is_builtin":true,"created_at":"c","updated_at":"u"}])"},
      {"chat_create_session", "{}", "POST", "/v2/chat/sessions", reply_json(201, "{" SUMMARY "}"),
       "/v2/chat/sessions", R"({"channel_id":null,"title":null})", "{" SUMMARY "}"},
      {"chat_create_session", R"({"title":"","channelId":"ch"})", "POST", "/v2/chat/sessions",
       reply_json(200, "{" SUMMARY "}"), "/v2/chat/sessions", R"({"channel_id":"ch","title":""})", "{" SUMMARY "}"},
      {"chat_rename_session", R"({"sessionId":"s/1?x#y","title":""})", "PATCH", "/v2/chat/sessions/s/1?x#y",
       reply_status(204), "/v2/chat/sessions/s%2F1%3Fx%23y", R"({"title":""})", "null"},
      {"chat_delete_session", R"({"sessionId":"../reset"})", "DELETE", "/v2/chat/sessions/../reset",
       reply_status(204), "/v2/chat/sessions/..%2Freset", std::nullopt, "null"},
      {"chat_reset_session", R"({"sessionId":"s 1"})", "POST", "/v2/chat/sessions/s 1/reset",
       reply_text(200, "reset"), "/v2/chat/sessions/s%201/reset", "", "null"},
      {"chat_reset", "{}", "POST", "/v2/chat/reset", reply_json(200, "{}"), "/v2/chat/reset", "", "null"},
      {"chat_get_session_view", R"({"sessionId":"s1"})", "GET", "/v2/chat/sessions/s1/view",
       reply_json(200, R"({"last_seq":9,"session":{)" SUMMARY R"(},"junk":[1]})"), "/v2/chat/sessions/s1/view",
       std::nullopt,
       R"({"session":{)" SUMMARY R"(},"turns":[],"items":[],"action_executions":[],)"
       R"("editor":{"documents":[]},"last_seq":9})"},
      {"chat_steer_turn", R"({"sessionId":"s1","turnId":"t/2","inputText":"  more  "})", "POST",
       "/v2/chat/sessions/s1/turns/t/2/input",
       reply_json(200, R"({"accepted":false,"delivery":"next_turn","detail":"queued","other":1})"),
       "/v2/chat/sessions/s1/turns/t%2F2/input",
       R"({"input_text":"  more  ","attachments":[],"requested_skill_slugs":[],"delivery":"current_turn"})",
       R"({"delivery":"next_turn","accepted":false,"detail":"queued"})"},
      {"chat_interrupt_turn", R"({"sessionId":"s1","turnId":"t2"})", "POST", "/v2/chat/sessions/s1/turns/t2/interrupt",
       reply_json(200, R"({"status":"cancelled","accepted":true,"turn_id":"t2","session_id":"s1"})"),
       "/v2/chat/sessions/s1/turns/t2/interrupt", R"({"mode":"stop","reason":"user_requested"})",
       R"({"session_id":"s1","turn_id":"t2","accepted":true,"status":"cancelled"})"},
      {"chat_create_turn",
       R"({"sessionId":"s1","request":{"metadata":{"b":1,"a":2},"editor_context":null,"input_text":"hi","x":1}})",
       "POST", "/v2/chat/sessions/s1/turns", reply_json(202, R"({"turn_id":"t9","queued":true})"),
       "/v2/chat/sessions/s1/turns",
       R"({"input_text":"hi","attachments":[],"requested_skill_slugs":[],"metadata":{"a":2,"b":1}})",
       R"({"turn_id":"t9"})"},
      {"chat_execute_action",
       R"({"request":{"action_id":"retry","revision":4,"item_id":"i1","session_id":"s1","input":null}})", "POST",
       "/v2/chat/actions", reply_json(200, R"({"execution_id":"e1","status":"executing"})"), "/v2/chat/actions",
       R"({"session_id":"s1","item_id":"i1","revision":4,"action_id":"retry"})",
       R"({"execution_id":"e1","status":"executing"})"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.arguments));
    // Some rows share a method and path, so a later script has to take the place of an earlier
    // one: the second chat_list_sessions row expects [] and not the first row's record.
    peer_.on(std::string(c.method), std::string(c.path), c.reply);
    const CommandReply reply = call(c.command, c.arguments);
    EXPECT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, c.result);

    const auto requests = peer_.requests();
    // The count runs across all rows, so every command must send exactly one request; a second one
    // would fail here. The assertion also makes sure that back() has an element to return.
    ASSERT_EQ(requests.size(), ++seen);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body.value_or(""));
    // The token is the one the fixture's session supplies, not something the row passes in.
    EXPECT_EQ(sent.header("Authorization"), "Bearer desk-token");
    EXPECT_EQ(sent.header("x-tarvik-requested-by"), "tarvik-desktop");
    // Three cases: a body with text must be labelled as JSON, an empty one must announce its zero
    // length, and for rows without a body neither header is checked.
    if (c.body && !c.body->empty()) {
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
    } else if (c.body) {
      // A POST without a body says so.
      EXPECT_EQ(sent.header("Content-Length"), "0");
    }
  }
}

TEST_F(ChatCommands, RepliesWithoutContentAcceptAnySuccessUnread) {
  // One of these bodies is plain text that no JSON parser would take, and 299 is a success code
  // without a standard meaning. The command has to judge by the success range alone.
  const Reply replies[] = {reply_status(204), reply_text(200, ""), reply_text(200, "not json at all"),
                           reply_text(299, "x")};
  for (const auto& scripted : replies) {
    peer_.on("DELETE", "/v2/chat/sessions/s1", scripted);
    EXPECT_EQ(call("chat_delete_session", R"({"sessionId":"s1"})").json, "null");
  }
  // A success whose body never ends does not hold the answer back.
  peer_.on("POST", "/v2/chat/reset", test_support::reply_stream({"{"}).held_open(10s));
  // The peer holds the unfinished body for 10 s, so a command that read to its end could not meet
  // the 2 s bound.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("chat_reset").json, "null");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The call and its place on the peer, as in RequestCase, but without a reply or expectations,
// since each test supplies its own. The label is the phrase that the error messages put after
// "control-plane" or after "invalid control-plane JSON for".
struct FailureCase {
  std::string_view command;
  std::string_view arguments;
  std::string_view method;
  std::string_view path;
  std::string_view label;
};

// Arguments must pass the commands' own checks, or the tests would see an argument error in place
// of the failure they script. A row added here is at once run against failure statuses, a refused
// refresh and an unreachable peer, and against malformed bodies too unless returns_a_record
// excludes it.
const FailureCase every_command[] = {
    {"chat_list_sessions", "{}", "GET", "/v2/chat/sessions", "list chat sessions"},
    {"chat_list_session_owners", "{}", "GET", "/v2/chat/session-owners", "list chat session owners"},
    {"chat_list_channels", "{}", "GET", "/v2/chat/channels", "list chat channels"},
    {"chat_create_session", "{}", "POST", "/v2/chat/sessions", "create chat session"},
    {"chat_rename_session", R"({"sessionId":"s1","title":"x"})", "PATCH", "/v2/chat/sessions/s1",
     "rename chat session"},
    {"chat_delete_session", R"({"sessionId":"s1"})", "DELETE", "/v2/chat/sessions/s1", "delete chat session"},
    {"chat_reset_session", R"({"sessionId":"s1"})", "POST", "/v2/chat/sessions/s1/reset", "reset chat session"},
    {"chat_reset", "{}", "POST", "/v2/chat/reset", "reset chat state"},
    {"chat_get_session_view", R"({"sessionId":"s1"})", "GET", "/v2/chat/sessions/s1/view", "get chat session view"},
    {"chat_create_turn", R"({"sessionId":"s1","request":{"input_text":"hi"}})", "POST", "/v2/chat/sessions/s1/turns",
     "create chat turn"},
    {"chat_steer_turn", R"({"sessionId":"s1","turnId":"t1","inputText":"x"})", "POST",
     "/v2/chat/sessions/s1/turns/t1/input", "steer chat turn"},
    {"chat_interrupt_turn", R"({"sessionId":"s1","turnId":"t1"})", "POST", "/v2/chat/sessions/s1/turns/t1/interrupt",
     "interrupt chat turn"},
    {"chat_execute_action", R"({"request":{"session_id":"s","item_id":"i","revision":1,"action_id":"a"}})", "POST",
     "/v2/chat/actions", "execute chat action"},
};

// Names the four commands that answer null and leave a success body unread. Any other name counts
// as returning a record, so a new command without one has to be added here.
bool returns_a_record(std::string_view command) {
  return command != "chat_rename_session" && command != "chat_delete_session" && command != "chat_reset_session" &&
         command != "chat_reset";
}

TEST_F(ChatCommands, FailureStatusesCarryTheLabelTheStatusAndTheWholeBody) {
  for (const auto& c : every_command) {
    SCOPED_TRACE(c.command);
    // 599 has no standard reason phrase and shows the placeholder text; the one row with 403 shows
    // that a known code brings its phrase along.
    const int status = c.command == "chat_get_session_view" ? 403 : 599;
    peer_.on(std::string(c.method), std::string(c.path), reply_text(status, " no\n(really) "));
    // The leading space, the line break and the trailing space of the body must all survive. For
    // chat_reset the message starts with control-plane reset chat state failed (599 <unknown
    // status code>): and the body follows untrimmed.
    const std::string expected = "control-plane " + std::string(c.label) + " failed (" +
                                 (status == 403 ? "403 Forbidden" : "599 <unknown status code>") +
                                 "): " + " no\n(really) ";
    EXPECT_EQ(call(c.command, c.arguments).json, json::to_string(expected));

    // A failure body that breaks off cannot be shown.
    peer_.on(std::string(c.method), std::string(c.path), reply_text(500, "partial body").broken_off());
    // When the body breaks off, the status is still reported and a fixed placeholder stands where
    // the text would be, so the partial body is not shown.
    EXPECT_EQ(call(c.command, c.arguments).json,
              json::to_string("control-plane " + std::string(c.label) +
                              " failed (500 Internal Server Error): <unreadable response body>"));
  }
}

TEST_F(ChatCommands, SuccessBodiesThatAreNotTheRecordGiveTheJsonText) {
  // Each body has to be wrong for all the commands it is tried on. The array looks like a session
  // list, but its session has only an id, and the last object resembles an interrupt result
  // without turn_id and accepted.
  const Reply bad_bodies[] = {reply_text(200, ""), reply_json(200, R"({"unrelated":true})"), reply_status(204),
                              reply_json(200, R"([{"session":{"id":"s1"},"message_count":1}])"),
                              reply_json(200, R"({"session_id":"s1","status":"running"})")};
  for (const auto& c : every_command) {
    // The four commands without a record would accept these bodies, since they do not read them.
    if (!returns_a_record(c.command)) continue;
    SCOPED_TRACE(c.command);
    for (const auto& body : bad_bodies) {
      peer_.on(std::string(c.method), std::string(c.path), body);
      // The message is the same for an empty body, a missing field and a wrong shape; only the
      // label varies.
      EXPECT_EQ(call(c.command, c.arguments).json,
                json::to_string("invalid control-plane JSON for " + std::string(c.label) +
                                ": error decoding response body"));
    }
  }
}

TEST_F(ChatCommands, SessionViewOf404IsNullAndItsBodyIsLeftUnread) {
  // A missing session is an answer, not an error: the reply is ok with null, while the 403 tried
  // above stays a failure. The body is held open for 10 s, so the 2 s bound shows that the status
  // alone decides.
  Reply not_found = test_support::reply_stream({"no such session"}).held_open(10s);
  not_found.status = 404;
  peer_.on("GET", "/v2/chat/sessions/gone/view", not_found);
  const auto start = std::chrono::steady_clock::now();
  const CommandReply reply = call("chat_get_session_view", R"({"sessionId":"gone"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
}

TEST_F(ChatCommands, ArgumentsAreCheckedBeforeAnythingIsSent) {
  // The first row spells out the whole message for a missing key. The other two stop after the
  // colon, so the detail that follows may change without breaking the test.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"title":"x"})",
       "invalid args `sessionId` for command `chat_rename_session`: command chat_rename_session missing required key "
       "sessionId"},
      {R"({"sessionId":null,"title":"x"})", "invalid args `sessionId` for command `chat_rename_session`: "},
      {R"({"sessionId":"s1","title":7})", "invalid args `title` for command `chat_rename_session`: "},
  };
  for (const auto& [arguments, prefix] : cases) {
    const CommandReply reply = call("chat_rename_session", arguments);
    EXPECT_FALSE(reply.ok);
    // The reply is JSON text, so an error message begins with a quotation mark.
    EXPECT_THAT(reply.json, testing::StartsWith("\"" + std::string(prefix)));
  }
  // Zero is accepted as a limit in the table of successful requests; a negative number is not.
  EXPECT_THAT(call("chat_list_sessions", R"({"limit":-1})").json,
              testing::StartsWith(R"("invalid args `limit` for command `chat_list_sessions`: )"));
  EXPECT_THAT(call("chat_create_turn", R"({"sessionId":"s1","request":{"input_text":"x","editor_context":5}})").json,
              testing::HasSubstr("expected struct ChatTurnEditorContext"));
  // One check covers all five calls above: none of them reached the peer.
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(ChatCommands, ARefusedSessionRefreshSendsNothing) {
  // The fixture has already stored a token, yet the refresher's final failure must win. Its
  // message becomes the reply as it is, without the command's label.
  state_.install_auth_refresher(
      std::make_shared<desktop::test::ScriptedRefresher>(Outcome::TerminalFailure{"desktop session revoked"}));
  for (const auto& c : every_command) EXPECT_EQ(call(c.command, c.arguments).json, R"("desktop session revoked")");
  EXPECT_TRUE(peer_.requests().empty());
}

// Builds its own state and router because the fixture sets a base URL before each test, which
// would hide the phase without one. The same router serves both phases, so the change of message
// comes from the base URL alone.
TEST(ChatCommandsUnreachable, BeforeTheBootstrapAndWithoutAPeer) {
  AppState state("/out", DesktopDistribution::employee);
  RecordingEventSink events;
  const Router router(application_commands(), {state, events});
  for (const auto& c : every_command)
    EXPECT_EQ(desktop::test::call(router, c.command, args(c.arguments)).json,
              R"("Control plane is still starting up. Please wait...")")
        << c.command;

  // Declared outside the block because the expected messages need the URL after the peer is gone.
  std::string closed;
  {
    // The peer lives only inside this block. Its URL stays set in the state after the peer is
    // destroyed, so the calls below find nobody at that place.
    test_support::HttpPeer gone;
    closed = gone.url("");
    ASSERT_TRUE(state.set_control_plane_base_url(closed));
  }
  for (const auto& c : every_command) {
    // chat_create_turn has a text of its own that names no URL. The other commands report the full
    // one, which is the base without a trailing slash followed by the row's path.
    const std::string expected =
        c.command == "chat_create_turn"
            ? R"("Tarvik couldn't reach the service. Check your connection and try again.")"
            : json::to_string("failed to contact control-plane: error sending request for url (" + closed +
                              std::string(c.path) + ")");
    EXPECT_EQ(desktop::test::call(router, c.command, args(c.arguments)).json, expected) << c.command;
  }
}

TEST_F(ChatCommands, TheSessionTableOnTheWire) {
  // The third field is the expected JSON body, given only where a command sends one. The ids
  // contain /, ?, #, % or are just "..", text that would change the path if it were put into the
  // URL raw.
  const test_support::RowSample samples[] = {
      {"chat_list_sessions", R"({"limit":5,"channelId":"c 1","ownerScope":"a?b","ownerAccountId":"x+y"})"},
      {"chat_list_session_owners", R"({"channelId":"c/1"})"},
      {"chat_list_channels"},
      {"chat_rename_session", R"({"sessionId":"s/1 ?","title":"T"})", R"({"title":"T"})"},
      {"chat_delete_session", R"({"sessionId":".."})"},
      {"chat_reset_session", R"({"sessionId":"s#1"})"},
      {"chat_reset"},
      {"chat_get_session_view", R"({"sessionId":"s%1"})"},
      {"chat_create_session", R"({"title":"T","channelId":"c"})", R"({"channel_id":"c","title":"T"})"},
  };
  // The callback takes arguments that are already parsed, so it goes to the router directly; the
  // fixture's own call() starts from text. The token must match the one the fixture's session
  // supplies.
  test_support::expect_table_on_the_wire(
      peer_, chat_session_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return desktop::test::call(router_, name, arguments); },
      "desk-token");
}

TEST_F(ChatCommands, TheTurnTableOnTheWire) {
  // These four commands and the nine sampled above make up the thirteen rows of every_command. The
  // expected bodies include what the caller did not give: empty attachments and
  // requested_skill_slugs, the current_turn delivery, and the interrupt's mode and reason.
  const test_support::RowSample samples[] = {
      {"chat_create_turn", R"({"sessionId":"s/1","request":{"input_text":"hi"}})",
       R"({"input_text":"hi","attachments":[],"requested_skill_slugs":[]})"},
      {"chat_steer_turn", R"({"sessionId":"s 1","turnId":"t?2","inputText":"x"})",
       R"({"input_text":"x","attachments":[],"requested_skill_slugs":[],"delivery":"current_turn"})"},
      {"chat_interrupt_turn", R"({"sessionId":"s1","turnId":".."})", R"({"mode":"stop","reason":"user_requested"})"},
      {"chat_execute_action", R"({"request":{"session_id":"s","item_id":"i","revision":1,"action_id":"a"}})",
       R"({"session_id":"s","item_id":"i","revision":1,"action_id":"a"})"},
  };
  test_support::expect_table_on_the_wire(
      peer_, chat_turn_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return desktop::test::call(router_, name, arguments); },
      "desk-token");
}

}  // namespace
}  // namespace tarvik::desktop::chat::test
