// The admin commands through the application's router, against the peer as
// the control plane: what each sends, what it hands back, its failure texts,
// its argument refusals, and that no secret of a reply reaches the log.

#include "desktop/console/admin/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "admin_samples.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "json/json.h"
#include "support/command_support.h"
#include "support/control_plane_family_test.h"
#include "support/control_plane_table.h"
#include "support/http_peer.h"
#include "support/log_capture.h"

namespace tarvik::desktop::console::admin::test {
namespace {

using namespace std::chrono_literals;
using test_support::reply_json;
using test_support::reply_status;
using test_support::reply_text;

using test_support::args;

// A failed call hands back its message as a JSON string, so expected texts have to be quoted and
// escaped the same way before they are compared with CommandReply::json.
std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

// The token given to the base fixture is the one TheTableOnTheWire expects on the requests, so the
// two literals must change together.
class AdminCommands : public test_support::ControlPlaneFamilyTest {
 protected:
  AdminCommands() : test_support::ControlPlaneFamilyTest("admin-token") {}
};

// Ids are chosen to break a path that is built by plain joining: "../overview" and "." would climb
// or vanish, "p?x" would start a query, "p#frag" a fragment, and "%2F" would be taken as already
// encoded. An id such as "p/role-bindings" or "r/merge" would reach another route if its slash
// were not escaped.
TEST_F(AdminCommands, TheTableOnTheWire) {
  // A sample is a command name, its arguments and the body it must send; the get and list commands
  // give no body. Arguments use camelCase keys and bodies snake_case. An optional left out is sent
  // as null, as with request_id in most bodies. An id that belongs to the path stays out of the
  // body: updating "p?x" sends no principal_id, whereas create_admin_principal, which has no
  // principal to address yet, does send it.
  const test_support::RowSample samples[] = {
      {"get_admin_overview"},
      {"list_admin_principals", R"({"cursor":"c 2","limit":-5,"role":"","status":"active","query":"a&b=c"})"},
      {"get_admin_principal", R"({"principalId":"../overview"})"},
      {"create_admin_principal",
       R"({"input":{"principalId":"p/1","primaryEmail":"a@x","reason":"new","identity":{"provider":"oidc"}}})",
       R"({"principal_id":"p/1","principal_class":null,"display_name":null,"primary_email":"a@x","status":null,)"
       R"("identity":{"provider":"oidc","provider_subject":null,"email":null,"email_verified":null,)"
       R"("hosted_domain":null},"reason":"new","request_id":null})"},
      {"update_admin_principal", R"({"input":{"principalId":"p?x","reason":"r","status":"disabled"}})",
       R"({"principal_class":null,"display_name":null,"primary_email":null,"status":"disabled","reason":"r",)"
       R"("request_id":null})"},
      {"delete_admin_principal", R"({"principalId":"p#frag","reason":"gone","requestId":"rq"})",
       R"({"reason":"gone","request_id":"rq"})"},
      {"list_admin_onboarding_runs", R"({"principalId":"p 1"})"},
      {"list_admin_device_sessions", R"({"principalId":"."})"},
      {"list_admin_role_bindings", R"({"principalId":"%2F"})"},
      {"grant_admin_role_binding",
       R"({"input":{"principalId":"p/role-bindings","role":"viewer","scopeKind":"tenant","scopeId":"t","reason":"r"}})",
       R"({"role":"viewer","scope_kind":"tenant","scope_id":"t","source":null,"source_ref":null,"expires_at":null,)"
       R"("reason":"r","request_id":null})"},
      {"revoke_admin_role_binding", R"({"roleBindingId":"rb/../x","reason":""})", R"({"reason":"","request_id":null})"},
      {"revoke_admin_device_session", R"({"deviceSessionId":"ds?all","reason":"lost","requestId":null})",
       R"({"reason":"lost","request_id":null})"},
      {"list_admin_audit_events",
       R"({"limit":10,"action":"update","targetKind":"k","targetPrincipalId":"t","actorPrincipalId":"a"})"},
      {"list_admin_authorization_decisions",
       R"({"cursor":"n","limit":0,"resourceKind":"r","privilege":"p","allowed":false,"principalId":"x"})"},
      {"list_invitations", R"({"status":"pending","tenantId":"t"})"},
      {"create_invitation", R"({"input":{"email":"b@x","reason":"r","tenantId":null}})",
       R"({"tenant_id":null,"email":"b@x","display_name":null,"reason":"r","request_id":null})"},
      {"resend_invitation", R"({"input":{"invitationId":"i/revoke","reason":"again"}})",
       R"({"reason":"again","request_id":null})"},
      {"revoke_invitation", R"({"input":{"invitationId":"i#1","reason":"no","requestId":"q"}})",
       R"({"reason":"no","request_id":"q"})"},
      {"list_employee_invitations", R"({"cursor":"z","query":""})"},
      {"create_employee_invitation", R"({"input":{"personalEmail":"c@x","reason":"hire","lastName":"D"}})",
       R"({"tenant_id":null,"personal_email":"c@x","display_name":null,"first_name":null,"last_name":"D",)"
       R"("reason":"hire","request_id":null})"},
      {"delete_employee_invitation_workspace_user",
       R"({"input":{"invitationId":"e/1","confirmCompanyEmail":"c@co","reason":"left"}})",
       R"({"reason":"left","confirm_company_email":"c@co","request_id":null})"},
      {"reset_employee_invitation_workspace_password", R"({"input":{"invitationId":"e?1","reason":"forgot"}})",
       R"({"reason":"forgot","request_id":null})"},
      {"list_workspace_email_options", R"({"tenantId":"t","lastName":"Dee","firstName":""})"},
      {"list_admin_chat_reports",
       R"({"cursor":"c","limit":3,"sessionId":"s","reporterPrincipalId":"p","status":"","kind":"bug"})"},
      {"update_admin_chat_report", R"({"input":{"reportId":"r/merge","adminNote":"seen"}})",
       R"({"status":null,"admin_note":"seen","reason":null,"request_id":null})"},
      {"merge_admin_chat_report", R"({"input":{"sourceReportId":"a b","targetReportId":"t/2"}})",
       R"({"target_report_id":"t/2","reason":null,"request_id":null})"},
      {"create_chat_report", R"({"input":{"kind":"bug","sessionId":"s","description":"d","contextJson":"{\"a\":1}"}})",
       R"({"kind":"bug","session_id":"s","turn_id":null,"item_id":null,"title":null,"description":"d",)"
       R"("context_json":"{\"a\":1}"})"},
  };
  // The whole admin table is passed along with the samples, so the two can be held against each
  // other by name. The lambda sends each call through the router, which covers the registration of
  // a command as well as its request.
  test_support::expect_table_on_the_wire(
      peer_, admin_table(), samples,
      [&](std::string_view name, const json::Value& arguments) { return test_support::call(router_, name, arguments); },
      "admin-token");
}

