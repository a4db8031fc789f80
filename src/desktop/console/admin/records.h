/*
 * Holds control-plane records as plain value structs that own their strings, vectors and nested
 * records, so a copy stays valid after the reply body is gone. A static json_schema() describes
 * each struct to the JSON layer, and a defaulted operator== compares it member by member. Larger
 * answers are built by nesting: rows go into pages beside a next_cursor, and invitations go into
 * command results. Nested records are declared before their holders. The structs check no relation
 * between their fields.
 */
#pragma once
// The control plane's admin and invitation records, read from reply bodies
// and written anew for the front end with the same content. Keys are
// snake_case both ways; unknown keys are dropped; a repeated key or a null
// in a required field is a read error. Every field is written, an absent
// optional as null, except the `agent` of a principal row, left out when
// absent. Times, ids, statuses and kinds are texts carried unchanged; keys
// ending in "_json" hold a JSON document as a string and stay strings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/auth/invitation_records.h"
#include "json/record.h"

namespace tarvik::desktop::console::admin {

using OptionalText = std::optional<std::string>;

// The mailbox offered for an employee's workspace user; the sign-in flow's
// verify and claim replies carry the same record.
using auth::TarvikWorkspaceEmailOption;

// Signed 64-bit counts that start at zero, so a default-made object has defined values but cannot
// be told from a real reply of zeros.
struct TarvikAdminOverview {
  std::int64_t total_principal_count = 0;
  std::int64_t active_principal_count = 0;
  std::int64_t active_super_admin_count = 0;
  std::int64_t active_device_session_count = 0;
  std::int64_t blocked_onboarding_run_count = 0;
  std::int64_t denied_authorization_decision_count = 0;
  std::int64_t admin_audit_event_count = 0;

  // Being defaulted, the comparison picks up a new member by itself. The schema does not: a member
  // added here also needs a field in json_schema(), or it is neither read nor written.
  bool operator==(const TarvikAdminOverview&) const = default;
  // Static, because the schema is needed to read a body before an object of the type exists.
  static json::RecordSchema json_schema();
};

// ---- principals ---------------------------------------------------------------------------

struct TarvikOnboardingRun {
  std::string id;
  std::string principal_id;
  std::string status;
  // Absent and empty are different values: std::nullopt is written as null, an empty string as "".
  // Test has_value() rather than for emptiness.
  OptionalText current_step;
  std::string started_at;
  OptionalText completed_at;
  std::string updated_at;

  bool operator==(const TarvikOnboardingRun&) const = default;
  static json::RecordSchema json_schema();
};

struct TarvikAdminPrincipalIdentity {
  std::string id;
  std::string principal_id;
  std::string provider;
  std::string provider_subject;
  std::string email;
  // Starts false, so an identity that was not filled from a reply counts as unverified.
  bool email_verified = false;
  OptionalText hosted_domain;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TarvikAdminPrincipalIdentity&) const = default;
  static json::RecordSchema json_schema();
};

// The detailed form of a principal. It holds the identities and the whole latest run, which the
// list row lacks, but has no `agent` bond, which only the list row has.
struct TarvikAdminPrincipal {
  std::string id;
  std::string principal_class;
  OptionalText display_name;
  OptionalText primary_email;
  std::string status;
  std::vector<std::string> active_roles;
  std::vector<TarvikAdminPrincipalIdentity> identities;
  // std::optional stores the run in place, so TarvikOnboardingRun has to be fully defined above
  // this struct.
  std::optional<TarvikOnboardingRun> latest_onboarding;
  std::int64_t active_device_session_count = 0;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TarvikAdminPrincipal&) const = default;
  static json::RecordSchema json_schema();
};

// Describes the owner of an agent principal. Revocation has two independent optionals, so
// revoked_at may be set without a revoke_reason.
struct TarvikAdminAgentPrincipalBond {
  std::string owner_principal_id;
  OptionalText purpose;
  OptionalText runtime_ref;
  OptionalText revoked_at;
  OptionalText revoke_reason;

  bool operator==(const TarvikAdminAgentPrincipalBond&) const = default;
  static json::RecordSchema json_schema();
};

// A principal's summary row: no identities, its latest run's status alone.
struct TarvikAdminPrincipalListItem {
  std::string id;
  std::string principal_class;
  OptionalText display_name;
  OptionalText primary_email;
  std::string status;
  std::vector<std::string> active_roles;
  // Just the status text; the detailed principal holds the whole run in latest_onboarding instead.
  OptionalText latest_onboarding_status;
  std::int64_t active_device_session_count = 0;
  std::optional<TarvikAdminAgentPrincipalBond> agent;  // left out when none
  std::string created_at;
  std::string updated_at;

  bool operator==(const TarvikAdminPrincipalListItem&) const = default;
  static json::RecordSchema json_schema();
};

