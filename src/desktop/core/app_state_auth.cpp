// The application state's desktop session and Google sign-in slot. Lock
// order: the slot lock before the session lock; the session lock is taken
// with no other lock held otherwise, and nothing is waited for under it but
// the keyring.

#include <fmt/format.h>

#include <utility>

#include "desktop/auth/loopback_callback.h"
#include "desktop/auth/relay_client.h"
#include "desktop/core/app_state.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";

Error cancelled_sign_in() { return make_error(std::string(auth::cancelled_sign_in_text)); }

bool holds_access_token(const DesktopAuthSession& session, std::string_view token) {
  return session.access_token && *session.access_token == token;
}
}  // namespace

// ---- the desktop session ----------------------------------------------------------------

void AppState::replace_auth_session(DesktopAuthSession& stored, DesktopAuthSession session) {
  stored = std::move(session);
  if (auth_settings_.keyring) persist_auth_session(*auth_settings_.keyring, stored);
}

void AppState::sign_out(DesktopAuthSession& stored) {
  stored = {};
  if (auth_settings_.keyring) clear_persisted_auth_session(*auth_settings_.keyring);
}

Result<DesktopAuthSession> AppState::auth_session_snapshot() {
  return auth_session_.with_lock([](const DesktopAuthSession& session) { return session; });
}

Status AppState::set_auth_access_token(std::string_view access_token, std::string_view source) {
  auto token = auth::trimmed_or_none(access_token);
  if (!token) return make_error("access token cannot be empty");
  DesktopAuthSession session{.access_token = std::move(token), .source = std::string(source)};
  return store_auth_session(std::move(session));
}

Status AppState::set_auth_session_tokens(std::string_view access_token,
                                         std::optional<std::string_view> access_expires_at,
                                         std::optional<std::string_view> refresh_token,
                                         std::optional<std::string_view> refresh_expires_at,
                                         std::string_view source) {
  DesktopAuthSession session = TRY(
      DesktopAuthSession::try_with_tokens(access_token, access_expires_at, refresh_token, refresh_expires_at, source));
  return store_auth_session(std::move(session));
}

Status AppState::store_auth_session(DesktopAuthSession session) {
  return auth_session_.with_lock(
      [&](DesktopAuthSession& stored) { replace_auth_session(stored, std::move(session)); });
}

Status AppState::clear_auth_session() {
  return auth_session_.with_lock([&](DesktopAuthSession& stored) { sign_out(stored); });
}

Result<bool> AppState::set_auth_session_tokens_if_access_token(std::string_view expected_access_token,
                                                               std::string_view access_token,
                                                               std::optional<std::string_view> access_expires_at,
                                                               std::optional<std::string_view> refresh_token,
                                                               std::optional<std::string_view> refresh_expires_at,
                                                               std::string_view source) {
  const auto expected = auth::trimmed_or_none(expected_access_token);
  if (!expected) return false;
  DesktopAuthSession session = TRY(
      DesktopAuthSession::try_with_tokens(access_token, access_expires_at, refresh_token, refresh_expires_at, source));
  return auth_session_.with_lock([&](DesktopAuthSession& stored) {
    if (!holds_access_token(stored, *expected)) return false;
    replace_auth_session(stored, std::move(session));
    return true;
  });
}

Result<bool> AppState::clear_auth_session_if_access_token(std::string_view expected_access_token) {
  const auto expected = auth::trimmed_or_none(expected_access_token);
  if (!expected) return false;
  return auth_session_.with_lock([&](DesktopAuthSession& stored) {
    if (!holds_access_token(stored, *expected)) return false;
    sign_out(stored);
    return true;
  });
}

Result<std::string> AppState::auth_relay_base_url() const {
  return auth::workforce_auth_base_url(distribution_, auth_settings_.employee_auth_relay_base_url);
}

// ---- the Google sign-in slot --------------------------------------------------------------

Result<GoogleAuthFlow> AppState::start_google_auth(std::string_view label, bool replace) {
  return google_auth_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) -> Result<GoogleAuthFlow> {
    if (slot) {
      if (slot->finalizing || (!replace && !slot->cancel.is_cancelled()))
        return make_error(fmt::format("A Google connection flow is already in progress for {}", slot->label));
      slot->cancel.cancel();
    }
    GoogleAuthInFlight flow{std::string(label), platform::CancellationToken(), next_flow_id_.fetch_add(1), false};
    GoogleAuthFlow started{flow.cancel, flow.flow_id};
    slot = std::move(flow);
    return started;
  });
}

Result<std::optional<std::string>> AppState::cancel_google_auth() {
  return google_auth_.with_lock([](std::optional<GoogleAuthInFlight>& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    slot->cancel.cancel();
    return slot->label;
  });
}

void AppState::finish_google_auth(std::uint64_t flow_id) {
  (void)google_auth_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) {
    if (slot && slot->flow_id == flow_id) slot.reset();
  });
}

bool AppState::should_emit_google_auth_result(std::uint64_t flow_id) {
  auto current = google_auth_.with_lock([&](const std::optional<GoogleAuthInFlight>& slot) {
    return slot && slot->flow_id == flow_id && !slot->cancel.is_cancelled();
  });
  return current && *current;
}

Result<bool> AppState::prepare_google_auth_finalization(std::uint64_t flow_id) {
  return google_auth_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) {
    if (!slot || slot->flow_id != flow_id) return false;
    if (slot->cancel.is_cancelled()) {
      slot.reset();
      return false;
    }
    if (slot->finalizing) return false;
    slot->finalizing = true;
    return true;
  });
}

Status AppState::finish_google_auth_with_session_tokens(std::uint64_t flow_id, std::string_view access_token,
                                                        std::optional<std::string_view> access_expires_at,
                                                        std::optional<std::string_view> refresh_token,
                                                        std::optional<std::string_view> refresh_expires_at,
                                                        std::string_view source) {
  DesktopAuthSession session = TRY(
      DesktopAuthSession::try_with_tokens(access_token, access_expires_at, refresh_token, refresh_expires_at, source));
  return google_auth_.with_lock([&](std::optional<GoogleAuthInFlight>& slot) -> Status {
    if (!slot || slot->flow_id != flow_id || slot->cancel.is_cancelled()) return cancelled_sign_in();
    TRY(store_auth_session(std::move(session)));  // slot lock, then session lock
    slot.reset();
    return ok();
  });
}

Status AppState::run_if_google_auth_active(std::uint64_t flow_id, const std::function<Status()>& action) {
  return google_auth_.with_lock([&](const std::optional<GoogleAuthInFlight>& slot) -> Status {
    if (!slot || slot->flow_id != flow_id || slot->cancel.is_cancelled()) return cancelled_sign_in();
    return action();
  });
}

void AppState::request_shutdown() {
  auto flow = google_auth_.with_lock([](std::optional<GoogleAuthInFlight>& slot) { return std::exchange(slot, {}); });
  if (!flow) {
    platform::log::warn(log_target, "failed to cancel Google auth during shutdown", {{"error", flow.error().message}});
    return;
  }
  if (*flow) (*flow)->cancel.cancel();
}

}  // namespace tarvik::desktop