// Checks the table as it is built without an argument. The time-out is a parameter of admin_table,
// which AdminCommandsOutOfTime uses to shorten it, so the default needs a check of its own.
TEST_F(AdminCommands, EveryCallWaitsThirtySeconds) {
  for (const ControlPlaneCommand& command : admin_table()) EXPECT_EQ(command.row.timeout, 30s) << command.row.name;
}

// The order of the query belongs to the command and not to the caller: with limit given before
// query, the target still reads "?query=a+b&limit=-1". Null counts as not given, but an empty
// string is given and goes out as "status=". A negative limit passes through unaltered, a space
// becomes "+" and a slash "%2F".
TEST_F(AdminCommands, QueryPairsGoInTheirOrderOnlyWhenGiven) {
  const test_support::TargetCase cases[] = {
      {"list_admin_chat_reports", "{}", "/v1/admin/chat-reports"},
      {"list_admin_chat_reports", R"({"limit":null,"status":""})", "/v1/admin/chat-reports?status="},
      {"list_admin_principals", R"({"limit":-1,"query":"a b"})", "/v1/admin/principals?query=a+b&limit=-1"},
      {"list_admin_authorization_decisions", R"({"allowed":true})", "/v1/admin/authz/decisions?allowed=true"},
      {"list_employee_invitations", R"({"limit":25})", "/v1/admin/employee-invitations?limit=25"},
      {"list_workspace_email_options", R"({"firstName":"","lastName":""})",
       "/v1/admin/workspace-email-options?first_name=&last_name="},
      {"list_workspace_email_options", R"({"tenantId":"t","firstName":"A","lastName":"B"})",
       "/v1/admin/workspace-email-options?first_name=A&last_name=B&tenant_id=t"},
      {"list_invitations", R"({"cursor":"n/2","tenantId":"t"})", "/v1/admin/invitations?tenant_id=t&cursor=n%2F2"},
  };
  expect_targets(cases);
}

