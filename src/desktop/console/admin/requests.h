#pragma once
// The admin commands' record arguments (`input`, camelCase keys) and the
// bodies sent on (snake_case keys, in declared order, every key written, an
// absent value as null). An argument record is read as an object, its keys
// taken in ascending byte order so that a wrong type is reported before a
// missing field, or as an array of its fields in declared order. Where a
// body holds exactly the input's fields, the one record serves as both.
// Texts go on exactly as given; the control plane judges every value.

#include <optional>
#include <string>

#include "json/record.h"

namespace tarvik::desktop::console::admin {

using OptionalText = std::optional<std::string>;

// ---- reason-only changes ------------------------------------------------------------------

// The whole body of the changes that carry only a reason.
// Made from plain `reason` and `requestId` arguments, or from an input record.
struct MutateInvitationInput;
struct ResetEmployeeInvitationWorkspacePasswordInput;

struct AdminReasonBody {
  std::string reason;
  OptionalText request_id;

  static AdminReasonBody from(const MutateInvitationInput& input);
  static AdminReasonBody from(const ResetEmployeeInvitationWorkspacePasswordInput& input);

  bool operator==(const AdminReasonBody&) const = default;
  static json::RecordSchema json_schema();
};

// ---- principals and role bindings ---------------------------------------------------------

// Read as AdminPrincipalIdentityInput, written as AdminPrincipalIdentityBody.
struct AdminPrincipalIdentityInput {
  OptionalText provider;
  OptionalText provider_subject;
  OptionalText email;
  std::optional<bool> email_verified;
  OptionalText hosted_domain;

  bool operator==(const AdminPrincipalIdentityInput&) const = default;
  static json::RecordSchema json_schema();
};

// Read as CreateAdminPrincipalInput, written as AdminCreatePrincipalBody.
struct CreateAdminPrincipalInput {
  std::string principal_id;
  OptionalText principal_class;
  OptionalText display_name;
  std::string primary_email;
  OptionalText status;
  std::optional<AdminPrincipalIdentityInput> identity;
  std::string reason;
  OptionalText request_id;

  bool operator==(const CreateAdminPrincipalInput&) const = default;
  static json::RecordSchema json_schema();
};

struct UpdateAdminPrincipalInput {
  std::string principal_id;  // the path's
  OptionalText principal_class;
  OptionalText display_name;
  OptionalText primary_email;
  OptionalText status;
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

struct AdminUpdatePrincipalBody {
  OptionalText principal_class;
  OptionalText display_name;
  OptionalText primary_email;
  OptionalText status;
  std::string reason;
  OptionalText request_id;

  static AdminUpdatePrincipalBody from(const UpdateAdminPrincipalInput& input);
  bool operator==(const AdminUpdatePrincipalBody&) const = default;
  static json::RecordSchema json_schema();
};

struct GrantAdminRoleBindingInput {
  std::string principal_id;  // the path's
  std::string role;
  std::string scope_kind;
  std::string scope_id;
  OptionalText source;
  OptionalText source_ref;
  OptionalText expires_at;
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

struct AdminGrantRoleBindingBody {
  std::string role;
  std::string scope_kind;
  std::string scope_id;
  OptionalText source;
  OptionalText source_ref;
  OptionalText expires_at;
  std::string reason;
  OptionalText request_id;

  static AdminGrantRoleBindingBody from(const GrantAdminRoleBindingInput& input);
  bool operator==(const AdminGrantRoleBindingBody&) const = default;
  static json::RecordSchema json_schema();
};

// ---- invitations --------------------------------------------------------------------------

// Read as CreateInvitationInput, written as AdminCreateInvitationBody.
struct CreateInvitationInput {
  OptionalText tenant_id;
  std::string email;
  OptionalText display_name;
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

// Resend and revoke.
struct MutateInvitationInput {
  std::string invitation_id;  // the path's
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

// Read as CreateEmployeeInvitationInput, written as
// AdminCreateEmployeeInvitationBody.
struct CreateEmployeeInvitationInput {
  OptionalText tenant_id;
  std::string personal_email;
  OptionalText display_name;
  OptionalText first_name;
  OptionalText last_name;
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

struct ResetEmployeeInvitationWorkspacePasswordInput {
  std::string invitation_id;  // the path's
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

struct DeleteEmployeeInvitationWorkspaceUserInput {
  std::string invitation_id;  // the path's
  std::string confirm_company_email;
  std::string reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

// Sent with the DELETE.
struct AdminDeleteWorkspaceUserBody {
  std::string reason;
  std::string confirm_company_email;
  OptionalText request_id;

  static AdminDeleteWorkspaceUserBody from(const DeleteEmployeeInvitationWorkspaceUserInput& input);
  bool operator==(const AdminDeleteWorkspaceUserBody&) const = default;
  static json::RecordSchema json_schema();
};

// ---- chat reports -------------------------------------------------------------------------

// Read as CreateChatReportInput, written as CreateChatReportBody.
// `context_json` is a text, never parsed.
struct CreateChatReportInput {
  std::string kind;
  std::string session_id;
  OptionalText turn_id;
  OptionalText item_id;
  OptionalText title;
  std::string description;
  OptionalText context_json;

  static json::RecordSchema json_schema();
};

struct UpdateChatReportInput {
  std::string report_id;  // the path's
  OptionalText status;
  OptionalText admin_note;
  OptionalText reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

struct UpdateChatReportBody {
  OptionalText status;
  OptionalText admin_note;
  OptionalText reason;
  OptionalText request_id;

  static UpdateChatReportBody from(const UpdateChatReportInput& input);
  bool operator==(const UpdateChatReportBody&) const = default;
  static json::RecordSchema json_schema();
};

struct MergeChatReportInput {
  std::string source_report_id;  // the path's
  std::string target_report_id;
  OptionalText reason;
  OptionalText request_id;

  static json::RecordSchema json_schema();
};

struct MergeChatReportBody {
  std::string target_report_id;
  OptionalText reason;
  OptionalText request_id;

  static MergeChatReportBody from(const MergeChatReportInput& input);
  bool operator==(const MergeChatReportBody&) const = default;
  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::console::admin
