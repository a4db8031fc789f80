#include "desktop/core/auth/onboarding_records.h"

namespace tarvik::desktop::auth {

json::RecordSchema DesktopOnboardingRunStatus::json_schema() {
  using R = DesktopOnboardingRunStatus;
  return json::record<R>("DesktopOnboardingRunStatus")
      .field("run_id", &R::run_id)
      .field("status", &R::status)
      .field("current_step", &R::current_step)
      .field("started_at", &R::started_at)
      .field("completed_at", &R::completed_at)
      .field("updated_at", &R::updated_at)
      .none_as_null();
}

json::RecordSchema OnboardingMeResponse::json_schema() {
  using R = OnboardingMeResponse;
  return json::record<R>("OnboardingMeResponse")
      .field("principal", &R::principal)
      .field("effective_roles", &R::effective_roles)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("onboarding", &R::onboarding);
}

json::RecordSchema OnboardingStartResponse::json_schema() {
  using R = OnboardingStartResponse;
  return json::record<R>("OnboardingStartResponse")
      .field("created", &R::created)
      .field("principal", &R::principal)
      .field("effective_roles", &R::effective_roles)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("onboarding", &R::onboarding);
}

json::RecordSchema DesktopOnboardingStatus::json_schema() {
  using R = DesktopOnboardingStatus;
  return json::record<R>("DesktopOnboardingStatus")
      .field("state", &R::state)
      .field("principal", &R::principal)
      .field("effective_roles", &R::effective_roles)
      .field("role_bindings_version", &R::role_bindings_version)
      .field("onboarding", &R::onboarding)
      .field("created", &R::created)
      .field("token_source", &R::token_source)
      .field("error", &R::error)
      .none_as_null();
}

DesktopOnboardingStatus DesktopOnboardingStatus::signed_out() { return {}; }

DesktopOnboardingStatus DesktopOnboardingStatus::ready(OnboardingMeResponse me,
                                                       std::optional<std::string> token_source) {
  return DesktopOnboardingStatus{
      .state = DesktopAuthSessionState::ready,
      .principal = std::move(me.principal),
      .effective_roles = std::move(me.effective_roles),
      .role_bindings_version = std::move(me.role_bindings_version),
      .onboarding = std::move(me.onboarding),
      .created = std::nullopt,
      .token_source = std::move(token_source),
      .error = std::nullopt,
  };
}

DesktopOnboardingStatus DesktopOnboardingStatus::ready(OnboardingStartResponse started,
                                                       std::optional<std::string> token_source) {
  return DesktopOnboardingStatus{
      .state = DesktopAuthSessionState::ready,
      .principal = std::move(started.principal),
      .effective_roles = std::move(started.effective_roles),
      .role_bindings_version = std::move(started.role_bindings_version),
      .onboarding = std::move(started.onboarding),
      .created = started.created,
      .token_source = std::move(token_source),
      .error = std::nullopt,
  };
}

DesktopOnboardingStatus DesktopOnboardingStatus::refused(int http_status, std::string error,
                                                         std::optional<std::string> token_source) {
  DesktopOnboardingStatus status;
  status.state = refused_state(http_status);
  status.token_source = std::move(token_source);
  status.error = std::move(error);
  return status;
}

}  // namespace tarvik::desktop::auth