// Replies are read into records and written again, not forwarded as bytes. The differences between
// what the peer sends and what is expected here show that: trailing whitespace goes, an absent
// cursor appears as null, and a member the record does not know is lost.
TEST_F(AdminCommands, RepliesAreHandedOnAsTheirRecords) {
  // Whitespace after the value is legal JSON and must not count as trailing content; compare the
  // refused "[...] []" in FailuresCarryTheLabel.
  peer_.on("GET", "/v1/admin/principals/p-1", reply_json(200, principal_json + "\n\t "));
  peer_.on("GET", "/v1/admin/principals", reply_json(200, R"({"principals":[)" + principal_row_json + "]}"));
  peer_.on("POST", "/v1/admin/device-sessions/ds-1/revoke", reply_json(200, device_session_json));
  // The peer includes a code that the expected result lacks: revoking hands back the invitation
  // alone.
  peer_.on("POST", "/v1/admin/invitations/inv-1/revoke",
           reply_json(200, R"({"code":"K","invitation":)" + invitation_json + "}"));
  peer_.on("GET", "/v1/admin/workspace-email-options", reply_json(200, "[]"));

  const CommandReply principal = call("get_admin_principal", R"({"principalId":"p-1"})");
  EXPECT_TRUE(principal.ok);
  EXPECT_EQ(principal.json, principal_json);
  // The served page has no next_cursor, yet the front end gets the key with null, so it can rely
  // on the key being there.
  EXPECT_EQ(call("list_admin_principals").json, R"({"principals":[)" + principal_row_json + R"(],"next_cursor":null})");
  EXPECT_EQ(call("revoke_admin_device_session", R"({"deviceSessionId":"ds-1","reason":"r"})").json,
            device_session_json);
  EXPECT_EQ(call("revoke_invitation", R"({"input":{"invitationId":"inv-1","reason":"r"}})").json,
            R"({"invitation":)" + invitation_json + "}");
  EXPECT_EQ(call("list_workspace_email_options", R"({"firstName":"a","lastName":"b"})").json, "[]");
}

// A principal that does not exist is an answer and not an error, so its 404 becomes a successful
// null and the error body is ignored. The same status on a revoke stays a failure with the body in
// its text, which keeps the exception from spreading to other commands.
TEST_F(AdminCommands, OnlyGetAdminPrincipalAnswersNullForNotFound) {
  peer_.on("GET", "/v1/admin/principals/gone", reply_json(404, R"({"error":"no such principal"})"));
  peer_.on("POST", "/v1/admin/device-sessions/gone/revoke", reply_text(404, "not found"));
  const CommandReply missing = call("get_admin_principal", R"({"principalId":"gone"})");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.json, "null");
  const CommandReply revoke = call("revoke_admin_device_session", R"({"deviceSessionId":"gone","reason":"r"})");
  EXPECT_FALSE(revoke.ok);
  EXPECT_EQ(revoke.json, json_text("control-plane revoke admin device session failed (404 Not Found): not found"));
}

// Two kinds of failure text share a label, which is the command name with spaces for underscores.
// A status outside the 2xx range gives "failed", the status and the body; a 2xx whose body is not
// the expected record gives "invalid control-plane JSON". The second kind ends in the same words
// whatever was wrong with the body, so no part of the reply is quoted there.
TEST_F(AdminCommands, FailuresCarryTheLabel) {
  // Edges worth keeping: an empty body still leaves the colon and space at the end of the text;
  // 300 is a failure and is not followed; the bytes FF and FE, which are not valid UTF-8, become
  // one replacement character each (EF BF BD twice). 204 fails only because its empty body is no
  // record. A second value after a complete list and a create reply without its pin are refused in
  // the same way.
  const test_support::FailureCase cases[] = {
      {"get_admin_overview", "{}", "GET", "/v1/admin/overview", reply_text(500, "boom"),
       "control-plane get admin overview failed (500 Internal Server Error): boom"},
      {"list_admin_role_bindings", R"({"principalId":"p"})", "GET", "/v1/admin/principals/p/role-bindings",
       reply_status(404), "control-plane list admin role bindings failed (404 Not Found): "},
      {"list_admin_audit_events", "{}", "GET", "/v1/admin/audit/events", reply_text(300, "moved?"),
       "control-plane list admin audit events failed (300 Multiple Choices): moved?"},
      {"list_invitations", "{}", "GET", "/v1/admin/invitations", reply_text(502, "bad \xff\xfe gateway"),
       "control-plane list invitations failed (502 Bad Gateway): bad \xEF\xBF\xBD\xEF\xBF\xBD gateway"},
      {"get_admin_overview", R"({"x":1})", "GET", "/v1/admin/overview", reply_json(200, ""),
       "invalid control-plane JSON for get admin overview: error decoding response body"},
      {"revoke_admin_role_binding", R"({"roleBindingId":"rb","reason":"r"})", "POST",
       "/v1/admin/role-bindings/rb/revoke", reply_status(204),
       "invalid control-plane JSON for revoke admin role binding: error decoding response body"},
      {"list_admin_device_sessions", R"({"principalId":"p"})", "GET", "/v1/admin/principals/p/device-sessions",
       reply_json(200, "[" + device_session_json + "] []"),
       "invalid control-plane JSON for list admin device sessions: error decoding response body"},
      {"create_employee_invitation", R"({"input":{"personalEmail":"e","reason":"r"}})", "POST",
       "/v1/admin/employee-invitations", reply_json(201, R"({"invitation":)" + employee_invitation_json + "}"),
       "invalid control-plane JSON for create employee invitation: error decoding response body"},
      {"list_admin_chat_reports", "{}", "GET", "/v1/admin/chat-reports", reply_json(200, R"({"reports":[{}]})"),
       "invalid control-plane JSON for list admin chat reports: error decoding response body"},
      {"get_admin_principal", R"({"principalId":"bad"})", "GET", "/v1/admin/principals/bad",
       reply_json(200, R"({"id":"bad"})"),
       "invalid control-plane JSON for get admin principal: error decoding response body"},
  };
  expect_failures(cases);
}

