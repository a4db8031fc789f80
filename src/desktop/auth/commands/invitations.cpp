#include "desktop/auth/commands/invitations.h"

#include <fmt/format.h>

#include <chrono>

#include "desktop/core/auth/relay_client.h"
#include "desktop/core/auth/session.h"

namespace tarvik::desktop {

namespace {

using platform::HttpMethod;

constexpr ReplyPolicy invitation_policy{
    .texts =
        {
            .contact = "failed to contact control-plane invitation {label}: {error}",
            .status = "employee invitation {label} failed ({status}): {detail}",
            .json = "invalid employee invitation {label} JSON: {error}",
        },
    .status_text = StatusFailureText::error_member_detail,
};

}  // namespace

ControlPlaneTable invitation_table() {
  using namespace auth;
  return {
      control_plane_command<TarvikEmployeeInvitationVerifyResult, EmployeeInvitationEmailOptionsInput>(
          {.name = "employee_invitation_workspace_email_options",
           .method = HttpMethod::post,
           .path = "/v1/invitations/email-options",
           .timeout = auth_http_timeout,
           .label = "email options",
           .policy = invitation_policy,
           .session_bearer = false},
          body_arg<EmployeeInvitationEmailOptionsInput>("input")),
      control_plane_command<TarvikEmployeeInvitationClaimResult, ClaimEmployeeInvitationInput>(
          {.name = "employee_invitation_claim_workspace_email",
           .method = HttpMethod::post,
           .path = "/v1/invitations/claim",
           .timeout = auth_http_timeout,
           .label = "claim",
           .policy = invitation_policy,
           .session_bearer = false},
          body_arg<ClaimEmployeeInvitationInput>("input")),
  };
}

Result<auth::TarvikEmployeeInvitationVerifyResult> verify_employee_invitation(
    const CommandContext& context, auth::VerifyEmployeeInvitationInput input) {
  const ControlPlaneRequest request{
      .method = HttpMethod::post,
      .path = control_plane_path("/v1/invitations/verify"),
      .body = json_body(input),
      .timeout = auth::auth_http_timeout,
      .label = "verify",
      .policy = invitation_policy,
      .session_bearer = false,
  };
  auto result = TRY(call_record<auth::TarvikEmployeeInvitationVerifyResult>(context.state, request));
  const auto& activation = result.onboarding_activation;
  if (activation && activation->access_token) {
    Status stored = context.state.set_auth_access_token(*activation->access_token, auth::source_onboarding_activation);
    if (!stored) return make_error(fmt::format("failed to store onboarding activation token: {}", stored.error().message));
  }
  return result;
}

}  // namespace tarvik::desktop
