#include "desktop/auth/commands/sign_in.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "desktop/core/auth/browser_sign_in.h"
#include "desktop/core/auth/loopback_callback.h"
#include "desktop/core/auth/relay_client.h"
#include "desktop/core/auth/session.h"
#include "desktop/auth/commands/session_status.h"

namespace tarvik::desktop {

namespace {

std::optional<std::string> login_hint_from(const std::optional<std::string>& expected_email) {
  auto trimmed = auth::trimmed_or_none(expected_email);
  if (!trimmed) return std::nullopt;
  return ascii_lowercase(*trimmed);
}

bool refused_by_control_plane(const auth::DesktopAuthStatus& status) {
  return status.state == auth::DesktopAuthSessionState::denied ||
         status.state == auth::DesktopAuthSessionState::unavailable;
}

}  // namespace

Status open_system_browser(platform::Opener* opener, std::string_view url) {
  // The opener's own text may quote the address, which carries the flow's state.
  if (opener == nullptr || !opener->open_url(url)) return make_error("failed to open the system browser");
  return ok();
}

Status open_system_browser_for_google_sign_in(GoogleAuthSlot& slot, std::uint64_t flow_id, platform::Opener* opener,
                                              std::string_view url) {
  return slot.run_if_active(flow_id, [&] { return open_system_browser(opener, url); });
}

Result<auth::DesktopGoogleSignInResult> run_google_workspace_sign_in(AppState& state, GoogleAuthSlot& slot,
                                                                     platform::Opener* opener,
                                                                     std::uint64_t flow_id,
                                                                     const platform::CancellationToken& cancel,
                                                                     std::optional<std::string> login_hint) {
  const auth::CallbackListener listener = TRY(auth::CallbackListener::bind_loopback());
  const std::string sign_in_state = auth::new_sign_in_state();
  const auth::PkcePair pkce = auth::new_pkce_pair();
  const std::string relay = TRY(state.auth_relay_base_url());

  const auth::DesktopAuthStartRequest start{.redirect_uri = listener.redirect_uri(),
                                            .state = sign_in_state,
                                            .code_challenge = pkce.challenge,
                                            .login_hint = std::move(login_hint)};
  const auth::DesktopBrowserLaunch launch = TRY(auth::start_desktop_google_sign_in(relay, start, cancel));
  const platform::Deadline deadline = TRY(auth::desktop_auth_deadline(launch.expires_at));
  TRY(open_system_browser_for_google_sign_in(slot, flow_id, opener, launch.url.text()));
  std::string code = TRY(auth::await_desktop_auth_callback(listener, sign_in_state, deadline, cancel));

  if (!TRY(slot.prepare_finalization(flow_id))) return make_error(std::string(auth::cancelled_sign_in_text));
  const auth::TarvikAccessTokenExchangeResponse tokens =
      TRY(auth::exchange_desktop_handoff_code(relay, {std::move(code), pkce.verifier}, cancel));
  TRY(slot.finish_with_session_tokens(state, flow_id, tokens.access_token, tokens.expires_at, tokens.refresh_token,
                                      tokens.refresh_expires_at, auth::source_google_workspace));

  auth::DesktopAuthStatus status = TRY(load_auth_session_status(state));
  if (refused_by_control_plane(status)) {
    TRY(state.clear_auth_session_if_access_token(tokens.access_token));
    return make_error(fmt::format(
        "Google signed in as {}, but Tarvik rejected the issued token for {}: {}. The rejected token was cleared.",
        tokens.email, tokens.principal_id, status.error.value_or("")));
  }
  return auth::DesktopGoogleSignInResult{std::move(status), tokens.principal_id, tokens.email, tokens.expires_at};
}

Result<auth::DesktopGoogleSignInResult> sign_in_with_google(AppState& state, GoogleAuthSlot& slot,
                                                            platform::Opener* opener,
                                                            std::optional<std::string> expected_email) {
  const GoogleAuthFlow flow = TRY(slot.start(google_workspace_sign_in_label, true));
  auto result =
      run_google_workspace_sign_in(state, slot, opener, flow.flow_id, flow.cancel, login_hint_from(expected_email));
  slot.finish(flow.flow_id);
  return result;
}

}  // namespace tarvik::desktop