// Arguments are refused before a request goes out, and the text names the top-level key at fault,
// even when the fault lies deeper inside input.
TEST_F(AdminCommands, RefusedArgumentsSendNothing) {
  // A missing top-level key and a missing field inside input have different wordings, and both
  // occur here. Nothing is converted: "true" is no boolean, 2.5 is no i64, and contextJson must be
  // a string even though it carries JSON. Null passes for an optional but not for reason. An array
  // is read as the fields in order, so ["i","r"] is two of the three that MutateInvitationInput
  // has, and its length is the fault.
  const test_support::RefusalCase cases[] = {
      {"grant_admin_role_binding", "{}",
       "invalid args `input` for command `grant_admin_role_binding`: command grant_admin_role_binding missing "
       "required key input"},
      {"create_admin_principal", R"({"input":{"principal_id":"p","primaryEmail":"e","reason":"r"}})",
       "invalid args `input` for command `create_admin_principal`: missing field `principalId`"},
      {"update_admin_principal", R"({"input":null})",
       "invalid args `input` for command `update_admin_principal`: invalid type: null, expected struct "
       "UpdateAdminPrincipalInput"},
      {"grant_admin_role_binding", R"({"input":{"role":5}})",
       "invalid args `input` for command `grant_admin_role_binding`: invalid type: integer `5`, expected a string"},
      {"revoke_admin_device_session", R"({"deviceSessionId":"d","reason":null})",
       "invalid args `reason` for command `revoke_admin_device_session`: invalid type: null, expected a string"},
      {"revoke_admin_device_session", R"({"reason":"r"})",
       "invalid args `deviceSessionId` for command `revoke_admin_device_session`: command "
       "revoke_admin_device_session missing required key deviceSessionId"},
      {"list_workspace_email_options", R"({"tenantId":5})",
       "invalid args `tenantId` for command `list_workspace_email_options`: invalid type: integer `5`, expected a "
       "string"},
      {"list_admin_chat_reports", R"({"limit":2.5})",
       "invalid args `limit` for command `list_admin_chat_reports`: invalid type: floating point `2.5`, expected "
       "i64"},
      {"list_admin_authorization_decisions", R"({"allowed":"true"})",
       "invalid args `allowed` for command `list_admin_authorization_decisions`: invalid type: string \"true\", "
       "expected a boolean"},
      {"resend_invitation", R"({"input":["i","r"]})",
       "invalid args `input` for command `resend_invitation`: invalid length 2, expected struct "
       "MutateInvitationInput with 3 elements"},
      {"create_chat_report", R"({"input":{"kind":"k","sessionId":"s","description":"d","contextJson":{}}})",
       "invalid args `input` for command `create_chat_report`: invalid type: map, expected a string"},
  };
  expect_refusals(cases);
}

