// The skill, editor and audit commands through the application's router,
// with the peer as the control plane: what each sends, what it hands back,
// and its failure texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/chat_contract/fixtures.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/chat/resources/editor_commands.h"
#include "desktop/chat/resources/skill_commands.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "desktop/core/control_plane/fixtures.h"
#include "fixtures.h"
#include "support/http_peer.h"

namespace tarvik::desktop::chat::resources::testing {
namespace {

using desktop::test::call;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;
using Outcome = DesktopAuthRefreshOutcome;

// Shared by the replies below, which are joined from it at start-up; it has to stay above them,
// because constants in one file are initialised in order.
const std::string basis = R"({"role_bindings_version":"rb"})";
// The reply has its keys in another order than the written form and carries an unknown "extra", so
// handing the peer's text straight through would not pass.
const std::string browse_reply =
    R"({"computed_at":"c","basis":)" + basis + R"(,"results":{"skills":[{"skill":)" + minimal_summary +
    R"(,"affordances":)" + all_affordances + R"(}]},"extra":1})";
// The record as the application writes it: basis, results, computed_at, with the unknown key gone.
const std::string browse_written = R"({"basis":)" + basis + R"(,"results":{"skills":[{"skill":)" +
                                   minimal_summary_written + R"(,"affordances":)" + all_affordances +
                                   R"(}]},"computed_at":"c"})";
// The inner list is left out here; the written form must supply it as an empty array.
const std::string search_reply = R"({"basis":)" + basis + R"(,"results":{},"computed_at":"c"})";
const std::string search_written = R"({"basis":)" + basis + R"(,"results":{"results":[]},"computed_at":"c"})";
const std::string attachable_reply = R"({"basis":)" + basis + R"(,"results":{},"computed_at":"c"})";
const std::string attachable_written = R"({"basis":)" + basis + R"(,"results":{"skills":[]},"computed_at":"c"})";
// Affordances come before the skill here and after it in the written form, so this also tests the
// key order inside the results.
const std::string detail_reply =
    R"({"basis":)" + basis + R"(,"results":{"affordances":)" + all_affordances + R"(,"skill":)" + minimal_summary +
    R"(},"computed_at":"c"})";
// Cutting the last character removes the closing brace of the summary, so the detail lists can be
// appended to the same object before it is closed again. The reply names none of these lists, so
// each is expected to be written as empty.
const std::string detail_written =
    R"({"basis":)" + basis + R"(,"results":{"skill":)" +
    minimal_summary_written.substr(0, minimal_summary_written.size() - 1) +
    R"(,"activation_modes":[],"delegate_agent_refs":[],"workflow_refs":[],"tool_refs":[],"required_connectors":[],)"
    R"("required_policy_packs":[],"template_dirs":[],"reference_dirs":[],"eval_dirs":[]},"affordances":)" +
    all_affordances + R"(},"computed_at":"c"})";
const std::string document_reply = R"({"document":)" + chat_contract::testing::document_given + R"(,"x":[1]})";
const std::string document_written = R"({"document":)" + chat_contract::testing::document_written + "}";
// An unknown key goes and a missing list is filled in: "later" is dropped and "documents" appears
// as [].
const std::string workspace_reply = R"({"editor":{"active_document_id":"d1","later":true}})";
const std::string workspace_written = R"({"editor":{"active_document_id":"d1","documents":[]}})";
const std::string history_reply = R"({"document_id":"d","head_revision":7,"revisions":[]})";
// Already in written form, so this one text serves as both the reply and the expected result.
const std::string audit_reply = R"({"events":[],"next_after_sequence":12})";

// One row of the table: the call, the request it must cause, and the reply with the result made
// from it.
struct Exchange {
  std::string name;
  std::string command;
  json::Value args;
  std::string method;
  std::string path;    // as the peer matches it: decoded, without the query
  std::string target;  // as sent
  // Empty means that the request has no body, which differs from the body "{}" sent for a request
  // whose fields are all absent.
  std::optional<std::string> body;
  std::string reply;
  // The exact JSON text of the command's reply, key order included.
  std::string result;
};

// Turns the JSON text of a table row into the value a command takes.
json::Value args(std::string_view text) { return json::parse(text).value(); }

// Query and path are escaped differently. In a query a space becomes "+" and "a&b=c" becomes
// "a%26b%3Dc"; in a path a space is "%20" and a slash inside an id "%2F", so an id stays one
// segment. A segment that is just "." or ".." has its dots escaped, since URL handling would
// otherwise resolve it away, while "s 1/.." keeps its dots because the whole segment is longer.
std::vector<Exchange> exchanges() {
  // Trimming differs by command: search sends its query as given, the attachable list trims and
  // omits blank texts, and a blank turn id selects the audit events of the session. A limit of 0
  // is sent, a null one is not. Bodies are rebuilt from the known fields in a fixed order, so
  // "unknown" disappears, whereas the free-form provider payload keeps its null and comes out with
  // sorted keys.
  return {
      {"list_skills", "chat_list_skills", args("{}"), "GET", "/v2/skills", "/v2/skills", std::nullopt, browse_reply,
       browse_written},
      {"search_sends_the_query_as_given", "chat_search_skills", args(R"({"query":"  crm digest "})"), "GET",
       "/v2/skills/search", "/v2/skills/search?q=++crm+digest+", std::nullopt, search_reply, search_written},
      {"search_with_empty_query_and_limit_0", "chat_search_skills", args(R"({"query":"","limit":0})"), "GET",
       "/v2/skills/search", "/v2/skills/search?q=&limit=0", std::nullopt, search_reply, search_written},
      {"search_with_the_largest_limit", "chat_search_skills",
       args(R"({"query":"a&b=c","limit":18446744073709551615,"other":1})"), "GET", "/v2/skills/search",
       "/v2/skills/search?q=a%26b%3Dc&limit=18446744073709551615", std::nullopt, search_reply, search_written},
      {"attachable_without_arguments", "chat_list_attachable_skills", args("{}"), "GET", "/v2/skills/attachable",
       "/v2/skills/attachable", std::nullopt, attachable_reply, attachable_written},
      {"attachable_leaves_blank_texts_out", "chat_list_attachable_skills",
       args(R"({"sessionId":" \t ","query":"  word  ","limit":null})"), "GET", "/v2/skills/attachable",
       "/v2/skills/attachable?q=word", std::nullopt, attachable_reply, attachable_written},
      {"attachable_with_everything", "chat_list_attachable_skills",
       args(R"({"sessionId":" s-1 ","query":"a b","limit":5})"), "GET", "/v2/skills/attachable",
       "/v2/skills/attachable?session_id=s-1&q=a+b&limit=5", std::nullopt, attachable_reply, attachable_written},
      {"detail_slug_is_one_trimmed_segment", "chat_get_skill_detail", args(R"({"slug":"  crm/digest v2?x \n"})"),
       "GET", "/v2/skills/crm/digest v2?x", "/v2/skills/crm%2Fdigest%20v2%3Fx", std::nullopt, detail_reply,
       detail_written},
      {"detail_dot_dot_slug_is_one_escaped_segment", "chat_get_skill_detail", args(R"({"slug":" .. "})"), "GET",
       "/v2/skills/..", "/v2/skills/%2E%2E", std::nullopt, detail_reply, detail_written},
      {"detail_dot_slug_is_one_escaped_segment", "chat_get_skill_detail", args(R"({"slug":"."})"), "GET",
       "/v2/skills/.", "/v2/skills/%2E", std::nullopt, detail_reply, detail_written},
      {"update_workspace", "chat_update_editor_workspace",
       args(R"({"sessionId":"s 1/..","request":{"active_document_id":"d1","unknown":2}})"), "POST",
       "/v2/chat/sessions/s 1/../editor/workspace", "/v2/chat/sessions/s%201%2F../editor/workspace",
       R"({"active_document_id":"d1"})", workspace_reply, workspace_written},
      {"update_workspace_without_active_document", "chat_update_editor_workspace",
       args(R"({"sessionId":"s1","request":{"active_document_id":null}})"), "POST",
       "/v2/chat/sessions/s1/editor/workspace", "/v2/chat/sessions/s1/editor/workspace", "{}", workspace_reply,
       workspace_written},
      {"dot_dot_session_stays_one_segment", "chat_update_editor_workspace",
       args(R"({"sessionId":"..","request":{}})"), "POST", "/v2/chat/sessions/../editor/workspace",
       "/v2/chat/sessions/%2E%2E/editor/workspace", "{}", workspace_reply, workspace_written},
      {"restore_revision", "chat_restore_editor_document_revision",
       args(R"({"sessionId":"s1","request":{"revision":3,"document_id":"d1","x":null}})"), "POST",
       "/v2/chat/sessions/s1/editor/restores", "/v2/chat/sessions/s1/editor/restores",
       R"({"document_id":"d1","revision":3})", document_reply, document_written},
      {"list_revisions_sends_an_empty_document_id", "chat_list_editor_document_revisions",
       args(R"({"sessionId":"s1","documentId":""})"), "GET", "/v2/chat/sessions/s1/editor/revisions",
       "/v2/chat/sessions/s1/editor/revisions?document_id=", std::nullopt, history_reply,
       R"({"document_id":"d","head_revision":7,"revisions":[]})"},
      {"list_revisions_with_limit_0", "chat_list_editor_document_revisions",
       args(R"({"sessionId":"s1","documentId":"d 1","limit":0})"), "GET", "/v2/chat/sessions/s1/editor/revisions",
       "/v2/chat/sessions/s1/editor/revisions?document_id=d+1&limit=0", std::nullopt, history_reply,
       R"({"document_id":"d","head_revision":7,"revisions":[]})"},
      {"refresh_comments", "chat_refresh_editor_document_comments",
       args(R"({"sessionId":"s1","documentId":" d1 "})"), "POST", "/v2/chat/sessions/s1/editor/comments/refresh",
       "/v2/chat/sessions/s1/editor/comments/refresh", R"({"document_id":" d1 "})", document_reply,
       document_written},
      {"commit_document", "chat_commit_editor_document",
       args(R"({"sessionId":"s1","request":{"content":"# Hi","document_id":"d1","base_revision":4,)"
            R"("provider_payload":{"b":[1],"a":null},"unknown":"dropped"}})"),
       "POST", "/v2/chat/sessions/s1/editor/commits", "/v2/chat/sessions/s1/editor/commits",
       R"({"document_id":"d1","base_revision":4,"content":"# Hi","provider_payload":{"a":null,"b":[1]}})",
       document_reply, document_written},
      {"audit_of_the_session_when_the_turn_is_blank", "chat_list_audit_events",
       args(R"({"sessionId":"s1","turnId":"   "})"), "GET", "/v2/chat/sessions/s1/audit/events",
       "/v2/chat/sessions/s1/audit/events", std::nullopt, audit_reply, audit_reply},
      {"audit_of_a_trimmed_turn_with_a_negative_limit", "chat_list_audit_events",
       args(R"({"sessionId":"s1","turnId":" t/1 ","limit":-1})"), "GET", "/v2/chat/sessions/s1/turns/t/1/audit/events",
       "/v2/chat/sessions/s1/turns/t%2F1/audit/events?limit=-1", std::nullopt, audit_reply, audit_reply},
      {"audit_with_limit_0_and_null_turn", "chat_list_audit_events",
       args(R"({"sessionId":"s1","turnId":null,"limit":0})"), "GET", "/v2/chat/sessions/s1/audit/events",
       "/v2/chat/sessions/s1/audit/events?limit=0", std::nullopt, audit_reply, audit_reply},
  };
}

// Trailing slashes on the base URL never double the one before "v2".
class ChatResourceCommands : public test_support::ControlPlaneFamilyParamTest {};

// Every parameterised test below runs once for each of the two distributions, which differ in the
// headers they send.
INSTANTIATE_TEST_SUITE_P(BothDistributions, ChatResourceCommands,
                         ::testing::Values(DesktopDistribution::local_dev, DesktopDistribution::employee),
                         test_support::distribution_test_name);

TEST_P(ChatResourceCommands, EachCommandSendsOneRequestAndHandsOnTheRecord) {
  const bool local_dev = GetParam() == DesktopDistribution::local_dev;
  for (const Exchange& exchange : exchanges()) {
    SCOPED_TRACE(exchange.name);
    // Peer, state and router are new for each row, so the count of one request below belongs to
    // this exchange alone.
    HttpPeer peer;
    AppState state("/out", GetParam());
    // The extra slashes must not reach the request: the exact target compared below starts with a
    // single "/v2".
    ASSERT_TRUE(state.set_control_plane_base_url(peer.url("///")));
    ASSERT_TRUE(state.store_auth_session({.access_token = "desk-token"}));
    const Router router(application_commands(), {state, events_});
    // The peer matches the decoded path without the query, so a wrongly escaped request could
    // still be answered. The comparison with the raw target further down is what checks the
    // escaping.
    peer.on(exchange.method, exchange.path, reply_json(200, exchange.reply));

    const CommandReply reply = test_support::call(router, exchange.command, exchange.args);
    EXPECT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, exchange.result);
    const auto requests = peer.requests();
    // Asserted and not just expected, because the lines after it index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, exchange.method);
    EXPECT_EQ(requests[0].target, exchange.target);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer desk-token");
    // The header is sent in the local distribution and must be entirely absent, not empty, in the
    // other.
    EXPECT_EQ(requests[0].header("x-tarvik-requested-by"),
              local_dev ? std::optional<std::string>("tarvik-desktop") : std::nullopt);
    if (exchange.body) {
      // Compared byte for byte, which covers the field order and the dropping of unknown fields.
      EXPECT_EQ(requests[0].body, *exchange.body);
      EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(requests[0].body, "");
    }
  }
}

// An empty slug would name the catalogue itself, an empty session id leave "//".
TEST_P(ChatResourceCommands, BlankIdsAreRefusedBeforeAnyRequest) {
  // Blank means empty after trimming, so " \t " is refused like "". In the first audit case a
  // valid turn id is present and does not make up for the missing session.
  const test_support::RefusalCase cases[] = {
      {"chat_get_skill_detail", R"({"slug":""})", "slug must not be empty"},
      {"chat_get_skill_detail", R"({"slug":" \t "})", "slug must not be empty"},
      {"chat_list_audit_events", R"({"sessionId":"","turnId":"t1"})", "sessionId must not be empty"},
      {"chat_list_audit_events", R"({"sessionId":"  "})", "sessionId must not be empty"},
  };
  expect_refusals(cases);
}

TEST_P(ChatResourceCommands, SignedOutRequestsCarryNoAuthorization) {
  // Storing an empty session replaces the token, so the request has to leave the header out
  // instead of sending "Bearer " with nothing after it.
  ASSERT_TRUE(state_.store_auth_session({}));
  peer_.on("GET", "/v2/skills", reply_json(200, browse_reply));
  EXPECT_TRUE(call("chat_list_skills").ok);
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(peer_.requests()[0].header("Authorization"), std::nullopt);
}

// One command of each path family, with its label.
struct Labelled {
  std::string command;
  // Kept as JSON text and parsed at the call.
  std::string args;
  std::string method;
  // The path as the peer matches it, without the query that some of the commands add.
  std::string path;
  // The name of the operation as it appears inside the failure texts.
  std::string label;
};

// The arguments are just enough to be accepted, and the ids are plain letters that need no
// escaping, so each path is also what goes over the wire. Several tests below walk this list; a
// new command added here is covered by all of them.
const std::vector<Labelled> labelled = {
    {"chat_list_skills", "{}", "GET", "/v2/skills", "list chat skills"},
    {"chat_search_skills", R"({"query":"x"})", "GET", "/v2/skills/search", "search chat skills"},
    {"chat_list_attachable_skills", "{}", "GET", "/v2/skills/attachable", "list attachable chat skills"},
    {"chat_get_skill_detail", R"({"slug":"x"})", "GET", "/v2/skills/x", "get chat skill detail"},
    {"chat_update_editor_workspace", R"({"sessionId":"s","request":{}})", "POST", "/v2/chat/sessions/s/editor/workspace",
     "update chat editor workspace"},
    {"chat_restore_editor_document_revision", R"({"sessionId":"s","request":{"document_id":"d","revision":1}})", "POST",
     "/v2/chat/sessions/s/editor/restores", "restore chat editor revision"},
    {"chat_list_editor_document_revisions", R"({"sessionId":"s","documentId":"d"})", "GET",
     "/v2/chat/sessions/s/editor/revisions", "list chat editor revisions"},
    {"chat_refresh_editor_document_comments", R"({"sessionId":"s","documentId":"d"})", "POST",
     "/v2/chat/sessions/s/editor/comments/refresh", "refresh chat editor document comments"},
    {"chat_commit_editor_document",
     R"({"sessionId":"s","request":{"document_id":"d","base_revision":1,"content":""}})", "POST",
     "/v2/chat/sessions/s/editor/commits", "commit chat editor document"},
    {"chat_list_audit_events", R"({"sessionId":"s"})", "GET", "/v2/chat/sessions/s/audit/events",
     "list chat audit events"},
};

TEST_P(ChatResourceCommands, StatusAndDecodingFailuresNameTheOperation) {
  for (const Labelled& c : labelled) {
    SCOPED_TRACE(c.command);
    // The skill detail is the one command that treats 404 as an answer, which the end of the loop
    // depends on.
    const bool detail = c.command == "chat_get_skill_detail";
    // An error status quotes the body untouched, so " db down\n" leaves two spaces after the colon
    // and keeps its line break. 599 has no standard reason phrase and gets a placeholder. With
    // status 200, an empty body, a null and text after the JSON value all give the same decoding
    // message. A body that breaks off is reported as unreadable, without the part that did arrive.
    const std::pair<test_support::Reply, std::string> cases[] = {
        {reply_text(500, " db down\n"), "control-plane " + c.label + " failed (500 Internal Server Error):  db down\n"},
        {reply_text(599, "?"), "control-plane " + c.label + " failed (599 <unknown status code>): ?"},
        {reply_text(401, "{\"error\":\"expired\"}"),
         "control-plane " + c.label + " failed (401 Unauthorized): {\"error\":\"expired\"}"},
        {reply_text(200, ""), "invalid control-plane JSON for " + c.label + ": error decoding response body"},
        {reply_json(200, "null"), "invalid control-plane JSON for " + c.label + ": error decoding response body"},
        {reply_json(200, R"({"basis":{}} trailing)"),
         "invalid control-plane JSON for " + c.label + ": error decoding response body"},
        {reply_text(503, "partial body").broken_off(),
         "control-plane " + c.label + " failed (503 Service Unavailable): <unreadable response body>"},
    };
    for (const auto& [scripted, text] : cases) {
      // The route is scripted again before each call, so every call meets the reply of its own
      // case.
      peer_.on(c.method, c.path, scripted);
      const CommandReply reply = call(c.command, c.args);
      EXPECT_FALSE(reply.ok);
      // A failure is handed back as a JSON string, so the expected text is encoded too, which
      // escapes its quotes and line breaks.
      EXPECT_EQ(reply.json, json::to_string(text));
    }
    // Only the skill detail takes 404 for "no such skill".
    peer_.on(c.method, c.path, reply_text(404, "not here"));
    const CommandReply missing = call(c.command, c.args);
    EXPECT_EQ(missing.ok, detail);
    // For the skill detail a missing skill is a success with null; the other commands report 404
    // like any other error status.
    EXPECT_EQ(missing.json, detail ? "null" : json::to_string("control-plane " + c.label + " failed (404 Not Found): not here"));
  }
}

TEST_P(ChatResourceCommands, RefusedArgumentsAndRefreshSendNothing) {
  // The cases separate a missing key, a null, a wrong type and a number out of range. The search
  // limit is unsigned and refuses -1, while the audit limit is signed and refuses only the string
  // here. The commit case has two defects, no session id and an incomplete request, and the
  // session id is the one reported.
  const test_support::RefusalCase cases[] = {
      {"chat_search_skills", "{}",
       "invalid args `query` for command `chat_search_skills`: command chat_search_skills missing required key query"},
      {"chat_search_skills", R"({"query":"x","limit":-1})",
       "invalid args `limit` for command `chat_search_skills`: invalid value: integer `-1`, expected u64"},
      {"chat_list_editor_document_revisions", R"({"sessionId":"s","documentId":"d","limit":1.5})",
       "invalid args `limit` for command `chat_list_editor_document_revisions`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"chat_get_skill_detail", R"({"slug":null})",
       "invalid args `slug` for command `chat_get_skill_detail`: invalid type: null, expected a string"},
      {"chat_restore_editor_document_revision", R"({"sessionId":"s","request":{"revision":1}})",
       "invalid args `request` for command `chat_restore_editor_document_revision`: missing field `document_id`"},
      {"chat_commit_editor_document", R"({"request":{}})",
       "invalid args `sessionId` for command `chat_commit_editor_document`: command chat_commit_editor_document "
       "missing required key sessionId"},
      {"chat_list_audit_events", R"({"sessionId":"s","limit":"5"})",
       "invalid args `limit` for command `chat_list_audit_events`: invalid type: string \"5\", expected i64"},
  };
  expect_refusals(cases);

  // Installed after the refusals above, so those texts can only come from the argument checks.
  // From here on the arguments are valid, and the refresh that fails for good is what stops each
  // command.
  state_.install_auth_refresher(
      std::make_shared<desktop::test::ScriptedRefresher>(Outcome::TerminalFailure{"desktop session refresh token expired"}));
  for (const Labelled& c : labelled)
    EXPECT_EQ(call(c.command, c.args).json, R"("desktop session refresh token expired")") << c.command;
  // Checked once at the end, this covers both the refused arguments and the failed refresh, since
  // they share one peer.
  EXPECT_TRUE(peer_.requests().empty());
}

TEST(ChatResourceCommandsUnreachable, BeforeTheBootstrapAndWithoutAPeer) {
  RecordingEventSink events;
  // This state is never given a base URL, which is the condition for the "still starting up" text.
  AppState starting("/out", DesktopDistribution::local_dev);
  const Router before(application_commands(), {starting, events});
  AppState unreachable("/out", DesktopDistribution::local_dev);
  const Router after(application_commands(), {unreachable, events});
  std::string closed;
  {
    // The peer lives only long enough to supply an address. After the block nothing listens there,
    // so connecting fails, while the copied text in `closed` remains usable.
    HttpPeer gone;
    closed = gone.url("");
    ASSERT_TRUE(unreachable.set_control_plane_base_url(closed));
  }
  // The query each command sends with its arguments here.
  const std::map<std::string, std::string> queries = {{"chat_search_skills", "?q=x"},
                                                      {"chat_list_editor_document_revisions", "?document_id=d"}};
  for (const Labelled& c : labelled) {
    // The arguments are valid, so the text comes from the missing address and not from the
    // argument checks.
    EXPECT_EQ(call(before, c.command, args(c.args)).json, R"("Control plane is still starting up. Please wait...")")
        << c.command;
    // Only two of the listed commands add a query with these arguments; the others are not in the
    // map and get an empty string.
    const auto query = queries.find(c.command);
    // The message quotes the full address including the query, for example the closed base
    // followed by "/v2/skills/search?q=x".
    EXPECT_EQ(call(after, c.command, args(c.args)).json,
              json::to_string("failed to contact control-plane: error sending request for url (" + closed + c.path +
                              (query == queries.end() ? "" : query->second) + ")"))
        << c.command;
  }
}

TEST(ChatResourceCommandsUnreachable, SkillDetailRefusesABaseUrlThatDoesNotParse) {
  RecordingEventSink events;
  AppState state("/out", DesktopDistribution::employee);
  const Router router(application_commands(), {state, events});
  // The setter accepts text that is no URL, so the problem first shows when the command builds its
  // address.
  ASSERT_TRUE(state.set_control_plane_base_url("not a url"));
  const CommandReply reply = call(router, "chat_get_skill_detail", args(R"({"slug":"x"})"));
  EXPECT_FALSE(reply.ok);
  // Only the beginning is compared; the explanation after the colon is left open.
  EXPECT_THAT(reply.json, ::testing::StartsWith(R"("invalid control-plane skill detail URL: )"));
}

TEST(ChatResourceCommandsInvoke, AuditEventsOfATurnFromTheExternalControlPlane) {
  HttpPeer peer;
  // Registered with a plain space, since the peer matches decoded paths; the escaped "%20" is
  // checked on the target below.
  peer.on("GET", "/v2/chat/sessions/s 1/turns/t1/audit/events", reply_json(200, read_fixture("audit_page.given.json")));
  // Runs the command through the separate invoke program instead of a router in this process, so
  // the exit code and both output streams can be checked too.
  const auto out = test_support::invoke_command(TARVIK_INVOKE_PATH, peer.url("/"), "chat_list_audit_events",
                                                R"({"sessionId":"s 1","turnId":" t1 ","limit":2})");
  EXPECT_EQ(out.status.code, 0) << out.err.bytes;
  // The program writes the record followed by one line break.
  EXPECT_EQ(out.out.bytes, read_fixture("audit_page.written.json") + "\n");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v2/chat/sessions/s%201/turns/t1/audit/events?limit=2");
  // The request is marked as coming from the desktop and carries no token, because no session was
  // stored for this run.
  EXPECT_EQ(requests[0].header("x-tarvik-requested-by"), "tarvik-desktop");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

}  // namespace
TEST_P(ChatResourceCommands, TheSkillAndEditorTablesOnTheWire) {
  // Adapts the shared helper to the router of the fixture, so the samples below run against the
  // same `peer_` that the helper is given.
  const auto call_router = [&](std::string_view name, const json::Value& arguments) {
    return test_support::call(router_, name, arguments);
  };
  // The local distribution is the one that sends the requested-by header, so the expectation has
  // to change with the parameter.
  const bool trusted = GetParam() == DesktopDistribution::local_dev;
  // A sample is a command with its arguments, if it has any. The texts hold spaces, "&" and a tab
  // so that trimming and query escaping are both exercised.
  const test_support::RowSample skills[] = {
      {"chat_list_skills"},
      {"chat_search_skills", R"({"query":"a b&c","limit":3})"},
      {"chat_list_attachable_skills", R"({"sessionId":" s 1 ","query":"\tq&r ","limit":2})"},
  };
  test_support::expect_table_on_the_wire(peer_, chat_skill_table(), skills, call_router, "desk-token", trusted);
  // The third text is the body expected for a POST; the revision list is a GET and has none. The
  // session ids hold "/", a space, "?" and "#", which would change the meaning of the URL if they
  // were not escaped.
  const test_support::RowSample editor[] = {
      {"chat_update_editor_workspace", R"({"sessionId":"s/1","request":{"active_document_id":"d"}})",
       R"({"active_document_id":"d"})"},
      {"chat_restore_editor_document_revision", R"({"sessionId":"s 1","request":{"document_id":"d","revision":2}})",
       R"({"document_id":"d","revision":2})"},
      {"chat_list_editor_document_revisions", R"({"sessionId":"s?1","documentId":"d/1","limit":2})"},
      {"chat_refresh_editor_document_comments", R"({"sessionId":"s1","documentId":"d 1"})",
       R"({"document_id":"d 1"})"},
      {"chat_commit_editor_document",
       R"({"sessionId":"s#1","request":{"document_id":"d","base_revision":1,"content":"x"}})",
       R"({"document_id":"d","base_revision":1,"content":"x"})"},
  };
  test_support::expect_table_on_the_wire(peer_, chat_editor_table(), editor, call_router, "desk-token", trusted);
}

}  // namespace tarvik::desktop::chat::resources::testing
