#include "desktop/console/admin/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/console/admin/records.h"
#include "desktop/console/admin/requests.h"

namespace tarvik::desktop::console::admin {

namespace {

using platform::HttpMethod;

using Text = std::optional<std::string>;
using Number = std::optional<std::int64_t>;
using Flag = std::optional<bool>;

constexpr std::string_view email_options_query[] = {"first_name", "last_name", "tenant_id"};

ControlPlaneRow email_options_row(ControlPlaneRow row) {
  row.query_order = email_options_query;
  return row;
}

}  // namespace

ControlPlaneTable admin_table(std::chrono::nanoseconds timeout) {
  const auto row = [timeout](std::string_view name, HttpMethod method, std::string_view path, std::string_view label) {
    return ControlPlaneRow{.name = name, .method = method, .path = path, .timeout = timeout, .label = label};
  };
  const auto get = [&](std::string_view name, std::string_view path, std::string_view label) {
    return row(name, HttpMethod::get, path, label);
  };
  const auto post = [&](std::string_view name, std::string_view path, std::string_view label) {
    return row(name, HttpMethod::post, path, label);
  };
  return {
      // overview and principals
      control_plane_command<TarvikAdminOverview>(get("get_admin_overview", "/v1/admin/overview", "get admin overview")),
      control_plane_command<TarvikAdminPrincipalListPage>(
          get("list_admin_principals", "/v1/admin/principals", "list admin principals"),
          query_arg<Text>("query", "query"), query_arg<Text>("status", "status"), query_arg<Text>("role", "role"),
          query_arg<Number>("limit", "limit"), query_arg<Text>("cursor", "cursor")),
      control_plane_command<std::optional<TarvikAdminPrincipal>>(
          get("get_admin_principal", "/v1/admin/principals/{principalId}", "get admin principal"),
          path_arg("principalId")),
      control_plane_command<TarvikAdminPrincipal, CreateAdminPrincipalInput>(
          post("create_admin_principal", "/v1/admin/principals", "create admin principal"),
          input_arg<CreateAdminPrincipalInput>("input")),
      control_plane_command<TarvikAdminPrincipal, AdminUpdatePrincipalBody>(
          row("update_admin_principal", HttpMethod::patch, "/v1/admin/principals/{principalId}",
              "update admin principal"),
          input_arg<UpdateAdminPrincipalInput>("input", "principalId", &UpdateAdminPrincipalInput::principal_id)),
      control_plane_command<TarvikAdminPrincipal, AdminReasonBody>(
          row("delete_admin_principal", HttpMethod::delete_, "/v1/admin/principals/{principalId}",
              "delete admin principal"),
          path_arg("principalId"), body_arg<std::string>("reason"), body_arg<Text>("requestId")),

      // a principal's detail lists
      control_plane_command<std::vector<TarvikOnboardingRun>>(
          get("list_admin_onboarding_runs", "/v1/admin/principals/{principalId}/onboarding-runs",
              "list admin onboarding runs"),
          path_arg("principalId")),
      control_plane_command<std::vector<TarvikAdminDeviceSession>>(
          get("list_admin_device_sessions", "/v1/admin/principals/{principalId}/device-sessions",
              "list admin device sessions"),
          path_arg("principalId")),
      control_plane_command<std::vector<TarvikAdminRoleBinding>>(
          get("list_admin_role_bindings", "/v1/admin/principals/{principalId}/role-bindings",
              "list admin role bindings"),
          path_arg("principalId")),

      // role bindings and device sessions
      control_plane_command<TarvikAdminRoleBinding, AdminGrantRoleBindingBody>(
          post("grant_admin_role_binding", "/v1/admin/principals/{principalId}/role-bindings",
               "grant admin role binding"),
          input_arg<GrantAdminRoleBindingInput>("input", "principalId", &GrantAdminRoleBindingInput::principal_id)),
      control_plane_command<TarvikAdminRoleBinding, AdminReasonBody>(
          post("revoke_admin_role_binding", "/v1/admin/role-bindings/{roleBindingId}/revoke",
               "revoke admin role binding"),
          path_arg("roleBindingId"), body_arg<std::string>("reason"), body_arg<Text>("requestId")),
      control_plane_command<TarvikAdminDeviceSession, AdminReasonBody>(
          post("revoke_admin_device_session", "/v1/admin/device-sessions/{deviceSessionId}/revoke",
               "revoke admin device session"),
          path_arg("deviceSessionId"), body_arg<std::string>("reason"), body_arg<Text>("requestId")),

      // audit events and authorization decisions
      control_plane_command<TarvikAdminAuditEventPage>(
          get("list_admin_audit_events", "/v1/admin/audit/events", "list admin audit events"),
          query_arg<Text>("actorPrincipalId", "actor_principal_id"),
          query_arg<Text>("targetPrincipalId", "target_principal_id"), query_arg<Text>("targetKind", "target_kind"),
          query_arg<Text>("action", "action"), query_arg<Number>("limit", "limit"),
          query_arg<Text>("cursor", "cursor")),
      control_plane_command<TarvikAdminAuthorizationDecisionPage>(
          get("list_admin_authorization_decisions", "/v1/admin/authz/decisions", "list admin authorization decisions"),
          query_arg<Text>("principalId", "principal_id"), query_arg<Flag>("allowed", "allowed"),
          query_arg<Text>("privilege", "privilege"), query_arg<Text>("resourceKind", "resource_kind"),
          query_arg<Number>("limit", "limit"), query_arg<Text>("cursor", "cursor")),

      // invitations
      control_plane_command<TarvikInvitationPage>(
          get("list_invitations", "/v1/admin/invitations", "list invitations"),
          query_arg<Text>("tenantId", "tenant_id"), query_arg<Text>("query", "query"),
          query_arg<Text>("status", "status"), query_arg<Number>("limit", "limit"),
          query_arg<Text>("cursor", "cursor")),
      control_plane_command<InvitationCommandResult, CreateInvitationInput>(
          post("create_invitation", "/v1/admin/invitations", "create invitation"),
          input_arg<CreateInvitationInput>("input")),
      control_plane_command<InvitationCommandResult, AdminReasonBody>(
          post("resend_invitation", "/v1/admin/invitations/{invitationId}/resend", "resend invitation"),
          input_arg<MutateInvitationInput>("input", "invitationId", &MutateInvitationInput::invitation_id)),
      control_plane_command<RevokeInvitationResult, AdminReasonBody>(
          post("revoke_invitation", "/v1/admin/invitations/{invitationId}/revoke", "revoke invitation"),
          input_arg<MutateInvitationInput>("input", "invitationId", &MutateInvitationInput::invitation_id)),

      // employee invitations
      control_plane_command<TarvikEmployeeInvitationPage>(
          get("list_employee_invitations", "/v1/admin/employee-invitations", "list employee invitations"),
          query_arg<Text>("tenantId", "tenant_id"), query_arg<Text>("query", "query"),
          query_arg<Text>("status", "status"), query_arg<Number>("limit", "limit"),
          query_arg<Text>("cursor", "cursor")),
      control_plane_command<TarvikEmployeeInvitationCreateResult, CreateEmployeeInvitationInput>(
          post("create_employee_invitation", "/v1/admin/employee-invitations", "create employee invitation"),
          input_arg<CreateEmployeeInvitationInput>("input")),
      control_plane_command<TarvikWorkspaceUserDeleteResult, AdminDeleteWorkspaceUserBody>(
          row("delete_employee_invitation_workspace_user", HttpMethod::delete_,
              "/v1/admin/employee-invitations/{invitationId}/workspace-user",
              "delete employee invitation workspace user"),
          input_arg<DeleteEmployeeInvitationWorkspaceUserInput>(
              "input", "invitationId", &DeleteEmployeeInvitationWorkspaceUserInput::invitation_id)),
      control_plane_command<TarvikWorkspacePasswordResetResult, AdminReasonBody>(
          post("reset_employee_invitation_workspace_password",
               "/v1/admin/employee-invitations/{invitationId}/workspace-password",
               "reset employee invitation workspace password"),
          input_arg<ResetEmployeeInvitationWorkspacePasswordInput>(
              "input", "invitationId", &ResetEmployeeInvitationWorkspacePasswordInput::invitation_id)),
      // The tenant is read first but sent last, after the two names, which
      // always go, even empty.
      control_plane_command<std::vector<TarvikWorkspaceEmailOption>>(
          email_options_row(
              get("list_workspace_email_options", "/v1/admin/workspace-email-options", "list workspace email options")),
          query_arg<Text>("tenantId", "tenant_id"), query_arg<std::string>("firstName", "first_name"),
          query_arg<std::string>("lastName", "last_name")),

      // chat reports
      control_plane_command<TarvikChatReportPage>(
          get("list_admin_chat_reports", "/v1/admin/chat-reports", "list admin chat reports"),
          query_arg<Text>("kind", "kind"), query_arg<Text>("status", "status"),
          query_arg<Text>("reporterPrincipalId", "reporter_principal_id"), query_arg<Text>("sessionId", "session_id"),
          query_arg<Number>("limit", "limit"), query_arg<Text>("cursor", "cursor")),
      control_plane_command<TarvikChatReport, UpdateChatReportBody>(
          row("update_admin_chat_report", HttpMethod::patch, "/v1/admin/chat-reports/{reportId}",
              "update admin chat report"),
          input_arg<UpdateChatReportInput>("input", "reportId", &UpdateChatReportInput::report_id)),
      control_plane_command<TarvikChatReport, MergeChatReportBody>(
          post("merge_admin_chat_report", "/v1/admin/chat-reports/{sourceReportId}/merge", "merge admin chat report"),
          input_arg<MergeChatReportInput>("input", "sourceReportId", &MergeChatReportInput::source_report_id)),
      control_plane_command<TarvikChatReport, CreateChatReportInput>(
          post("create_chat_report", "/v2/chat/reports", "create chat report"),
          input_arg<CreateChatReportInput>("input")),
  };
}

CommandFamily admin_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, admin_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::admin
