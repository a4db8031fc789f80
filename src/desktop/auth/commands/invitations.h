#pragma once
// Employee invitations under "/v1/invitations": verify, the company mailbox
// options and the claim, each a JSON POST without a bearer token, with the
// texts "failed to contact control-plane invitation {label}: {}",
// "employee invitation {label} failed ({status}): {detail}" (the body's
// "error" code or the whole body) and "invalid employee invitation {label}
// JSON: {}". The reply is the result, unchanged; only verify stores
// anything: an activation's access token becomes the desktop session
// ("onboarding-activation", else "failed to store onboarding activation
// token: {}").

#include "base/result.h"
#include "desktop/core/auth/invitation_records.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop {

// The rows of the mailbox options and the claim.
ControlPlaneTable invitation_table();

Result<auth::TarvikEmployeeInvitationVerifyResult> verify_employee_invitation(
    const CommandContext& context, auth::VerifyEmployeeInvitationInput input);

}  // namespace tarvik::desktop
