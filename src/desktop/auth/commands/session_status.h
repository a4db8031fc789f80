#pragma once
// What the sign-in, onboarding and invitation commands share: the token
// after a refresh, the session-status probe, and control-plane calls made
// with the auth HTTP client (20 s) and failure texts of their own.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/auth/status_records.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/core/app/app_state.h"
#include "platform/http_message.h"

namespace tarvik::desktop {

inline constexpr std::string_view auth_log_target = "tarvik_brenvic::commands::auth";

// An access token with the source of the session it came from.
struct SessionToken {
  std::string access_token;
  std::optional<std::string> source;
};

// Runs the refresh, then reads the stored session: its token, none when
// signed out. A terminal refresh failure is the failure; after a non-terminal
// one (logged) the stored session is used as it is.
Result<std::optional<SessionToken>> refreshed_session_access_token(AppState& state);

// The reply policy of the probes (label "auth probe", "onboarding probe"):
// "failed to contact control-plane {label}: {}", "control-plane {label}
// failed ({status}): {detail}" with the body's "error" code or the whole
// body as detail, and "invalid {label} JSON: {}".
inline constexpr ReplyPolicy auth_probe_policy{
    .texts =
        {
            .contact = "failed to contact control-plane {label}: {error}",
            .status = "control-plane {label} failed ({status}): {detail}",
            .json = "invalid {label} JSON: {error}",
        },
    .status_text = StatusFailureText::error_member_detail,
};

// A probe with the token already refreshed: no refresh of its own, the
// auth client's 20 s.
ControlPlaneRequest auth_probe_request(platform::HttpMethod method, ControlPlanePath path, std::string_view label,
                                       std::string access_token);

// GET "/v1/auth/me" with `token` as it is: "ready" with the reply, "denied"
// (401, 403) or "unavailable" with the refusal text (label "control-plane
// auth probe"). Failures: the base URL's, "failed to contact control-plane
// auth probe: {}", "invalid auth probe JSON: {}".
Result<auth::DesktopAuthStatus> probe_auth_status(AppState& state, const SessionToken& token);

// The probe with the refreshed token of the stored session, "signed_out"
// without one; failures also the refresh's.
Result<auth::DesktopAuthStatus> load_auth_session_status(AppState& state);

}  // namespace tarvik::desktop