// Three replies carry a secret that the caller must receive, and the log kept during the calls
// must hold none of them. A change that logs reply bodies or results, even at trace level, fails
// here.
TEST_F(AdminCommands, SecretsReachTheFrontEndOnlyInTheirResults) {
  // The values are long and unlike anything else in the run, so finding one in the log can only
  // mean that it came from a reply.
  const std::string code = "INVITE-CODE-7731";
  const std::string pin = "PIN-482913";
  const std::string password = "Temp-Pass-99xq";
  peer_.on("POST", "/v1/admin/invitations",
           reply_json(201, R"({"invitation":)" + invitation_json + R"(,"code":")" + code + R"("})"));
  peer_.on("POST", "/v1/admin/employee-invitations",
           reply_json(201, R"({"invitation":)" + employee_invitation_json + R"(,"pin":")" + pin + R"("})"));
  peer_.on("POST", "/v1/admin/employee-invitations/ei-1/workspace-password",
           reply_json(200, R"({"invitation":)" + employee_invitation_json + R"(,"temporary_workspace_password":")" +
                               password + R"("})"));
  // Adds a failing call to the run, so the log also covers the path on which a status and its body
  // are turned into a failure text.
  peer_.on("POST", "/v1/admin/invitations/inv-1/resend", reply_json(500, "no"));

  // Made before the first call and kept until the end of the test, at the trace level, so that
  // detailed messages are captured too.
  const test_support::LogCapture log("trace");
  const CommandReply created = call("create_invitation", R"({"input":{"email":"b@x","reason":"r"}})");
  const CommandReply employee = call("create_employee_invitation", R"({"input":{"personalEmail":"c@x","reason":"r"}})");
  const CommandReply reset =
      call("reset_employee_invitation_workspace_password", R"({"input":{"invitationId":"ei-1","reason":"r"}})");
  call("resend_invitation", R"({"input":{"invitationId":"inv-1","reason":"r"}})");

  // The full text is compared here, while the other two results are only searched for their
  // secret; their exact shape is pinned in the record tests.
  EXPECT_EQ(created.json, R"({"invitation":)" + invitation_json + R"(,"code":")" + code + R"("})");
  EXPECT_NE(employee.json.find(pin), std::string::npos);
  EXPECT_NE(reset.json.find(password), std::string::npos);
  // An empty log would pass the next check without proving anything, so some output is required
  // first.
  EXPECT_FALSE(log.lines().empty()) << "the run logs at trace level";
  log.expect_none_of({code, pin, password});
}

// One call is held up for two seconds by the peer while another is made from the test's own
// thread. The overview reply cannot be there before two seconds have passed, so a principal that
// arrives sooner was not queued behind it.
TEST_F(AdminCommands, CallsRunIndependently) {
  peer_.on("GET", "/v1/admin/overview", reply_text(503, "later").after(2s));
  peer_.on("GET", "/v1/admin/principals/p", reply_json(200, principal_json));
  // Sized before the thread starts, so the thread assigns to an element that exists and never
  // makes the vector grow. The element is read only after join, which is what makes the access
  // from two threads well ordered.
  std::vector<std::pair<bool, std::string>> replies(2);
  // Taken before the thread is started, so the measured time includes all of the slow call up to
  // the check.
  const auto started = std::chrono::steady_clock::now();
  std::thread slow([&] {
    const CommandReply r = call("get_admin_overview");
    replies[0] = {r.ok, r.json};
  });
  const CommandReply fast = call("get_admin_principal", R"({"principalId":"p"})");
  // An EXPECT and not an ASSERT: a fatal failure would leave the function with the thread still
  // joinable, and its destructor would then end the whole program.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the second call did not wait for the first";
  slow.join();
  EXPECT_EQ(fast.json, principal_json);
  EXPECT_EQ(replies[0].second, json_text("control-plane get admin overview failed (503 Service Unavailable): later"));
}

// A shortened time-out through the table's seam.
class AdminCommandsOutOfTime : public AdminCommands {
 protected:
  // A second router on the same state and events as the fixture's own, so it talks to the same
  // peer. The base class is constructed first, which means state_ and events_ exist by the time
  // they are handed over.
  AdminCommandsOutOfTime() : short_router_(short_entries(), {state_, events_}) {}
  // The extra router is shut down before the base fixture takes down what the router shares with
  // it. Overriding TearDown replaces the base version, so the call to it has to be explicit.
  void TearDown() override {
    short_router_.shut_down();
    AdminCommands::TearDown();
  }
  // Static because it runs in the constructor's initialiser list and needs nothing from the
  // object. It registers the admin commands alone, with 300 ms in place of the usual thirty
  // seconds, so this router knows no other commands.
  static std::vector<CommandEntry> short_entries() {
    std::vector<CommandEntry> entries;
    add_entries(entries, admin_table(300ms));
    return entries;
  }
  Router short_router_;
};

