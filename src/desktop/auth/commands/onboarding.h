#pragma once
// The employee's onboarding run under "/v1/onboarding": its status, its
// start and its chat session, each with the refreshed desktop session's
// token. A refusal by the control plane is reported inside the status
// record, not as a failure.

#include "base/result.h"
#include "desktop/core/auth/onboarding_records.h"
#include "desktop/core/chat_contract/session.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/app_state.h"

namespace tarvik::desktop {

// GET "/v1/onboarding/me". Failures: the refresh's, the base URL's, "failed
// to contact control-plane onboarding probe: {}", "invalid onboarding probe
// JSON: {}"; refusals are labelled "control-plane onboarding probe".
Result<auth::DesktopOnboardingStatus> load_onboarding_status(AppState& state);

// POST "/v1/onboarding/start" with an empty body; the same with "onboarding
// start" in the texts.
Result<auth::DesktopOnboardingStatus> start_onboarding(AppState& state);

// The row of onboarding_chat_session: a POST of
// "/v1/onboarding/chat-session" with an empty body, as an ordinary
// control-plane call.
ControlPlaneTable onboarding_table();

}  // namespace tarvik::desktop