// Rows and cursor are independent members: an empty `principals` with a cursor present is a valid
// value, so neither can be derived from the other.
struct TarvikAdminPrincipalListPage {
  std::vector<TarvikAdminPrincipalListItem> principals;
  OptionalText next_cursor;

  bool operator==(const TarvikAdminPrincipalListPage&) const = default;
  static json::RecordSchema json_schema();
};

// ---- role bindings and device sessions ----------------------------------------------------

struct TarvikAdminRoleBinding {
  std::string id;
  std::string principal_id;
  std::string role;
  std::string scope_kind;
  std::string scope_id;
  std::string source;
  OptionalText source_ref;
  OptionalText granted_by;
  std::string granted_at;
  OptionalText expires_at;
  // expires_at and revoked_at do not exclude each other, and the record computes no "active" flag
  // from them. Both are texts, so comparing them with the current time needs parsing first.
  OptionalText revoked_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TarvikAdminRoleBinding&) const = default;
  static json::RecordSchema json_schema();
};

// `status` and revoked_at come from the reply as separate values, and nothing here makes them
// agree.
struct TarvikAdminDeviceSession {
  std::string id;
  std::string principal_id;
  std::string auth_session_id;
  OptionalText device_label;
  OptionalText device_public_key;
  OptionalText platform;
  std::string status;
  OptionalText last_unlock_at;
  OptionalText lock_required_after;
  std::string created_at;
  std::string updated_at;
  OptionalText revoked_at;

  bool operator==(const TarvikAdminDeviceSession&) const = default;
  static json::RecordSchema json_schema();
};

// ---- audit events and authorization decisions ---------------------------------------------

struct TarvikAdminAuditEvent {
  std::string id;
  std::string actor_principal_id;
  std::string target_kind;
  std::string target_id;
  // Optional although target_kind and target_id are required, so an event can name a target
  // without naming a principal.
  OptionalText target_principal_id;
  std::string action;
  std::string reason;
  // Equality compares the raw text: {"a":1} and {"a": 1} hold the same document but make two
  // events unequal.
  std::string before_json;
  std::string after_json;
  // A text, not a number, and optional here; do not compare versions by order, as "10" sorts
  // before "9".
  OptionalText role_bindings_version;
  OptionalText request_id;
  std::string created_at;

  bool operator==(const TarvikAdminAuditEvent&) const = default;
  static json::RecordSchema json_schema();
};

// Holds its events by value and in the order in which they are stored in the vector; the type does
// not sort them.
struct TarvikAdminAuditEventPage {
  std::vector<TarvikAdminAuditEvent> events;
  OptionalText next_cursor;

  bool operator==(const TarvikAdminAuditEventPage&) const = default;
  static json::RecordSchema json_schema();
};

struct TarvikAdminAuthorizationDecision {
  std::string id;
  std::string principal_id;
  OptionalText auth_session_id;
  OptionalText session_id;
  OptionalText device_session_id;
  std::string scope_kind;
  std::string scope_id;
  std::string privilege;
  std::string resource_kind;
  std::string resource_id;
  std::string action;
  // Starts false, so a decision that was not filled from a reply reads as denied.
  bool allowed = false;
  std::string reason_code;
  std::string role_bindings_version;
  std::string privilege_fingerprint;
  std::string decision_context_json;
  std::string created_at;

  bool operator==(const TarvikAdminAuthorizationDecision&) const = default;
  static json::RecordSchema json_schema();
};

// Allowed and denied decisions can share a page, so a caller that wants one kind tests `allowed`
// on each row.
struct TarvikAdminAuthorizationDecisionPage {
  std::vector<TarvikAdminAuthorizationDecision> decisions;
  OptionalText next_cursor;

  bool operator==(const TarvikAdminAuthorizationDecisionPage&) const = default;
  static json::RecordSchema json_schema();
};

// ---- invitations --------------------------------------------------------------------------

struct TarvikInvitation {
  std::string id;
  std::string tenant_id;
  std::string email;
  OptionalText display_name;
  std::string status;
  std::string invited_by_principal_id;
  // Acceptance and revocation each consist of an id and a time, and these are four separate
  // optionals; a caller should test the one it reads and not infer it from its partner.
  OptionalText accepted_principal_id;
  OptionalText accepted_at;
  OptionalText revoked_at;
  OptionalText revoked_by_principal_id;
  std::string last_delivery_status;
  OptionalText last_delivery_message_id;
  OptionalText last_sent_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TarvikInvitation&) const = default;
  static json::RecordSchema json_schema();
};

// Rows are plain invitations and have no member for an invitation code.
struct TarvikInvitationPage {
  std::vector<TarvikInvitation> invitations;
  OptionalText next_cursor;

