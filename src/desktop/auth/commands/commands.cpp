#include "desktop/auth/commands/commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "desktop/core/auth/relay_client.h"
#include "desktop/core/auth/relay_records.h"
#include "desktop/core/auth/session.h"
#include "desktop/auth/commands/invitations.h"
#include "desktop/auth/commands/onboarding.h"
#include "desktop/auth/commands/session_status.h"
#include "desktop/auth/commands/sign_in.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {

using auth::DesktopAuthStatus;

// A bearer with a control character inside cannot go into a header: stored,
// it would fail every later call until the session is cleared.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// ---- e-mailed code ---------------------------------------------------------------------------

// The e-mailed code's calls go without a cancellation token: each runs to
// the relay client's time-out.
Result<platform::HttpResponse> post_email_code(const CommandContext& context, auth::RelayPost post) {
  const std::string relay = TRY(context.state.auth_relay_base_url());
  return auth::post_to_relay(relay, std::move(post));
}

Status request_email_code(const CommandContext& context, std::string email) {
  TRY(post_email_code(context, {.path = auth::relay_email_code_request_path,
                                 .body = json::to_string(auth::DesktopEmailCodeRequest{std::move(email)}),
                                 .contact_failure = "failed to request desktop email code",
                                 .refusal_label = "desktop email code request"}));
  return ok();
}

Result<DesktopAuthStatus> exchange_email_code(const CommandContext& context, std::string email, std::string code) {
  const platform::HttpResponse response = TRY(post_email_code(
      context, {.path = auth::relay_email_code_exchange_path,
                .body = json::to_string(auth::DesktopEmailCodeExchangeRequest{std::move(email), code}),
                .contact_failure = "failed to exchange desktop email code",
                .refusal_label = "desktop email code exchange",
                .secrets = {code}}));
  const auto tokens = TRY(
      auth::read_relay_json<auth::TarvikAccessTokenExchangeResponse>(response, "invalid desktop email code exchange JSON"));
  TRY(context.state.set_auth_session_tokens(tokens.access_token, tokens.expires_at, tokens.refresh_token,
                                            tokens.refresh_expires_at, auth::source_email_code));
  return load_auth_session_status(context.state);
}

// ---- tokens and status -----------------------------------------------------------------------

Result<DesktopAuthStatus> set_access_token(const CommandContext& context, std::string access_token) {
  if (context.state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(manual_token_refused_text));
  // Blanks around the token are trimmed; inside it nothing may break the header.
  DesktopAuthSession session = TRY(DesktopAuthSession::try_with_tokens(access_token, std::nullopt, std::nullopt,
                                                                       std::nullopt, auth::source_desktop_session));
  if (has_control_character(*session.access_token)) return make_error(std::string(control_character_token_text));
  // Probed before it is stored: a probe that fails (no control plane yet,
  // no answer) leaves the session as it was. A refusal is an answer, kept.
  DesktopAuthStatus status =
      TRY(probe_auth_status(context.state, {*session.access_token, session.source}));
  TRY(context.state.store_auth_session(std::move(session)));
  return status;
}

Result<DesktopAuthStatus> bypass_local_login(const CommandContext&) {
  return make_error("local login bypass is not available");
}

Result<DesktopAuthStatus> session_status(const CommandContext& context) {
  return load_auth_session_status(context.state);
}

Result<DesktopAuthStatus> clear_session(const CommandContext& context) {
  TRY(context.state.clear_auth_session());
  return DesktopAuthStatus::signed_out();
}

Result<bool> local_bypass_available(const CommandContext&) { return false; }

// ---- Google ----------------------------------------------------------------------------------

Result<auth::DesktopGoogleSignInResult> sign_in_with_google_command(const CommandContext& context,
                                                                    std::optional<std::string> expected_email) {
  return sign_in_with_google(context.state, context.family<GoogleAuthSlot>(), context.opener, std::move(expected_email));
}

Status cancel_google_sign_in(const CommandContext& context) {
  const std::optional<std::string> cancelled = TRY(context.family<GoogleAuthSlot>().cancel());
  if (cancelled) platform::log::info(auth_log_target, "cancelled Google sign-in flow", {{"product", *cancelled}});
  return ok();
}

// ---- onboarding and invitations --------------------------------------------------------------

Result<auth::DesktopOnboardingStatus> onboarding_status(const CommandContext& context) {
  return load_onboarding_status(context.state);
}

Result<auth::DesktopOnboardingStatus> onboarding_start(const CommandContext& context) {
  return start_onboarding(context.state);
}

std::vector<CommandEntry> auth_commands() {
  using Mode = DispatchMode;
  std::vector<CommandEntry> entries;
  entries.push_back(command("auth_sign_in_with_google", Mode::async, &sign_in_with_google_command,
                            arg<std::optional<std::string>>("expectedEmail")));
  entries.push_back(command("auth_cancel_google_sign_in", Mode::direct, &cancel_google_sign_in));
  entries.push_back(command("auth_request_email_code", Mode::async, &request_email_code, arg<std::string>("email")));
  entries.push_back(command("auth_exchange_email_code", Mode::async, &exchange_email_code, arg<std::string>("email"),
                            arg<std::string>("code")));
  entries.push_back(command("auth_set_access_token", Mode::async, &set_access_token, arg<std::string>("accessToken")));
  entries.push_back(command("auth_bypass_local_login", Mode::async, &bypass_local_login));
  entries.push_back(command("auth_session_status", Mode::async, &session_status));
  entries.push_back(command("auth_clear_session", Mode::direct, &clear_session));
  entries.push_back(command("auth_local_bypass_available", Mode::direct, &local_bypass_available));
  entries.push_back(command("onboarding_status", Mode::async, &onboarding_status));
  entries.push_back(command("onboarding_start", Mode::async, &onboarding_start));
  add_entries(entries, onboarding_table());
  entries.push_back(command("employee_invitation_verify", Mode::async, &verify_employee_invitation,
                            arg<auth::VerifyEmployeeInvitationInput>("input")));
  add_entries(entries, invitation_table());
  return entries;
}

}  // namespace

CommandFamily auth_family() {
  return {auth_commands(), [](FamilyStates& families, AppState&) { families.ensure<GoogleAuthSlot>(); }};
}

}  // namespace tarvik::desktop
