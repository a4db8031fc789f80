#pragma once
// The employee's onboarding run under "/v1/onboarding": its status, its
// start and its chat session, each with the refreshed desktop session's
// token. A refusal by the control plane is reported inside the status
// record, not as a failure.

#include "base/result.h"
#include "desktop/auth/onboarding_records.h"
#include "desktop/chat_contract/session.h"
#include "desktop/core/app_state.h"

namespace tarvik::desktop {

// GET "/v1/onboarding/me". Failures: the refresh's, the base URL's, "failed
// to contact control-plane onboarding probe: {}", "invalid onboarding probe
// JSON: {}"; refusals are labelled "control-plane onboarding probe".
Result<auth::DesktopOnboardingStatus> load_onboarding_status(AppState& state);

// POST "/v1/onboarding/start" with an empty body; the same with "onboarding
// start" in the texts.
Result<auth::DesktopOnboardingStatus> start_onboarding(AppState& state);

// POST "/v1/onboarding/chat-session" with an empty body, as an ordinary
// control-plane call (label "open onboarding chat session", 20 s).
Result<chat_contract::ChatSessionSummary> open_onboarding_chat_session(AppState& state);

}  // namespace tarvik::desktop