// The time-out covers the reply up to its last byte, and the text depends on how far the reply had
// come: no headers, a success whose body stops, or a failure whose body stops. The two-second
// stalls are far longer than the 300 ms limit, which leaves a wide margin on a slow machine.
TEST_F(AdminCommandsOutOfTime, ASlowReplyFailsWhereItStalls) {
  // The whole reply is held back, status included, so the call fails as if the control plane had
  // not been reached.
  peer_.on("GET", "/v1/admin/overview", reply_json(200, "{}").after(2s));
  // The parts together make {"principals":[]}, a page that would be accepted. Only the pause
  // between them can make this call fail, and the status has arrived by then, hence the JSON
  // wording.
  peer_.on("GET", "/v1/admin/principals",
           test_support::reply_parts(200, {R"({"principals":)", "[]}"}, "application/json").with_gaps(2s));
  // The status is known when the body stalls, so it is still reported; the part that did arrive,
  // "slow ", is dropped in favour of a fixed placeholder.
  peer_.on("GET", "/v1/admin/invitations",
           test_support::reply_parts(500, {"slow ", "failure"}, "text/plain").with_gaps(2s));
  const auto text = [&](std::string_view name) { return test_support::call(short_router_, name, args("{}")).json; };

  const std::string headers = text("get_admin_overview");
  // rfind with position 0 can match only at the start, so this is a prefix test. The escaped quote
  // belongs to the prefix because the failure is a JSON string. The rest of the message is left
  // open.
  EXPECT_EQ(headers.rfind("\"failed to contact control-plane: ", 0), 0u) << headers;
  const std::string body = text("list_admin_principals");
  EXPECT_EQ(body.rfind("\"invalid control-plane JSON for list admin principals: ", 0), 0u) << body;
  EXPECT_EQ(text("list_invitations"),
            json_text("control-plane list invitations failed (500 Internal Server Error): <unreadable response body>"));
}

// The base URL is not set on this state, so each command in the table has to answer with the same
// waiting text instead of trying to send. Walking admin_table() brings a new command under the
// check without an edit here.
TEST(AdminCommandsBeforeTheControlPlane, EveryCommandWaitsForTheBaseUrl) {
  AppState state("/out", DesktopDistribution::employee);
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  // The required keys of all the commands put together, at the top level and inside input, so that
  // no command can answer with an argument refusal instead. Keys a command does not know are
  // ignored. A new command with a required key that is not listed here needs it added.
  const std::string every_argument =
      R"({"principalId":"p","roleBindingId":"b","deviceSessionId":"d","reason":"r","firstName":"f","lastName":"l",)"
      R"("input":{"principalId":"p","primaryEmail":"e","reason":"r","role":"x","scopeKind":"k","scopeId":"s",)"
      R"("email":"e","invitationId":"i","personalEmail":"p","confirmCompanyEmail":"c","reportId":"r",)"
      R"("sourceReportId":"a","targetReportId":"b","kind":"k","sessionId":"s","description":"d"}})";
  for (const ControlPlaneCommand& command : admin_table()) {
    const CommandReply reply = test_support::call(router, command.row.name, args(every_argument));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json_text("Control plane is still starting up. Please wait...")) << command.row.name;
  }
  router.shut_down();
}

// Needs an address that is well formed but has no listener. A peer is started to obtain one and is
// gone again before the call is made.
TEST(AdminCommandsUnreachable, NoReplyIsAContactFailure) {
  AppState state("/out", DesktopDistribution::employee);
  RecordingEventSink events;
  Router router(application_commands(), {state, events});
  // Declared outside the block because the expected text quotes the URL after the peer that
  // supplied it has been destroyed.
  std::string closed;
  {
    test_support::HttpPeer gone;
    closed = gone.url("");
    // Fatal if refused, since without a base URL the call would answer with the start-up text and
    // say nothing about contact failures.
    ASSERT_TRUE(state.set_control_plane_base_url(closed));
  }
  // The complete text is compared, URL included: the base followed by the command's path, with
  // nothing sent by a server in it.
  EXPECT_EQ(
      test_support::call(router, "get_admin_overview", args("{}")).json,
      json_text("failed to contact control-plane: error sending request for url (" + closed + "/v1/admin/overview)"));
  router.shut_down();
}

}  // namespace
}  // namespace tarvik::desktop::console::admin::test
