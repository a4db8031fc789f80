#include "desktop/auth_commands/onboarding.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "desktop/auth_commands/session_status.h"
#include "desktop/control_plane/request.h"

namespace tarvik::desktop {

namespace {

// One onboarding call: `what` names it in the failure texts ("onboarding
// probe"), and its refusals are labelled "control-plane {what}".
template <class Reply>
Result<auth::DesktopOnboardingStatus> onboarding_call(AppState& state, std::string_view path, std::string_view what,
                                                      const std::function<platform::HttpRequest(std::string)>& make) {
  const std::optional<SessionToken> token = TRY(refreshed_session_access_token(state));
  if (!token) return auth::DesktopOnboardingStatus::signed_out();
  platform::HttpRequest request = make(TRY(control_plane_url(state, path)));
  request.bearer_auth(token->access_token);
  const ControlPlaneReply reply = TRY(send_auth_control_plane_request(state, std::move(request), what));
  if (!reply.is_success())
    return auth::DesktopOnboardingStatus::refused(
        reply.status, parse_error_response(reply, fmt::format("control-plane {}", what)), token->source);
  auto decoded = decode_json_body<Reply>(reply, JsonErrorStyle::http_client);
  if (!decoded) return make_error(fmt::format("invalid {} JSON: {}", what, decoded.error().message));
  return auth::DesktopOnboardingStatus::ready(std::move(*decoded), token->source);
}

}  // namespace

Result<auth::DesktopOnboardingStatus> load_onboarding_status(AppState& state) {
  return onboarding_call<auth::OnboardingMeResponse>(state, "/v1/onboarding/me", "onboarding probe",
                                                     &platform::HttpRequest::get);
}

Result<auth::DesktopOnboardingStatus> start_onboarding(AppState& state) {
  return onboarding_call<auth::OnboardingStartResponse>(state, "/v1/onboarding/start", "onboarding start",
                                                        &bodyless_post);
}

Result<chat_contract::ChatSessionSummary> open_onboarding_chat_session(AppState& state) {
  constexpr std::string_view label = "open onboarding chat session";
  const std::string url = TRY(control_plane_url(state, "/v1/onboarding/chat-session"));
  const auto client = TRY(http_client_with_timeout(std::chrono::seconds(20)));
  const platform::HttpRequest request = TRY(with_control_plane_auth(state, bodyless_post(url)));
  const ControlPlaneReply reply = TRY(send_control_plane_request(client, request));
  return parse_json_response<chat_contract::ChatSessionSummary>(reply, label, JsonErrorStyle::http_client);
}

}  // namespace tarvik::desktop
