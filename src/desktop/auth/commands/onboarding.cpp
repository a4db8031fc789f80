#include "desktop/auth/commands/onboarding.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "desktop/auth/commands/session_status.h"

namespace tarvik::desktop {

namespace {

// One onboarding call with the refreshed token; a refusal is the status
// record's, not a failure.
template <class Reply>
Result<auth::DesktopOnboardingStatus> onboarding_call(AppState& state, platform::HttpMethod method,
                                                      std::string_view path, std::string_view label) {
  const std::optional<SessionToken> token = TRY(refreshed_session_access_token(state));
  if (!token) return auth::DesktopOnboardingStatus::signed_out();
  auto reply = call_record<Reply>(state, auth_probe_request(method, control_plane_path(path), label, token->access_token));
  if (!reply && reply.error().is(ErrorKind::http_status))
    return auth::DesktopOnboardingStatus::refused(*reply.error().http_status, reply.error().message, token->source);
  return auth::DesktopOnboardingStatus::ready(TRY(std::move(reply)), token->source);
}

}  // namespace

Result<auth::DesktopOnboardingStatus> load_onboarding_status(AppState& state) {
  return onboarding_call<auth::OnboardingMeResponse>(state, platform::HttpMethod::get, "/v1/onboarding/me",
                                                     "onboarding probe");
}

Result<auth::DesktopOnboardingStatus> start_onboarding(AppState& state) {
  return onboarding_call<auth::OnboardingStartResponse>(state, platform::HttpMethod::post, "/v1/onboarding/start",
                                                        "onboarding start");
}

ControlPlaneTable onboarding_table() {
  return {
      control_plane_command<chat_contract::ChatSessionSummary>({.name = "onboarding_chat_session",
                                                                .method = platform::HttpMethod::post,
                                                                .path = "/v1/onboarding/chat-session",
                                                                .timeout = std::chrono::seconds(20),
                                                                .label = "open onboarding chat session"}),
  };
}

}  // namespace tarvik::desktop
