#include "desktop/auth_commands/session_status.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/auth/relay_client.h"
#include "desktop/control_plane/request.h"
#include "platform/log.h"
#include "platform/url.h"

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

std::string parse_error_response(const ControlPlaneReply& reply, std::string_view label) {
  return auth::parse_error_response_body(reply.status, failure_body_text(reply), label).message;
}

Result<std::string> control_plane_url(AppState& state, std::string_view path) {
  const std::string base = TRY(state.control_plane_base_url());
  return std::string(platform::trim_trailing_slash(base)) + std::string(path);
}

Result<ControlPlaneReply> send_auth_control_plane_request(AppState& state, platform::HttpRequest request,
                                                          std::string_view what) {
  request = with_trusted_loopback_header_for_distribution(std::move(request), state.distribution());
  auto reply = send_for_reply(auth::http_client(), request);
  if (!reply) return make_error(fmt::format("failed to contact control-plane {}: {}", what, reply.error().message));
  return std::move(*reply);
}

Result<auth::DesktopAuthStatus> load_auth_session_status(AppState& state) {
  const std::optional<SessionToken> token = TRY(refreshed_session_access_token(state));
  if (!token) return auth::DesktopAuthStatus::signed_out();
  const std::string url = TRY(control_plane_url(state, "/v1/auth/me"));
  const ControlPlaneReply reply = TRY(send_auth_control_plane_request(
      state, platform::HttpRequest::get(url).bearer_auth(token->access_token), "auth probe"));
  if (!reply.is_success())
    return auth::DesktopAuthStatus::refused(reply.status, parse_error_response(reply, "control-plane auth probe"),
                                            token->source);
  auto me = decode_json_body<auth::AuthMeResponse>(reply, JsonErrorStyle::http_client);
  if (!me) return make_error(fmt::format("invalid auth probe JSON: {}", me.error().message));
  return auth::DesktopAuthStatus::ready(std::move(*me), token->source);
}

}  // namespace tarvik::desktop
