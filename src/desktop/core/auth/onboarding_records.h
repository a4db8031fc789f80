#pragma once
// The employee's onboarding run as the control plane reports it under
// "/v1/onboarding", and the status record the onboarding commands answer.
// Run texts and times pass through unchanged; none is written as null.

#include <optional>
#include <string>
#include <vector>

#include "desktop/core/auth/status_records.h"
#include "json/json.h"

namespace tarvik::desktop::auth {

struct DesktopOnboardingRunStatus {
  std::optional<std::string> run_id;
  std::string status;
  std::optional<std::string> current_step;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> updated_at;

  bool operator==(const DesktopOnboardingRunStatus&) const = default;
  static json::RecordSchema json_schema();
};

// Reply of GET "/v1/onboarding/me"; read whole with json::from_text.
struct OnboardingMeResponse {
  AuthPrincipal principal;
  std::vector<std::string> effective_roles;
  std::string role_bindings_version;
  DesktopOnboardingRunStatus onboarding;

  bool operator==(const OnboardingMeResponse&) const = default;
  static json::RecordSchema json_schema();
};

// Reply of POST "/v1/onboarding/start"; read whole with json::from_text.
struct OnboardingStartResponse {
  bool created = false;
  AuthPrincipal principal;
  std::vector<std::string> effective_roles;
  std::string role_bindings_version;
  DesktopOnboardingRunStatus onboarding;

  bool operator==(const OnboardingStartResponse&) const = default;
  static json::RecordSchema json_schema();
};

struct DesktopOnboardingStatus {
  DesktopAuthSessionState state = DesktopAuthSessionState::signed_out;
  std::optional<AuthPrincipal> principal;
  std::vector<std::string> effective_roles;
  std::optional<std::string> role_bindings_version;
  std::optional<DesktopOnboardingRunStatus> onboarding;
  std::optional<bool> created;
  std::optional<std::string> token_source;
  std::optional<std::string> error;

  bool operator==(const DesktopOnboardingStatus&) const = default;
  static json::RecordSchema json_schema();

  // No session: roles empty, everything else none.
  static DesktopOnboardingStatus signed_out();
  // A successful probe ("created" stays none) or start.
  static DesktopOnboardingStatus ready(OnboardingMeResponse me, std::optional<std::string> token_source);
  static DesktopOnboardingStatus ready(OnboardingStartResponse started, std::optional<std::string> token_source);
  // The control plane refused the call with `http_status`; `error` is the refusal text.
  static DesktopOnboardingStatus refused(int http_status, std::string error, std::optional<std::string> token_source);
};

}  // namespace tarvik::desktop::auth
