#pragma once
// Employee invitations: the arguments the front end sends (camelCase keys),
// posted to "/v1/invitations" as they came (snake_case keys), and the
// replies (snake_case keys). No trimming, no change of case.

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::auth {

// ---- command arguments, posted on as the bodies ------------------------------
// Each is read with json::read_command_argument in camelCase and written in
// snake_case, every key written, none as null.

struct VerifyEmployeeInvitationInput {
  std::optional<std::string> tenant_id;
  std::string personal_email;
  std::string pin;

  static json::RecordSchema json_schema();
};

struct EmployeeInvitationEmailOptionsInput {
  std::optional<std::string> tenant_id;
  std::string personal_email;
  std::string pin;
  std::string first_name;
  std::string last_name;

  static json::RecordSchema json_schema();
};

struct ClaimEmployeeInvitationInput {
  std::optional<std::string> tenant_id;
  std::string personal_email;
  std::string pin;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::string selected_company_email;

  static json::RecordSchema json_schema();
};

// ---- replies, read whole with json::from_text and handed on unchanged --------

// A candidate company mailbox (shared with the admin records).
struct TarvikWorkspaceEmailOption {
  std::string email;
  bool available = false;

  bool operator==(const TarvikWorkspaceEmailOption&) const = default;
  static json::RecordSchema json_schema();
};

// Writes none as null.
struct TarvikEmployeeInvitationVerification {
  std::string personal_email;
  std::optional<std::string> display_name;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> selected_company_email;
  std::string status;
  std::string pin_expires_at;

  bool operator==(const TarvikEmployeeInvitationVerification&) const = default;
  static json::RecordSchema json_schema();
};

// Leaves out what is none.
struct TarvikEmployeeInvitationActivation {
  std::string invitation_id;
  std::string principal_id;
  std::string run_id;
  std::string tenant_id;
  std::optional<std::string> access_token;
  std::optional<std::string> expires_at;

  bool operator==(const TarvikEmployeeInvitationActivation&) const = default;
  static json::RecordSchema json_schema();
};

// The reply of verify and of email options; leaves out a missing activation.
struct TarvikEmployeeInvitationVerifyResult {
  TarvikEmployeeInvitationVerification invitation;
  std::vector<TarvikWorkspaceEmailOption> workspace_email_options;
  std::optional<TarvikEmployeeInvitationActivation> onboarding_activation;

  bool operator==(const TarvikEmployeeInvitationVerifyResult&) const = default;
  static json::RecordSchema json_schema();
};

// The reply of claim; writes a missing password as null.
struct TarvikEmployeeInvitationClaimResult {
  TarvikEmployeeInvitationVerification invitation;
  std::vector<TarvikWorkspaceEmailOption> workspace_email_options;
  std::optional<std::string> temporary_workspace_password;

  bool operator==(const TarvikEmployeeInvitationClaimResult&) const = default;
  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::auth
