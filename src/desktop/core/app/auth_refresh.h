#pragma once
// The desktop session's renewal at the auth relay: whether a refresh is due,
// the relay call, the sorting of refusals into terminal ones (the session is
// signed out) and the others, and the compare-and-set of the new tokens, so
// that a sign-in or clear that happened while the request was out is never
// overwritten. One refresh runs at a time in the whole process.
//
// Log events go to "tarvik_brenvic::commands::auth"; they never carry a token.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/app/auth_session.h"

namespace tarvik::desktop {

// Held around every refresh body (DESKTOP_AUTH_REFRESH_LOCK); it guards no
// data and is never taken while the session lock is held.
std::mutex& desktop_auth_refresh_lock();

// The refusal codes that end a session.
enum class DesktopRefreshFailureReason {
  invalid_session,
  session_expired,
  session_revoked,
  device_session_revoked,
  session_rotation_failed,
  refresh_token_expired,  // also "refresh token expired"
};

// The reason of a relay error code, compared exactly; none for any other.
std::optional<DesktopRefreshFailureReason> refresh_failure_reason_from_protocol_error(
    const std::optional<std::string>& code);
// The log name; "unclassified" for none.
std::string_view refresh_failure_reason_name(std::optional<DesktopRefreshFailureReason> reason);

// The refresh body. Runs only while the caller holds
// desktop_auth_refresh_lock(). `failed_access_token` counts only with `force`.
DesktopAuthRefreshOutcome refresh_desktop_auth_session_locked(AppState& state,
                                                              const std::optional<std::string>& failed_access_token,
                                                              bool force);

// The answer when the session changed under a refresh: the current token
// while it has not expired (no second refresh), signed out, or a
// non-terminal failure asking to retry.
DesktopAuthRefreshOutcome current_auth_session_after_stale_refresh(AppState& state);

// The application state's refresher: the body above under the refresh lock.
class RelayAuthRefresher final : public DesktopAuthRefresher {
 public:
  DesktopAuthRefreshOutcome refresh(AppState& state, const std::optional<std::string>& failed_access_token,
                                    bool force) override;
};

}  // namespace tarvik::desktop
