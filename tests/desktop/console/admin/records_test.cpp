// The admin records: what each reply reads as and how it is written for the
// front end, and the replies refused whole.

#include "desktop/console/admin/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin_samples.h"
#include "desktop/console/admin/requests.h"
#include "json/json.h"

namespace tarvik::desktop::console::admin::test {
namespace {

// The reply read as T and written again; none when it does not read.
template <class T>
std::optional<std::string> rewritten(std::string_view reply) {
  // Reading and writing are tested as one step, which makes the written text the only thing to
  // compare: it shows the values kept, the order of keys, and which absent members are written.
  // Each instance has the same signature whatever T is, so differing records fit in one table
  // through Rewrite.
  auto record = json::from_text<T>(reply);
  if (!record) return std::nullopt;
  return json::to_string(*record);
}

using Rewrite = std::optional<std::string> (*)(std::string_view);

// `reply` and `written` own their text because many are joined or edited on the spot and would not
// outlive the expression as views; `what` is given as a literal, so a view is enough.
struct Case {
  std::string_view what;
  Rewrite rewrite;
  std::string reply;
  std::optional<std::string> written;  // none: refused
};

// Compares optionals, so a refusal matches only an expected refusal and can't be confused with an
// empty text. A mismatch doesn't stop the loop, and the remaining cases still report.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.rewrite(c.reply), c.written) << c.what << ": " << c.reply;
}

// `json` with the member `"key":value` (written exactly so) replaced.
std::string with(std::string json, std::string_view member, std::string_view replacement) {
  // Replaces the first match only. A fatal assertion is not allowed in a function that returns a
  // value, so a member that isn't found fails the test here and the text comes back unchanged.
  // Without that check, a misspelt member would leave the sample whole and the case would test
  // nothing.
  const std::size_t at = json.find(member);
  EXPECT_NE(at, std::string::npos) << member;
  if (at != std::string::npos) json.replace(at, member.size(), replacement);
  return json;
}

// The samples hold each key already in writing order, so equal text means that nothing was lost,
// renamed or moved. The overview counts include -1 and 9223372036854775807, the largest signed
// 64-bit value, which a detour through a double would round.
TEST(AdminRecords, FullSamplesWriteBackUnchanged) {
  // The last two cases are not identical on both sides: whitespace around a list is accepted and
  // not written back, and the unknown key "x" is dropped.
  expect_cases({
      {"overview", &rewritten<TarvikAdminOverview>,
       R"({"total_principal_count":9,"active_principal_count":8,"active_super_admin_count":1,)"
       R"("active_device_session_count":-1,"blocked_onboarding_run_count":0,"denied_authorization_decision_count":3,)"
       R"("admin_audit_event_count":9223372036854775807})",
       R"({"total_principal_count":9,"active_principal_count":8,"active_super_admin_count":1,)"
       R"("active_device_session_count":-1,"blocked_onboarding_run_count":0,"denied_authorization_decision_count":3,)"
       R"("admin_audit_event_count":9223372036854775807})"},
      {"principal", &rewritten<TarvikAdminPrincipal>, principal_json, principal_json},
      {"principal row", &rewritten<TarvikAdminPrincipalListItem>, principal_row_json, principal_row_json},
      {"role binding", &rewritten<TarvikAdminRoleBinding>, role_binding_json, role_binding_json},
      {"device session", &rewritten<TarvikAdminDeviceSession>, device_session_json, device_session_json},
      {"audit event", &rewritten<TarvikAdminAuditEvent>, audit_event_json, audit_event_json},
      {"decision", &rewritten<TarvikAdminAuthorizationDecision>, decision_json, decision_json},
      {"invitation", &rewritten<TarvikInvitation>, invitation_json, invitation_json},
      {"employee invitation", &rewritten<TarvikEmployeeInvitation>, employee_invitation_json, employee_invitation_json},
      {"chat report", &rewritten<TarvikChatReport>, chat_report_json, chat_report_json},
      {"onboarding runs", &rewritten<std::vector<TarvikOnboardingRun>>, " [" + onboarding_json + "]\n",
       "[" + onboarding_json + "]"},
      {"mailbox options", &rewritten<std::vector<TarvikWorkspaceEmailOption>>,
       R"([{"email":"c@co.test","available":false,"x":1}])", R"([{"email":"c@co.test","available":false}])"},
  });
}

// An optional may be left out of a reply, but its key is written anyway, with null, so the front
// end sees one fixed set of keys.
TEST(AdminRecords, AbsentOptionalsAreWrittenAsNull) {
  // The first reply also lists its keys backwards and adds an agent, which a full principal does
  // not have: the output returns to the fixed order and drops the agent. In the chat report case
  // the null admin_note is cut from the reply and comes back, so an absent key and a null one end
  // up the same. A page puts its items before next_cursor, whichever came first in the reply.
  expect_cases({
      {"principal without its optionals", &rewritten<TarvikAdminPrincipal>,
       R"({"updated_at":"u","created_at":"c","active_device_session_count":0,"identities":[],"active_roles":[],)"
       R"("status":"s","principal_class":"k","id":"p","agent":{"owner_principal_id":"x"}})",
       R"({"id":"p","principal_class":"k","display_name":null,"primary_email":null,"status":"s","active_roles":[],)"
       R"("identities":[],"latest_onboarding":null,"active_device_session_count":0,"created_at":"c",)"
       R"("updated_at":"u"})"},
      {"identity without hosted domain", &rewritten<TarvikAdminPrincipalIdentity>,
       R"({"id":"i","principal_id":"p","provider":"x","provider_subject":"s","email":"e","email_verified":false,)"
       R"("created_at":"c","updated_at":"u"})",
       R"({"id":"i","principal_id":"p","provider":"x","provider_subject":"s","email":"e","email_verified":false,)"
       R"("hosted_domain":null,"created_at":"c","updated_at":"u"})"},
      {"a null admin note reads as none", &rewritten<TarvikChatReport>,
       with(chat_report_json, R"("admin_note":null,)", ""), chat_report_json},
      {"an invitation with its required keys alone", &rewritten<TarvikInvitation>,
       R"({"id":"i","tenant_id":"t","email":"e","status":"s","invited_by_principal_id":"p",)"
       R"("last_delivery_status":"d","created_at":"c","updated_at":"u"})",
       R"({"id":"i","tenant_id":"t","email":"e","display_name":null,"status":"s","invited_by_principal_id":"p",)"
       R"("accepted_principal_id":null,"accepted_at":null,"revoked_at":null,"revoked_by_principal_id":null,)"
       R"("last_delivery_status":"d","last_delivery_message_id":null,"last_sent_at":null,"created_at":"c",)"
       R"("updated_at":"u"})"},
      {"pages without a cursor", &rewritten<TarvikChatReportPage>, R"({"reports":[]})",
       R"({"reports":[],"next_cursor":null})"},
      {"a page with a cursor", &rewritten<TarvikAdminAuditEventPage>,
       R"({"next_cursor":"n2","events":[)" + audit_event_json + "]}",
       R"({"events":[)" + audit_event_json + R"(],"next_cursor":"n2"})"},
  });
}

// The agent of a list row is the exception to writing null: when there is none, the key itself is
// left out. Inside an agent the usual rule holds, and its own absent optionals are written as
// null.
TEST(AdminRecords, APrincipalRowLeavesOutAnAbsentAgentAlone) {
  // The cut takes the comma after the agent object with it; otherwise two commas would meet before
  // created_at and the text would no longer be JSON.
  const std::string without = with(principal_row_json,
                                   R"("agent":{"owner_principal_id":"p-0","purpose":"triage",)"
                                   R"("runtime_ref":null,"revoked_at":null,"revoke_reason":null},)",
                                   "");
  // A null agent is written like a missing one, with no key. In the bond case purpose makes way
  // for an unknown key, so the output shows purpose as null and no identities. The case with an
  // agent given as text opens an object under "x" to take up the members and the brace left over
  // from the old agent: the reply stays valid JSON, and it is the type of agent that gets it
  // refused.
  expect_cases({
      {"no agent", &rewritten<TarvikAdminPrincipalListItem>, without, without},
      {"a null agent", &rewritten<TarvikAdminPrincipalListItem>,
       with(principal_row_json,
            R"("agent":{"owner_principal_id":"p-0","purpose":"triage","runtime_ref":null,)"
            R"("revoked_at":null,"revoke_reason":null})",
            R"("agent":null)"),
       without},
      {"a bond with its owner alone", &rewritten<TarvikAdminPrincipalListItem>,
       with(principal_row_json, R"("purpose":"triage",)", R"("identities":[],)"),
       with(principal_row_json, R"("purpose":"triage")", R"("purpose":null)")},
      {"a bond without its owner fails the page", &rewritten<TarvikAdminPrincipalListPage>,
       R"({"principals":[)" + with(principal_row_json, R"("owner_principal_id":"p-0",)", "") + "]}", std::nullopt},
      {"an agent given as text", &rewritten<TarvikAdminPrincipalListItem>,
       with(principal_row_json, R"("agent":{"owner_principal_id":"p-0")", R"("agent":"p-0","x":{"y":"z")"),
       std::nullopt},
  });
}

// There is no partial record: one fault anywhere gives none, including a fault in a nested
// identity or in one row of a page.
TEST(AdminRecords, RepliesThatAreNotTheRecordAreRefusedWhole) {
  // Most replies here are valid JSON that differs from a good sample in one member, which ties the
  // refusal to that member. Renaming identities to "x" keeps its content, so only the required key
  // is missing. 5e0 equals five but is refused, as integers must be written without fraction or
  // exponent. A repeated key is refused even though both values are strings. The overview followed
  // by {} is complete by itself, and fails only because something comes after it.
  expect_cases({
      {"a missing required key", &rewritten<TarvikAdminPrincipal>,
       with(principal_json, R"("identities":[)", R"("x":[)"), std::nullopt},
      {"a null in a required key", &rewritten<TarvikAdminRoleBinding>,
       with(role_binding_json, R"("source":"admin")", R"("source":null)"), std::nullopt},
      {"an identity without email_verified", &rewritten<TarvikAdminPrincipal>,
       with(principal_json, R"("email_verified":true,)", ""), std::nullopt},
      {"a role that is no string", &rewritten<TarvikAdminPrincipal>,
       with(principal_json, R"(["super_admin"])", R"(["a",1])"), std::nullopt},
      {"a count as a fraction", &rewritten<TarvikChatReport>,
       with(chat_report_json, R"("request_count":1)", R"("request_count":2.5)"), std::nullopt},
      {"a count as a string", &rewritten<TarvikChatReport>,
       with(chat_report_json, R"("request_count":1)", R"("request_count":"2")"), std::nullopt},
      {"a count with an exponent", &rewritten<TarvikEmployeeInvitation>,
       with(employee_invitation_json, R"("max_failed_attempts":5)", R"("max_failed_attempts":5e0)"), std::nullopt},
      {"context as an object", &rewritten<TarvikChatReport>,
       with(chat_report_json, R"("context_json":"{\"k\":[1]}")", R"("context_json":{"k":[1]})"), std::nullopt},
      {"allowed as a string", &rewritten<TarvikAdminAuthorizationDecision>,
       with(decision_json, R"("allowed":false)", R"("allowed":"false")"), std::nullopt},
      {"a repeated key", &rewritten<TarvikAdminDeviceSession>,
       with(device_session_json, R"("status":"revoked")", R"("status":"a","status":"b")"), std::nullopt},
      {"a page without its items", &rewritten<TarvikInvitationPage>, R"({"next_cursor":"n"})", std::nullopt},
      {"one bad row fails the page", &rewritten<TarvikEmployeeInvitationPage>,
       R"({"invitations":[)" + employee_invitation_json + ",{}]}", std::nullopt},
      {"a second value after the record", &rewritten<TarvikAdminOverview>,
       R"({"total_principal_count":1,"active_principal_count":1,"active_super_admin_count":1,)"
       R"("active_device_session_count":1,"blocked_onboarding_run_count":1,"denied_authorization_decision_count":1,)"
       R"("admin_audit_event_count":1} {})",
       std::nullopt},
      {"an empty body", &rewritten<std::vector<TarvikAdminRoleBinding>>, "", std::nullopt},
      {"a list given as an object", &rewritten<std::vector<TarvikAdminDeviceSession>>, device_session_json,
       std::nullopt},
  });
}

// These records carry a secret next to the invitation, and they differ in what they do when it is
// missing: the code is optional and becomes null, while a create result without its pin is
// refused.
TEST(AdminRecords, TheResultsKeepTheirSecretsAndTheirShape) {
  // The same reply with "K-123" is read as two types: InvitationCommandResult keeps the code, and
  // RevokeInvitationResult treats it as an unknown key and drops it, though it still insists on
  // the invitation. Where the code or password comes before the invitation in the reply, it is
  // written after it. The deletion reply leaves out both principal ids, which come back as null
  // after the counts.
  expect_cases({
      {"a result without a code writes it as null", &rewritten<InvitationCommandResult>,
       R"({"invitation":)" + invitation_json + "}", R"({"invitation":)" + invitation_json + R"(,"code":null})"},
      {"a result with its code", &rewritten<InvitationCommandResult>,
       R"({"code":"K-123","invitation":)" + invitation_json + "}",
       R"({"invitation":)" + invitation_json + R"(,"code":"K-123"})"},
      {"a revoke drops the code", &rewritten<RevokeInvitationResult>,
       R"({"code":"K-123","invitation":)" + invitation_json + "}", R"({"invitation":)" + invitation_json + "}"},
      {"a revoke needs its invitation", &rewritten<RevokeInvitationResult>, R"({"code":"K"})", std::nullopt},
      {"a create result needs its pin", &rewritten<TarvikEmployeeInvitationCreateResult>,
       R"({"invitation":)" + employee_invitation_json + "}", std::nullopt},
      {"a password reset", &rewritten<TarvikWorkspacePasswordResetResult>,
       R"({"temporary_workspace_password":"pw","invitation":)" + employee_invitation_json + "}",
       R"({"invitation":)" + employee_invitation_json + R"(,"temporary_workspace_password":"pw"})"},
      {"a workspace user deletion", &rewritten<TarvikWorkspaceUserDeleteResult>,
       R"({"invitation":)" + employee_invitation_json +
           R"(,"deleted_workspace_email":"c@co.test","deleted_google_identity_count":1,)"
           R"("removed_role_binding_count":2,"removed_device_session_count":3})",
       R"({"invitation":)" + employee_invitation_json +
           R"(,"deleted_workspace_email":"c@co.test","deleted_google_identity_count":1,)"
           R"("removed_role_binding_count":2,"removed_device_session_count":3,"deleted_principal_id":null,)"
           R"("disabled_principal_id":null})"},
  });
}

// ---- the argument records and bodies ------------------------------------------------------

// The `input` read as Input and its body written; the reading's failure
// text otherwise.
template <class Input, class Body>
std::string body_of(std::string_view input) {
  // Takes the same steps as an argument from the front end: text to JSON value, value to Input,
  // Input to body. A text that does not parse fails the test and goes on as a null value, so the
  // missing value is never dereferenced. The result is either a body or a failure message, and the
  // tables below compare it as plain text in both cases.
  auto value = json::parse(input);
  EXPECT_TRUE(value) << input;
  auto read = json::from_value<Input>(value ? *value : json::Value());
  if (!read) return read.error().message;
  // Some inputs are sent as they are, and the others are turned into a separate body type that
  // leaves out the ids used in the path. The choice is made at compile time, so Body::from is
  // required only where the two types differ.
  if constexpr (std::is_same_v<Input, Body>)
    return json::to_string(*read);
  else
    return json::to_string(Body::from(*read));
}

// Reading uses camelCase keys in any order, and writing uses snake_case keys in a fixed order with
// null for what was not given.
TEST(AdminArgumentRecords, BodiesWriteEveryKeyInOrder) {
  struct BodyCase {
    std::string (*body)(std::string_view);
    std::string_view input;
    std::string_view written;
  };
  // Arrays are read by position. ["oidc",null,"e",true,null] fills provider, provider_subject,
  // email, email_verified and hosted_domain in turn. In the grant case the first of nine elements,
  // "p", is the principal id and is missing from the body because it belongs to the path. An empty
  // reason counts as given, the unknown "extra" is ignored, and contextJson is passed on as it
  // came, even as "{not json".
  const BodyCase cases[] = {
      {&body_of<CreateAdminPrincipalInput, CreateAdminPrincipalInput>,
       R"({"reason":"","primaryEmail":"a@x","principalId":"p","extra":1})",
       R"({"principal_id":"p","principal_class":null,"display_name":null,"primary_email":"a@x","status":null,)"
       R"("identity":null,"reason":"","request_id":null})"},
      {&body_of<CreateAdminPrincipalInput, CreateAdminPrincipalInput>,
       R"({"principalId":"p","primaryEmail":"e","reason":"r","identity":["oidc",null,"e",true,null],"requestId":"q"})",
       R"({"principal_id":"p","principal_class":null,"display_name":null,"primary_email":"e","status":null,)"
       R"("identity":{"provider":"oidc","provider_subject":null,"email":"e","email_verified":true,)"
       R"("hosted_domain":null},"reason":"r","request_id":"q"})"},
      {&body_of<UpdateAdminPrincipalInput, AdminUpdatePrincipalBody>, R"({"principalId":"p","reason":"r"})",
       R"({"principal_class":null,"display_name":null,"primary_email":null,"status":null,"reason":"r",)"
       R"("request_id":null})"},
      {&body_of<GrantAdminRoleBindingInput, AdminGrantRoleBindingBody>,
       R"(["p","viewer","tenant","t",null,"ref",null,"r","q"])",
       R"({"role":"viewer","scope_kind":"tenant","scope_id":"t","source":null,"source_ref":"ref","expires_at":null,)"
       R"("reason":"r","request_id":"q"})"},
      {&body_of<DeleteEmployeeInvitationWorkspaceUserInput, AdminDeleteWorkspaceUserBody>,
       R"({"invitationId":"i","confirmCompanyEmail":"c@co","reason":"r"})",
       R"({"reason":"r","confirm_company_email":"c@co","request_id":null})"},
      {&body_of<CreateChatReportInput, CreateChatReportInput>,
       R"({"kind":"bug","sessionId":"s","description":"d","contextJson":"{not json"})",
       R"({"kind":"bug","session_id":"s","turn_id":null,"item_id":null,"title":null,"description":"d",)"
       R"("context_json":"{not json"})"},
      {&body_of<UpdateChatReportInput, UpdateChatReportBody>, R"({"reportId":"r1"})",
       R"({"status":null,"admin_note":null,"reason":null,"request_id":null})"},
      {&body_of<MergeChatReportInput, MergeChatReportBody>, R"({"sourceReportId":"a","targetReportId":"b"})",
       R"({"target_report_id":"b","reason":null,"request_id":null})"},
      {&body_of<MutateInvitationInput, AdminReasonBody>, R"({"invitationId":"i","reason":"r","requestId":null})",
       R"({"reason":"r","request_id":null})"},
      {&body_of<CreateEmployeeInvitationInput, CreateEmployeeInvitationInput>,
       R"({"personalEmail":"p@x","reason":"r","tenantId":"t"})",
       R"({"tenant_id":"t","personal_email":"p@x","display_name":null,"first_name":null,"last_name":null,)"
       R"("reason":"r","request_id":null})"},
      {&body_of<CreateInvitationInput, CreateInvitationInput>, R"({"email":"e","reason":"r","displayName":"D"})",
       R"({"tenant_id":null,"email":"e","display_name":"D","reason":"r","request_id":null})"},
  };
  // The input is printed on a mismatch because the cases have no names of their own.
  for (const BodyCase& c : cases) EXPECT_EQ(c.body(c.input), c.written) << c.input;
}

// Only one fault is reported. A wrong type is met while the members are being read, and a missing
// field is noticed only afterwards: {"role":5,"reason":"r"} also lacks principalId, yet the text
// complains about the integer.
TEST(AdminArgumentRecords, ReadingFailuresNameTheFirstFaultInKeyOrder) {
  struct ReadCase {
    std::string (*body)(std::string_view);
    std::string_view input;
    std::string_view failure;
  };
  // Short names for the instances used more than once. The body type has no effect on these cases,
  // since body_of returns the reading failure before a body is made.
  const auto create = &body_of<CreateAdminPrincipalInput, CreateAdminPrincipalInput>;
  const auto grant = &body_of<GrantAdminRoleBindingInput, AdminGrantRoleBindingBody>;
  const auto update = &body_of<UpdateAdminPrincipalInput, AdminUpdatePrincipalBody>;
  // A grant has nine fields. Eight elements are too few even though the one left out, requestId,
  // is optional: by position nothing may be omitted, and null must hold the place. Ten elements
  // are too many, and the text gives the full count instead of naming the struct. The snake_case
  // key principal_id does not stand in for principalId. A fault inside identity is reported
  // without a path to it.
  const ReadCase cases[] = {
      {create, R"({"principal_id":"p","primaryEmail":"e","reason":"r"})", "missing field `principalId`"},
      {update, "null", "invalid type: null, expected struct UpdateAdminPrincipalInput"},
      {grant, R"(["a","b","c","d","e","f","g","h"])",
       "invalid length 8, expected struct GrantAdminRoleBindingInput with 9 elements"},
      {grant, R"(["a","b","c","d","e","f","g","h","i","j"])", "invalid length 10, expected fewer elements in array"},
      {grant, R"({"role":5,"reason":"r"})", "invalid type: integer `5`, expected a string"},
      {create, R"({"principalId":"p","primaryEmail":"e","reason":"r","identity":{"emailVerified":"true"}})",
       R"(invalid type: string "true", expected a boolean)"},
      {create, R"({"principalId":"p","primaryEmail":"e","reason":"r","identity":3})",
       "invalid type: integer `3`, expected struct AdminPrincipalIdentityInput"},
      {&body_of<MergeChatReportInput, MergeChatReportBody>, R"({"targetReportId":"b"})",
       "missing field `sourceReportId`"},
      {&body_of<DeleteEmployeeInvitationWorkspaceUserInput, AdminDeleteWorkspaceUserBody>, R"("x")",
       R"(invalid type: string "x", expected struct DeleteEmployeeInvitationWorkspaceUserInput)"},
  };
  // The failure text arrives as the ordinary result of body_of, so an input that was wrongly
  // accepted shows up here as its written body.
  for (const ReadCase& c : cases) EXPECT_EQ(c.body(c.input), c.failure) << c.input;
}

}  // namespace
}  // namespace tarvik::desktop::console::admin::test
