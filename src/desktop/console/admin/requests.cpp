#include "desktop/console/admin/requests.h"

namespace tarvik::desktop::console::admin {

namespace {

// An argument record: camelCase keys in, snake_case keys out, none as null;
// its array form holds every field.
template <class R>
json::RecordBuilder<R> argument_record(std::string_view name) {
  auto builder = json::record<R>(name);
  builder.read_keys(json::camel_case).none_as_null().every_element_required();
  return builder;
}

// A body that is never read from the front end.
template <class R>
json::RecordBuilder<R> body_record(std::string_view name) {
  auto builder = json::record<R>(name);
  builder.none_as_null();
  return builder;
}

}  // namespace

json::RecordSchema AdminReasonBody::json_schema() {
  using R = AdminReasonBody;
  return body_record<R>("AdminReasonBody").field("reason", &R::reason).field("request_id", &R::request_id);
}

AdminReasonBody AdminReasonBody::from(const MutateInvitationInput& input) { return {input.reason, input.request_id}; }

AdminReasonBody AdminReasonBody::from(const ResetEmployeeInvitationWorkspacePasswordInput& input) {
  return {input.reason, input.request_id};
}

json::RecordSchema AdminPrincipalIdentityInput::json_schema() {
  using R = AdminPrincipalIdentityInput;
  return argument_record<R>("AdminPrincipalIdentityInput")
      .field("provider", &R::provider)
      .field("provider_subject", &R::provider_subject)
      .field("email", &R::email)
      .field("email_verified", &R::email_verified)
      .field("hosted_domain", &R::hosted_domain);
}

json::RecordSchema CreateAdminPrincipalInput::json_schema() {
  using R = CreateAdminPrincipalInput;
  return argument_record<R>("CreateAdminPrincipalInput")
      .field("principal_id", &R::principal_id)
      .field("principal_class", &R::principal_class)
      .field("display_name", &R::display_name)
      .field("primary_email", &R::primary_email)
      .field("status", &R::status)
      .field("identity", &R::identity)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema UpdateAdminPrincipalInput::json_schema() {
  using R = UpdateAdminPrincipalInput;
  return argument_record<R>("UpdateAdminPrincipalInput")
      .field("principal_id", &R::principal_id)
      .field("principal_class", &R::principal_class)
      .field("display_name", &R::display_name)
      .field("primary_email", &R::primary_email)
      .field("status", &R::status)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

AdminUpdatePrincipalBody AdminUpdatePrincipalBody::from(const UpdateAdminPrincipalInput& input) {
  return {input.principal_class, input.display_name, input.primary_email, input.status, input.reason, input.request_id};
}

json::RecordSchema AdminUpdatePrincipalBody::json_schema() {
  using R = AdminUpdatePrincipalBody;
  return body_record<R>("AdminUpdatePrincipalBody")
      .field("principal_class", &R::principal_class)
      .field("display_name", &R::display_name)
      .field("primary_email", &R::primary_email)
      .field("status", &R::status)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema GrantAdminRoleBindingInput::json_schema() {
  using R = GrantAdminRoleBindingInput;
  return argument_record<R>("GrantAdminRoleBindingInput")
      .field("principal_id", &R::principal_id)
      .field("role", &R::role)
      .field("scope_kind", &R::scope_kind)
      .field("scope_id", &R::scope_id)
      .field("source", &R::source)
      .field("source_ref", &R::source_ref)
      .field("expires_at", &R::expires_at)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

AdminGrantRoleBindingBody AdminGrantRoleBindingBody::from(const GrantAdminRoleBindingInput& input) {
  return {input.role,       input.scope_kind, input.scope_id, input.source,
          input.source_ref, input.expires_at, input.reason,   input.request_id};
}

json::RecordSchema AdminGrantRoleBindingBody::json_schema() {
  using R = AdminGrantRoleBindingBody;
  return body_record<R>("AdminGrantRoleBindingBody")
      .field("role", &R::role)
      .field("scope_kind", &R::scope_kind)
      .field("scope_id", &R::scope_id)
      .field("source", &R::source)
      .field("source_ref", &R::source_ref)
      .field("expires_at", &R::expires_at)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema CreateInvitationInput::json_schema() {
  using R = CreateInvitationInput;
  return argument_record<R>("CreateInvitationInput")
      .field("tenant_id", &R::tenant_id)
      .field("email", &R::email)
      .field("display_name", &R::display_name)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema MutateInvitationInput::json_schema() {
  using R = MutateInvitationInput;
  return argument_record<R>("MutateInvitationInput")
      .field("invitation_id", &R::invitation_id)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema CreateEmployeeInvitationInput::json_schema() {
  using R = CreateEmployeeInvitationInput;
  return argument_record<R>("CreateEmployeeInvitationInput")
      .field("tenant_id", &R::tenant_id)
      .field("personal_email", &R::personal_email)
      .field("display_name", &R::display_name)
      .field("first_name", &R::first_name)
      .field("last_name", &R::last_name)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema ResetEmployeeInvitationWorkspacePasswordInput::json_schema() {
  using R = ResetEmployeeInvitationWorkspacePasswordInput;
  return argument_record<R>("ResetEmployeeInvitationWorkspacePasswordInput")
      .field("invitation_id", &R::invitation_id)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema DeleteEmployeeInvitationWorkspaceUserInput::json_schema() {
  using R = DeleteEmployeeInvitationWorkspaceUserInput;
  return argument_record<R>("DeleteEmployeeInvitationWorkspaceUserInput")
      .field("invitation_id", &R::invitation_id)
      .field("confirm_company_email", &R::confirm_company_email)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

AdminDeleteWorkspaceUserBody AdminDeleteWorkspaceUserBody::from(
    const DeleteEmployeeInvitationWorkspaceUserInput& input) {
  return {input.reason, input.confirm_company_email, input.request_id};
}

json::RecordSchema AdminDeleteWorkspaceUserBody::json_schema() {
  using R = AdminDeleteWorkspaceUserBody;
  return body_record<R>("AdminDeleteWorkspaceUserBody")
      .field("reason", &R::reason)
      .field("confirm_company_email", &R::confirm_company_email)
      .field("request_id", &R::request_id);
}

json::RecordSchema CreateChatReportInput::json_schema() {
  using R = CreateChatReportInput;
  return argument_record<R>("CreateChatReportInput")
      .field("kind", &R::kind)
      .field("session_id", &R::session_id)
      .field("turn_id", &R::turn_id)
      .field("item_id", &R::item_id)
      .field("title", &R::title)
      .field("description", &R::description)
      .field("context_json", &R::context_json);
}

json::RecordSchema UpdateChatReportInput::json_schema() {
  using R = UpdateChatReportInput;
  return argument_record<R>("UpdateChatReportInput")
      .field("report_id", &R::report_id)
      .field("status", &R::status)
      .field("admin_note", &R::admin_note)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

UpdateChatReportBody UpdateChatReportBody::from(const UpdateChatReportInput& input) {
  return {input.status, input.admin_note, input.reason, input.request_id};
}

json::RecordSchema UpdateChatReportBody::json_schema() {
  using R = UpdateChatReportBody;
  return body_record<R>("UpdateChatReportBody")
      .field("status", &R::status)
      .field("admin_note", &R::admin_note)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

json::RecordSchema MergeChatReportInput::json_schema() {
  using R = MergeChatReportInput;
  return argument_record<R>("MergeChatReportInput")
      .field("source_report_id", &R::source_report_id)
      .field("target_report_id", &R::target_report_id)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

MergeChatReportBody MergeChatReportBody::from(const MergeChatReportInput& input) {
  return {input.target_report_id, input.reason, input.request_id};
}

json::RecordSchema MergeChatReportBody::json_schema() {
  using R = MergeChatReportBody;
  return body_record<R>("MergeChatReportBody")
      .field("target_report_id", &R::target_report_id)
      .field("reason", &R::reason)
      .field("request_id", &R::request_id);
}

}  // namespace tarvik::desktop::console::admin
