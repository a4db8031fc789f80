/*
 * Sends the employee invitation calls to the control plane through one shared helper, which posts
 * the input as JSON and decodes the reply into the caller's result type. Verifying an invitation
 * also changes local state: an access token in the reply is stored as the desktop's auth token.
 * The other calls only hand the reply back.
 */
#include "desktop/auth_commands/invitations.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "desktop/auth/session.h"
#include "desktop/auth_commands/session_status.h"

namespace tarvik::desktop {

namespace {

// The texts of one invitation call.
struct InvitationCall {
  // Views, not copies: the texts must outlive the call, as the string literals passed below do.
  std::string_view path;
  std::string_view what;   // "failed to contact control-plane {what}: {}"
  std::string_view label;  // "{label} failed ({status}): {detail}", "invalid {label} JSON: {}"
};

template <class Reply, class Body>
Result<Reply> post_invitation(AppState& state, const InvitationCall& call, const Body& body) {
  platform::HttpRequest request = platform::HttpRequest::post(TRY(control_plane_url(state, call.path)));
  request.json(body);
  const ControlPlaneReply reply = TRY(send_auth_control_plane_request(state, std::move(request), call.what));
  // The status is checked before decoding, so an error body is never read as a Reply.
  if (!reply.is_success()) return make_error(parse_error_response(reply, call.label));
  auto decoded = decode_json_body<Reply>(reply, JsonErrorStyle::http_client);
  if (!decoded) return make_error(fmt::format("invalid {} JSON: {}", call.label, decoded.error().message));
  return decoded;
}

}  // namespace

Result<auth::TarvikEmployeeInvitationVerifyResult> verify_employee_invitation(
    AppState& state, const auth::VerifyEmployeeInvitationInput& input) {
  auto result = TRY(post_invitation<auth::TarvikEmployeeInvitationVerifyResult>(
      state, {"/v1/invitations/verify", "invitation verify", "employee invitation verify"}, input));
  const auto& activation = result.onboarding_activation;
  // Both the activation and its token may be absent; the stored session is then left as it was.
  if (activation && activation->access_token) {
    Status stored = state.set_auth_access_token(*activation->access_token, auth::source_onboarding_activation);
    // The control plane has already answered the verification by now, yet the caller gets this
    // error in place of the result, since the activation token was not kept.
    if (!stored) return make_error(fmt::format("failed to store onboarding activation token: {}", stored.error().message));
  }
  return result;
}

Result<auth::TarvikEmployeeInvitationVerifyResult> employee_invitation_email_options(
    AppState& state, const auth::EmployeeInvitationEmailOptionsInput& input) {
  return post_invitation<auth::TarvikEmployeeInvitationVerifyResult>(
      state, {"/v1/invitations/email-options", "invitation email options", "employee invitation email options"},
      input);
}

Result<auth::TarvikEmployeeInvitationClaimResult> claim_employee_invitation_workspace_email(
    AppState& state, const auth::ClaimEmployeeInvitationInput& input) {
  return post_invitation<auth::TarvikEmployeeInvitationClaimResult>(
      state, {"/v1/invitations/claim", "invitation claim", "employee invitation claim"}, input);
}

}  // namespace tarvik::desktop
