#pragma once
// Employee invitations under "/v1/invitations": verify, the company mailbox
// options and the claim, each a JSON POST without a bearer token. The reply
// is the result, unchanged; only verify stores anything: an activation's
// access token becomes the desktop session ("onboarding-activation").

#include "base/result.h"
#include "desktop/auth/invitation_records.h"
#include "desktop/core/app_state.h"

namespace tarvik::desktop {

// Failures: the base URL's, "failed to contact control-plane invitation
// verify: {}", the refusal (label "employee invitation verify"), "invalid
// employee invitation verify JSON: {}", "failed to store onboarding
// activation token: {}".
Result<auth::TarvikEmployeeInvitationVerifyResult> verify_employee_invitation(
    AppState& state, const auth::VerifyEmployeeInvitationInput& input);

// The same texts with "invitation email options" / "employee invitation
// email options"; nothing is stored.
Result<auth::TarvikEmployeeInvitationVerifyResult> employee_invitation_email_options(
    AppState& state, const auth::EmployeeInvitationEmailOptionsInput& input);

// The same texts with "invitation claim" / "employee invitation claim".
Result<auth::TarvikEmployeeInvitationClaimResult> claim_employee_invitation_workspace_email(
    AppState& state, const auth::ClaimEmployeeInvitationInput& input);

}  // namespace tarvik::desktop
