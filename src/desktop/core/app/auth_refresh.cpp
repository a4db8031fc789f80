#include "desktop/core/app/auth_refresh.h"

#include <mutex>
#include <utility>
#include <variant>

#include "desktop/core/auth/relay_client.h"
#include "desktop/core/auth/token_timing.h"
#include "desktop/core/app/app_state.h"
#include "desktop/core/app/router.h"
#include "platform/http_message.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace {

using Outcome = DesktopAuthRefreshOutcome;
using platform::log::FieldValue;

constexpr std::string_view log_target = "tarvik_brenvic::commands::auth";

// An optional number as a log field: the number, or "none".
FieldValue optional_field(const std::optional<std::int64_t>& value) {
  if (value) return FieldValue(*value);
  return FieldValue("none");
}

// What the decisions and the log events of one run read from its snapshot.
struct RefreshView {
  bool force = false;
  std::string session_source;
  std::optional<std::int64_t> seconds_until_expiry;
  std::optional<std::int64_t> refresh_window_secs;
  bool refresh_needed = false;
  bool has_refresh_token = false;

  RefreshView(const DesktopAuthSession& session, bool force_refresh)
      : force(force_refresh),
        session_source(session.source.value_or("<missing>")),
        seconds_until_expiry(auth::desktop_access_token_seconds_until_expiry(session)),
        refresh_window_secs(auth::desktop_access_token_refresh_window_secs(session)),
        refresh_needed(auth::desktop_access_token_needs_refresh(session)),
        has_refresh_token(session.refresh_token.has_value()) {}

  Outcome token_ready(std::string access_token) const {
    return Outcome::TokenReady{std::move(access_token), seconds_until_expiry, refresh_window_secs, false};
  }

  void debug_skip(std::string_view message) const {
    platform::log::debug(log_target, message,
                         {{"force", force},
                          {"session_source", session_source},
                          {"access_token_seconds_until_expiry", optional_field(seconds_until_expiry)},
                          {"refresh_window_secs", optional_field(refresh_window_secs)},
                          {"has_refresh_token", has_refresh_token}});
  }
};

bool refresh_token_has_expired(const DesktopAuthSession& session) {
  if (!session.refresh_expires_at) return false;
  const auto expiry = parse_rfc3339(*session.refresh_expires_at);
  return expiry && *expiry <= now_utc();
}

bool is_blank(const std::optional<std::string>& text) { return !auth::trimmed_or_none(text); }

Outcome missing_refresh_token(const RefreshView& view, const DesktopAuthSession& session, const std::string& current) {
  const bool terminal = view.force || auth::desktop_access_token_is_expired(session);
  platform::log::warn(log_target, "Desktop auth refresh token is missing",
                      {{"force", view.force},
                       {"session_source", view.session_source},
                       {"access_token_seconds_until_expiry", optional_field(view.seconds_until_expiry)},
                       {"terminal_missing_refresh", terminal},
                       {"session_cleared", false}});
  if (terminal) return Outcome::TerminalFailure{"desktop session refresh token is missing"};
  return view.token_ready(current);  // due, but usable until it expires
}

Outcome expired_refresh_token(AppState& state, const RefreshView& view, const std::string& current) {
  auto cleared = state.clear_auth_session_if_access_token(current);
  if (!cleared) return Outcome::NonTerminalFailure{cleared.error().message};
  platform::log::warn(log_target, "Desktop auth refresh token expired",
                      {{"force", view.force},
                       {"session_source", view.session_source},
                       {"access_token_seconds_until_expiry", optional_field(view.seconds_until_expiry)},
                       {"session_cleared", *cleared}});
  if (*cleared) return Outcome::TerminalFailure{"desktop session refresh token expired"};
  platform::log::info(log_target, "kept newer desktop auth session after stale refresh expiry check",
                      {{"force", view.force}});
  return current_auth_session_after_stale_refresh(state);
}

