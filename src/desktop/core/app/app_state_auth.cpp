// The application state's desktop session. The session lock is taken with
// no lock held but the Google slot's, and nothing is waited for under it but
// the keyring.

#include <fmt/format.h>

#include <utility>

#include "desktop/core/auth/relay_client.h"
#include "desktop/core/app/app_state.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::state";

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

}  // namespace tarvik::desktop