  bool operator==(const TarvikInvitationPage&) const = default;
  static json::RecordSchema json_schema();
};

// The answer of create and resend. `code` is a secret for the front end
// alone: it is handed on, never logged or kept.
struct InvitationCommandResult {
  TarvikInvitation invitation;
  // Optional, so a caller must test it before use; an answer without a code is valid.
  OptionalText code;

  // The code takes part in the comparison: two answers for the same invitation with different
  // codes are unequal.
  bool operator==(const InvitationCommandResult&) const = default;
  static json::RecordSchema json_schema();
};

// The answer of revoke: the invitation alone, any code dropped.
struct RevokeInvitationResult {
  TarvikInvitation invitation;

  bool operator==(const RevokeInvitationResult&) const = default;
  static json::RecordSchema json_schema();
};

// ---- employee invitations -----------------------------------------------------------------

struct TarvikEmployeeInvitation {
  std::string id;
  std::string tenant_id;
  std::string personal_email;
  OptionalText display_name;
  OptionalText first_name;
  OptionalText last_name;
  OptionalText selected_company_email;
  std::string status;
  std::string pin_expires_at;
  // Both counts start at 0, so a test such as failed >= max is already true (0 >= 0) on a
  // default-made record and has meaning only on one filled from a reply.
  std::int64_t failed_attempt_count = 0;
  std::int64_t max_failed_attempts = 0;
  std::string invited_by_principal_id;
  // The claim's principal and time are separate optionals, independent of `status`.
  OptionalText claimed_by_principal_id;
  OptionalText claimed_at;
  OptionalText revoked_at;
  OptionalText sent_at;
  std::string email_delivery_status;
  OptionalText email_message_id;
  std::string created_at;
  std::string updated_at;

  bool operator==(const TarvikEmployeeInvitation&) const = default;
  static json::RecordSchema json_schema();
};

// A separate type from TarvikInvitationPage, although its members have the same names, so the
// compiler stops one from being passed as the other.
struct TarvikEmployeeInvitationPage {
  std::vector<TarvikEmployeeInvitation> invitations;
  OptionalText next_cursor;

  bool operator==(const TarvikEmployeeInvitationPage&) const = default;
  static json::RecordSchema json_schema();
};

// `pin` is a secret for the front end alone.
struct TarvikEmployeeInvitationCreateResult {
  TarvikEmployeeInvitation invitation;
  // A plain string because a created invitation must come with its PIN; an empty value here means
  // the object was not filled or the reply held "".
  std::string pin;

  bool operator==(const TarvikEmployeeInvitationCreateResult&) const = default;
  static json::RecordSchema json_schema();
};

// `temporary_workspace_password` is a secret for the front end alone.
struct TarvikWorkspacePasswordResetResult {
  TarvikEmployeeInvitation invitation;
  std::string temporary_workspace_password;

  bool operator==(const TarvikWorkspacePasswordResetResult&) const = default;
  static json::RecordSchema json_schema();
};

// Pairs the invitation with what the deletion reports: the mailbox, three counts and up to two
// principal ids.
struct TarvikWorkspaceUserDeleteResult {
  TarvikEmployeeInvitation invitation;
  std::string deleted_workspace_email;
  std::int64_t deleted_google_identity_count = 0;
  std::int64_t removed_role_binding_count = 0;
  std::int64_t removed_device_session_count = 0;
  // Independent of disabled_principal_id: the type allows one, both or neither, so callers test
  // each.
  OptionalText deleted_principal_id;
  OptionalText disabled_principal_id;

  bool operator==(const TarvikWorkspaceUserDeleteResult&) const = default;
  static json::RecordSchema json_schema();
};

// ---- chat reports -------------------------------------------------------------------------

struct TarvikChatReport {
  std::string id;
  std::string tenant_id;
  std::string reporter_principal_id;
  OptionalText reporter_display_name;
  std::string kind;
  std::string status;
  std::string session_id;
  OptionalText turn_id;
  OptionalText item_id;
  std::string title;
  std::string description;
  std::string context_json;
  OptionalText admin_note;
  std::string created_at;
  std::string updated_at;
  OptionalText resolved_at;
  OptionalText feature_group_id;
  // Starts at 0 in a default-made report; the number is taken from the reply and is not derived
  // from the two report times below.
  std::int64_t request_count = 0;
  std::string first_reported_at;
  std::string last_reported_at;

  bool operator==(const TarvikChatReport&) const = default;
  static json::RecordSchema json_schema();
};

// Copying a page copies the texts of all its reports, so pass it by reference or move it where the
// rows are not needed twice.
struct TarvikChatReportPage {
  std::vector<TarvikChatReport> reports;
  OptionalText next_cursor;

  bool operator==(const TarvikChatReportPage&) const = default;
  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::console::admin