Outcome refused(AppState& state, const RefreshView& view, const std::string& current, const auth::RelayRefusal& refusal) {
  const auto reason = refresh_failure_reason_from_protocol_error(refusal.reply.code);
  const int status = refusal.http_status;
  const bool terminal = reason && (status == 400 || status == 401 || status == 403);
  bool cleared = false;
  if (terminal) {
    auto outcome = state.clear_auth_session_if_access_token(current);
    if (!outcome) return Outcome::NonTerminalFailure{outcome.error().message};
    cleared = *outcome;
  }
  const std::string http_status = platform::status_text(status);
  platform::log::warn(log_target, "Desktop auth refresh failed",
                      {{"force", view.force},
                       {"session_source", view.session_source},
                       {"access_token_seconds_until_expiry", optional_field(view.seconds_until_expiry)},
                       {"http_status", http_status},
                       {"terminal_failure", terminal},
                       {"failure_reason", refresh_failure_reason_name(reason)},
                       {"session_cleared", cleared}});
  // Its text is only ever logged: the body's redacted excerpt, not the body.
  if (!terminal) return Outcome::NonTerminalFailure{refusal.log_text};
  if (cleared) return Outcome::TerminalFailure{refusal.reply.message, status};
  platform::log::info(log_target, "kept newer desktop auth session after stale terminal refresh response",
                      {{"force", view.force}, {"failure_reason", refresh_failure_reason_name(reason)}});
  return current_auth_session_after_stale_refresh(state);
}

Outcome transport_failure(const RefreshView& view, std::string_view message, const Error& error) {
  platform::log::warn(log_target, message,
                      {{"force", view.force},
                       {"session_source", view.session_source},
                       {"access_token_seconds_until_expiry", optional_field(view.seconds_until_expiry)},
                       {"error", error.message}});
  return Outcome::NonTerminalFailure{error.message};
}

Outcome store_new_tokens(AppState& state, const RefreshView& view, const DesktopAuthSession& session,
                         const std::string& current, const auth::TarvikAccessTokenExchangeResponse& reply) {
  const bool received_refresh_token = !is_blank(reply.refresh_token);
  const std::optional<std::string>& refresh_token = received_refresh_token ? reply.refresh_token : session.refresh_token;
  const std::optional<std::string>& refresh_expires_at =
      reply.refresh_expires_at ? reply.refresh_expires_at : session.refresh_expires_at;
  const std::string source = session.source.value_or(std::string(auth::source_google_workspace));

  std::optional<std::int64_t> seconds_until_expiry;
  std::optional<std::int64_t> window_secs;
  if (const auto expiry = parse_rfc3339(reply.expires_at)) {
    seconds_until_expiry = auth::whole_seconds_between(now_utc(), *expiry);
    window_secs = auth::refresh_window_secs_for(*expiry, auth::jwt_timestamp_field(reply.access_token, "iat"));
  }

  auto stored = state.set_auth_session_tokens_if_access_token(current, reply.access_token, reply.expires_at,
                                                              refresh_token, refresh_expires_at, source);
  if (!stored) return Outcome::NonTerminalFailure{stored.error().message};
  if (!*stored) {
    platform::log::info(log_target, "kept newer desktop auth session after stale successful refresh response",
                        {{"force", view.force}});
    return current_auth_session_after_stale_refresh(state);
  }
  platform::log::info(log_target, "Desktop auth refresh succeeded",
                      {{"force", view.force},
                       {"session_source", view.session_source},
                       {"refreshed_access_token_seconds_until_expiry", optional_field(seconds_until_expiry)},
                       {"refreshed_window_secs", optional_field(window_secs)},
                       {"received_refresh_token", received_refresh_token},
                       {"received_refresh_expires_at", !is_blank(reply.refresh_expires_at)}});
  return Outcome::TokenReady{reply.access_token, seconds_until_expiry, window_secs, true};
}

}  // namespace

std::mutex& desktop_auth_refresh_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<DesktopRefreshFailureReason> refresh_failure_reason_from_protocol_error(
    const std::optional<std::string>& code) {
  using Reason = DesktopRefreshFailureReason;
  if (!code) return std::nullopt;
  if (*code == "invalid_session") return Reason::invalid_session;
  if (*code == "session_expired") return Reason::session_expired;
  if (*code == "session_revoked") return Reason::session_revoked;
  if (*code == "device_session_revoked") return Reason::device_session_revoked;
  if (*code == "session_rotation_failed") return Reason::session_rotation_failed;
  if (*code == "refresh_token_expired" || *code == "refresh token expired") return Reason::refresh_token_expired;
  return std::nullopt;
}

std::string_view refresh_failure_reason_name(std::optional<DesktopRefreshFailureReason> reason) {
  using Reason = DesktopRefreshFailureReason;
  if (!reason) return "unclassified";
  switch (*reason) {
    case Reason::invalid_session:
      return "invalid_session";
    case Reason::session_expired:
      return "session_expired";
    case Reason::session_revoked:
      return "session_revoked";
    case Reason::device_session_revoked:
      return "device_session_revoked";
    case Reason::session_rotation_failed:
      return "session_rotation_failed";
    case Reason::refresh_token_expired:
      return "refresh_token_expired";
  }
  return "unclassified";
}

