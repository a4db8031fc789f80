#pragma once
// The Google Workspace browser sign-in: the relay starts the flow, the
// user's browser comes back to a loopback listener with a hand-off code, the
// relay exchanges it for the desktop session, and the control plane is asked
// whether it accepts the new token. The flow holds the Google slot
// throughout; cancelling the slot stops it at its next step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/auth/relay_records.h"
#include "desktop/core/app/app_state.h"
#include "desktop/auth/google_auth/google_auth_slot.h"
#include "platform/cancellation.h"
#include "platform/desktop_services.h"

namespace tarvik::desktop {

inline constexpr std::string_view google_workspace_sign_in_label = "Google Workspace sign-in";

// Asks the desktop to open `url` in the default browser without waiting for
// it; "failed to open the system browser" without an opener or when it fails.
Status open_system_browser(platform::Opener* opener, std::string_view url);

// open_system_browser while `flow_id` holds the Google slot uncancelled, under
// the slot lock; otherwise "Google sign-in was cancelled".
Status open_system_browser_for_google_sign_in(GoogleAuthSlot& slot, std::uint64_t flow_id, platform::Opener* opener,
                                              std::string_view url);

// The flow of a started slot (`flow_id`, `cancel`): listener, relay start,
// browser, callback, finalization, exchange, stored session, status probe.
// A token the control plane refuses is cleared again and the flow fails
// with "Google signed in as {email}, but Tarvik rejected the issued token for
// {principal}: {error}. The rejected token was cleared."
Result<auth::DesktopGoogleSignInResult> run_google_workspace_sign_in(AppState& state, GoogleAuthSlot& slot,
                                                                     platform::Opener* opener,
                                                                     std::uint64_t flow_id,
                                                                     const platform::CancellationToken& cancel,
                                                                     std::optional<std::string> login_hint);

// The command body: the expected e-mail trimmed and lower-cased (empty:
// none), the slot taken with replace, the flow run, the slot released.
Result<auth::DesktopGoogleSignInResult> sign_in_with_google(AppState& state, GoogleAuthSlot& slot,
                                                            platform::Opener* opener,
                                                            std::optional<std::string> expected_email);

}  // namespace tarvik::desktop
