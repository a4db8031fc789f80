#include "desktop/core/auth/invitation_records.h"

namespace tarvik::desktop::auth {

json::RecordSchema VerifyEmployeeInvitationInput::json_schema() {
  using R = VerifyEmployeeInvitationInput;
  return json::record<R>("VerifyEmployeeInvitationInput")
      .read_keys(json::camel_case)
      .field("tenant_id", &R::tenant_id)
      .field("personal_email", &R::personal_email)
      .field("pin", &R::pin)
      .none_as_null();
}

json::RecordSchema EmployeeInvitationEmailOptionsInput::json_schema() {
  using R = EmployeeInvitationEmailOptionsInput;
  return json::record<R>("EmployeeInvitationEmailOptionsInput")
      .read_keys(json::camel_case)
      .field("tenant_id", &R::tenant_id)
      .field("personal_email", &R::personal_email)
      .field("pin", &R::pin)
      .field("first_name", &R::first_name)
      .field("last_name", &R::last_name)
      .none_as_null();
}

json::RecordSchema ClaimEmployeeInvitationInput::json_schema() {
  using R = ClaimEmployeeInvitationInput;
  return json::record<R>("ClaimEmployeeInvitationInput")
      .read_keys(json::camel_case)
      .field("tenant_id", &R::tenant_id)
      .field("personal_email", &R::personal_email)
      .field("pin", &R::pin)
      .field("first_name", &R::first_name)
      .field("last_name", &R::last_name)
      .field("selected_company_email", &R::selected_company_email)
      .none_as_null();
}

json::RecordSchema TarvikWorkspaceEmailOption::json_schema() {
  using R = TarvikWorkspaceEmailOption;
  return json::record<R>("TarvikWorkspaceEmailOption").field("email", &R::email).field("available", &R::available);
}

json::RecordSchema TarvikEmployeeInvitationVerification::json_schema() {
  using R = TarvikEmployeeInvitationVerification;
  return json::record<R>("TarvikEmployeeInvitationVerification")
      .field("personal_email", &R::personal_email)
      .field("display_name", &R::display_name)
      .field("first_name", &R::first_name)
      .field("last_name", &R::last_name)
      .field("selected_company_email", &R::selected_company_email)
      .field("status", &R::status)
      .field("pin_expires_at", &R::pin_expires_at)
      .none_as_null();
}

json::RecordSchema TarvikEmployeeInvitationActivation::json_schema() {
  using R = TarvikEmployeeInvitationActivation;
  return json::record<R>("TarvikEmployeeInvitationActivation")
      .field("invitation_id", &R::invitation_id)
      .field("principal_id", &R::principal_id)
      .field("run_id", &R::run_id)
      .field("tenant_id", &R::tenant_id)
      .field("access_token", &R::access_token)
      .field("expires_at", &R::expires_at);
}

json::RecordSchema TarvikEmployeeInvitationVerifyResult::json_schema() {
  using R = TarvikEmployeeInvitationVerifyResult;
  return json::record<R>("TarvikEmployeeInvitationVerifyResult")
      .field("invitation", &R::invitation)
      .field("workspace_email_options", &R::workspace_email_options)
      .field("onboarding_activation", &R::onboarding_activation);
}

json::RecordSchema TarvikEmployeeInvitationClaimResult::json_schema() {
  using R = TarvikEmployeeInvitationClaimResult;
  return json::record<R>("TarvikEmployeeInvitationClaimResult")
      .field("invitation", &R::invitation)
      .field("workspace_email_options", &R::workspace_email_options)
      .field("temporary_workspace_password", &R::temporary_workspace_password)
      .none_as_null();
}

}  // namespace tarvik::desktop::auth