DesktopAuthRefreshOutcome refresh_desktop_auth_session_locked(AppState& state,
                                                              const std::optional<std::string>& failed_access_token,
                                                              bool force) {
  auto snapshot = state.auth_session_snapshot();
  if (!snapshot) return Outcome::NonTerminalFailure{snapshot.error().message};
  const DesktopAuthSession& session = *snapshot;
  const RefreshView view(session, force);

  if (!session.access_token) {
    platform::log::debug(log_target, "Desktop auth refresh skipped because no access token is stored",
                         {{"force", force}, {"session_source", view.session_source}});
    return Outcome::SignedOut{};
  }
  // Every write below compares with this token, so nothing stored after the
  // snapshot is overwritten.
  const std::string& current = *session.access_token;

  if (force && failed_access_token && *failed_access_token != current && !view.refresh_needed) {
    view.debug_skip("Desktop auth refresh skipped because another caller already refreshed the failed token");
    return view.token_ready(current);
  }
  if (!force && !view.refresh_needed) {
    view.debug_skip("Desktop auth refresh skipped because access token is still fresh");
    return view.token_ready(current);
  }
  platform::log::info(log_target, "Desktop auth refresh needed",
                      {{"force", force},
                       {"refresh_needed", view.refresh_needed},
                       {"session_source", view.session_source},
                       {"access_token_seconds_until_expiry", optional_field(view.seconds_until_expiry)},
                       {"refresh_window_secs", optional_field(view.refresh_window_secs)},
                       {"has_refresh_token", view.has_refresh_token}});

  if (!session.refresh_token) return missing_refresh_token(view, session, current);
  if (refresh_token_has_expired(session)) return expired_refresh_token(state, view, current);

  auto base_url = state.auth_relay_base_url();
  if (!base_url) return Outcome::NonTerminalFailure{base_url.error().message};

  // The exit ends the request (and refuses a new one), so that no exit step
  // waits out the relay's time-out behind a call that refreshes.
  const platform::CancellationToken& exiting = state.exit_token();
  if (exiting.is_cancelled()) return Outcome::NonTerminalFailure{std::string(shutting_down_text)};
  auto reply = auth::request_desktop_refresh(*base_url, *session.refresh_token, exiting);
  return std::visit(
      [&](auto&& answer) -> Outcome {
        using Answer = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<Answer, auth::RelayUnreachable>) {
          return transport_failure(view, "Desktop auth refresh request failed", answer.error);
        } else if constexpr (std::is_same_v<Answer, auth::RelayRefusal>) {
          return refused(state, view, current, answer);
        } else if constexpr (std::is_same_v<Answer, auth::RelayInvalidReply>) {
          return transport_failure(view, "Desktop auth refresh returned invalid JSON", answer.error);
        } else {
          return store_new_tokens(state, view, session, current, answer);
        }
      },
      reply);
}

DesktopAuthRefreshOutcome current_auth_session_after_stale_refresh(AppState& state) {
  auto snapshot = state.auth_session_snapshot();
  if (!snapshot) return Outcome::NonTerminalFailure{snapshot.error().message};
  if (!snapshot->access_token) return Outcome::SignedOut{};
  const auto expiry = auth::desktop_access_token_expiry(*snapshot);
  if (expiry && *expiry <= now_utc())
    return Outcome::NonTerminalFailure{
        "desktop auth session changed while refresh was in flight; retry using the current session"};
  return Outcome::TokenReady{*snapshot->access_token, auth::desktop_access_token_seconds_until_expiry(*snapshot),
                             auth::desktop_access_token_refresh_window_secs(*snapshot), false};
}

DesktopAuthRefreshOutcome RelayAuthRefresher::refresh(AppState& state,
                                                      const std::optional<std::string>& failed_access_token,
                                                      bool force) {
  std::lock_guard single_flight(desktop_auth_refresh_lock());
  return refresh_desktop_auth_session_locked(state, failed_access_token, force);
}

std::shared_ptr<DesktopAuthRefresher> relay_auth_refresher() { return std::make_shared<RelayAuthRefresher>(); }

}  // namespace tarvik::desktop
