#pragma once
// The desktop session as the control-plane calls see it: the record the
// application state keeps (the sign-in module's), and the refresh that runs
// before every authenticated call, which answers with the token to send.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/core/auth/session.h"

namespace tarvik::desktop {

class AppState;

// The one sign-in session; signed out when it holds no access token.
using auth::DesktopAuthSession;

// What a refresh tells its caller: which access token, if any, to send.
struct DesktopAuthRefreshOutcome {
  // A usable access token: the stored one, or one just issued.
  struct TokenReady {
    std::string access_token = {};
    std::optional<std::int64_t> access_token_seconds_until_expiry = {};
    std::optional<std::int64_t> refresh_window_secs = {};
    bool refreshed = false;
  };
  // No access token is stored: requests go out without one.
  struct SignedOut {};
  // The session cannot be renewed: the caller fails with the message and
  // sends nothing.
  struct TerminalFailure {
    std::string message;
    // The relay's status when it refused the refresh; the caller's error
    // carries it, so a 401 can be told from other failures without the text.
    std::optional<int> http_status = std::nullopt;
  };
  // No refresh was possible now: the stored session, if any, may still be
  // used.
  struct NonTerminalFailure {
    std::string message;
  };

  DesktopAuthRefreshOutcome(TokenReady outcome) : value(std::move(outcome)) {}
  DesktopAuthRefreshOutcome(SignedOut outcome) : value(outcome) {}
  DesktopAuthRefreshOutcome(TerminalFailure outcome) : value(std::move(outcome)) {}
  DesktopAuthRefreshOutcome(NonTerminalFailure outcome) : value(std::move(outcome)) {}

  std::variant<TokenReady, SignedOut, TerminalFailure, NonTerminalFailure> value;
};

// The refresh behind every authenticated call. Implementations let one
// refresh run at a time for the whole process and never fail other than
// through the outcome. `failed_access_token` (the token a caller saw
// refused) only counts when `force` is set.
class DesktopAuthRefresher {
 public:
  virtual ~DesktopAuthRefresher() = default;
  virtual DesktopAuthRefreshOutcome refresh(AppState& state, const std::optional<std::string>& failed_access_token,
                                            bool force) = 0;
};

// The single-flight renewal at the auth relay (auth_refresh.h), which every
// state starts with.
std::shared_ptr<DesktopAuthRefresher> relay_auth_refresher();

// Runs the refresher installed on `state`.
DesktopAuthRefreshOutcome refresh_desktop_auth_session_with_outcome(
    AppState& state, const std::optional<std::string>& failed_access_token, bool force);

}  // namespace tarvik::desktop
