#include "desktop/auth/commands/session_status.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/core/auth/relay_client.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {
using Outcome = DesktopAuthRefreshOutcome;
}  // namespace

Result<std::optional<SessionToken>> refreshed_session_access_token(AppState& state) {
  Outcome outcome = refresh_desktop_auth_session_with_outcome(state, std::nullopt, false);
  if (auto* terminal = std::get_if<Outcome::TerminalFailure>(&outcome.value))
    return make_error(std::move(terminal->message));
  if (auto* failure = std::get_if<Outcome::NonTerminalFailure>(&outcome.value))
    platform::log::warn(auth_log_target, "non-terminal desktop auth refresh failed; using the stored session",
                        {{"error", failure->message}});
  DesktopAuthSession session = TRY(state.auth_session_snapshot());
  if (!session.access_token) return std::optional<SessionToken>();
  return std::optional<SessionToken>(SessionToken{std::move(*session.access_token), std::move(session.source)});
}

ControlPlaneRequest auth_probe_request(platform::HttpMethod method, ControlPlanePath path, std::string_view label,
                                       std::string access_token) {
  return ControlPlaneRequest{
      .method = method,
      .path = std::move(path),
      .timeout = auth::auth_http_timeout,
      .label = label,
      .policy = auth_probe_policy,
      .session_bearer = false,
      .bearer_token = std::move(access_token),
  };
}

Result<auth::DesktopAuthStatus> probe_auth_status(AppState& state, const SessionToken& token) {
  const ControlPlaneRequest request = auth_probe_request(platform::HttpMethod::get, control_plane_path("/v1/auth/me"),
                                                         "auth probe", token.access_token);
  auto me = call_record<auth::AuthMeResponse>(state, request);
  if (!me && me.error().is(ErrorKind::http_status))
    return auth::DesktopAuthStatus::refused(*me.error().http_status, me.error().message, token.source);
  return auth::DesktopAuthStatus::ready(TRY(std::move(me)), token.source);
}

Result<auth::DesktopAuthStatus> load_auth_session_status(AppState& state) {
  const std::optional<SessionToken> token = TRY(refreshed_session_access_token(state));
  if (!token) return auth::DesktopAuthStatus::signed_out();
  return probe_auth_status(state, *token);
}

}  // namespace tarvik::desktop
