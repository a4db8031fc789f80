/*
 * Loads the Google connection status and the Calendar access token behind a desktop session
 * refresh, and turns their failures into cards or log lines. Both loaders go through guarded_load,
 * which refreshes first, runs the call, and on a 401 or 403 hands over to retry_after_auth_failure
 * for a second refresh and one more call. Every failure carries its stage and kind, and the kind
 * alone picks the card, apart from connection failures, which also need the Google status stored
 * in them. A sign-in card therefore depends on desktop_auth_blocked being kept for cases where
 * signing in again can help.
 */
#include "desktop/meetings/screen/load_state.h"

#include <fmt/format.h>

#include <functional>
#include <utility>
#include <variant>

#include "desktop/core/app/auth_session.h"
#include "desktop/connectors/google/connections/control_plane.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::screen {

namespace {

using connectors::google::GoogleConnectionsStatus;
using connectors::google::GoogleConnectionTileState;
using Outcome = DesktopAuthRefreshOutcome;
using Kind = MeetingsLoadFailureKind;

// The log texts of one loader.
struct LoaderTexts {
  // Put into each failure the loader makes and, by its enum name, into the phase field of its log
  // lines.
  MeetingsLoadStage stage;
  std::string_view refresh_failed_before;
  std::string_view refresh_succeeded_after;
  std::string_view refresh_failed_after;
};

constexpr LoaderTexts status_texts{
    MeetingsLoadStage::google_connections_status,
    "non-terminal desktop auth refresh failed before Meetings status load",
    "desktop auth refresh succeeded after Meetings status auth failure",
    "non-terminal desktop auth refresh failed after Meetings status auth failure",
};
constexpr LoaderTexts access_token_texts{
    MeetingsLoadStage::google_connector_access_token,
    "non-terminal desktop auth refresh failed before Meetings access-token load",
    "desktop auth refresh succeeded after Meetings access-token auth failure",
    "non-terminal desktop auth refresh failed after Meetings access-token auth failure",
};

std::string_view stage_name(MeetingsLoadStage stage) { return json::enum_name(stage); }

// The first refresh: none to go on, or the failure that ends the loader.
std::optional<MeetingsLoadFailure> refresh_before_load(AppState& state, const LoaderTexts& texts) {
  // Four outcomes are told apart here. Signed out and terminal failure end the loader before any
  // connector call; a ready token and a non-terminal failure both go on to it.
  Outcome outcome = refresh_desktop_auth_session_with_outcome(state, std::nullopt, false);
  if (std::holds_alternative<Outcome::SignedOut>(outcome.value))
    return desktop_auth_blocked_failure(texts.stage, std::string(desktop_session_missing_text));
  if (auto* terminal = std::get_if<Outcome::TerminalFailure>(&outcome.value))
    return desktop_auth_blocked_failure(texts.stage, terminal->message);
  // Only a warning: the load still runs, and if it then answers 401 or 403 the second refresh
  // decides what the user sees.
  if (auto* failed = std::get_if<Outcome::NonTerminalFailure>(&outcome.value))
    platform::log::warn(load_state_log_target, texts.refresh_failed_before,
                        {{"phase", stage_name(texts.stage)}, {"error", failed->message}});
  return std::nullopt;
}

// The refresh after a 401 or 403 and the one retry.
template <class T>
MeetingsLoadResult<T> retry_after_auth_failure(AppState& state, const LoaderTexts& texts,
                                               const std::function<Result<T>()>& load,
                                               MeetingsLoadFailure first_failure) {
  // The token argument is read before the refresh starts, so the refresh is given the token stored
  // at the time of the failure, not one it has just fetched.
  Outcome outcome = refresh_desktop_auth_session_with_outcome(state, desktop_auth_access_token_snapshot(state), true);
  if (auto* ready = std::get_if<Outcome::TokenReady>(&outcome.value)) {
    platform::log::info(load_state_log_target, texts.refresh_succeeded_after,
                        {{"refreshed", ready->refreshed}, {"phase", stage_name(texts.stage)}});
    // The same callable runs a second time, so it must not use up anything it captured. Nothing
    // loops back from here, which bounds a load at two calls.
    auto retried = load();
    if (retried) return std::move(*retried);
    // A second 401 or 403 comes right after a successful refresh, so it becomes
    // desktop_auth_unavailable. Left as desktop_auth_blocked it would show the sign-in card to a
    // user whose session was just renewed.
    return downgrade_auth_block_after_refresh(texts.stage, retried.error());
  }
  if (std::holds_alternative<Outcome::SignedOut>(outcome.value))
    return desktop_auth_blocked_failure(texts.stage, std::string(desktop_session_missing_text));
  if (auto* terminal = std::get_if<Outcome::TerminalFailure>(&outcome.value))
    return desktop_auth_blocked_failure(texts.stage, terminal->message);
  // The other three outcomes have returned above; std::get would throw on any of them.
  const auto& failed = std::get<Outcome::NonTerminalFailure>(outcome.value);
  platform::log::warn(load_state_log_target, texts.refresh_failed_after,
                      {{"phase", stage_name(texts.stage)}, {"error", failed.message}});
  // The first failure is returned with its own message and status, such as 401, and only the kind
  // changes. The refresh error itself appears in the warning above, not in the result.
  first_failure.failure_kind = Kind::desktop_auth_unavailable;
  return first_failure;
}

// T can't be deduced from a lambda passed as std::function, so callers name it. The callable is
// used only during this call, which is why the loaders may capture their state by reference.
template <class T>
MeetingsLoadResult<T> guarded_load(AppState& state, const LoaderTexts& texts, const std::function<Result<T>()>& load) {
  if (auto blocked = refresh_before_load(state, texts)) return std::move(*blocked);
  auto loaded = load();
  if (loaded) return std::move(*loaded);
  MeetingsLoadFailure failure = classify_control_plane_failure(texts.stage, loaded.error());
  // Only a 401 or 403 earns a retry. A 503, for example, is classified as unexpected and returned
  // after a single call.
  if (failure.failure_kind != Kind::desktop_auth_blocked) return failure;
  return retry_after_auth_failure<T>(state, texts, load, std::move(failure));
}

// A listing without rows whose calendar_access tells the user what to do; updated_at is written in
// the user's zone.
MeetingListResponse card(MeetingCalendarAccess access, const LocalNow& now) {
  return {.meetings = {},
          .calendar_access = std::move(access),
          .sync_warning = std::nullopt,
          .updated_at = now.zone.format_rfc3339(now.instant)};
}

// Names the action for the log only. It is finer than the card's action_kind: a calendar that
// needs reauth is logged as reconnect_calendar, while its card carries connect_calendar.
std::string_view user_action(Kind kind) {
  switch (kind) {
    case Kind::desktop_auth_blocked: return "sign_in";
    case Kind::calendar_disconnected: return "connect_calendar";
    case Kind::calendar_needs_reauth:
    case Kind::calendar_access_denied: return "reconnect_calendar";
    default: return "show_load_error";
  }
}

// Shared by the card for a calendar that needs reauth and the one for denied access, so both read
// the same.
constexpr std::string_view reconnect_label = "Reconnect Google Calendar";
constexpr std::string_view reconnect_detail = "Reconnect Calendar to show your upcoming and recent meetings.";
constexpr std::string_view reconnect_action = "Reconnect Calendar";

}  // namespace

// Leaves the status at 0, so the failure is logged without an http_status field.
MeetingsLoadFailure desktop_auth_blocked_failure(MeetingsLoadStage stage, std::string message) {
  return meetings_load_failure(std::move(message), stage, Kind::desktop_auth_blocked);
}

MeetingsLoadFailure classify_control_plane_failure(MeetingsLoadStage stage, const Error& error) {
  const int status = error.http_status.value_or(0);
  // A missing status becomes 0 and ends here too. The range check comes before the narrowing cast,
  // so only three-digit codes are stored: 500 is kept as 500, while 42 gives an unexpected failure
  // with status 0.
  if (status < 100 || status > 999) return meetings_load_failure(error.message, stage, Kind::unexpected);
  const Kind kind = status == 401 || status == 403 ? Kind::desktop_auth_blocked : Kind::unexpected;
  return meetings_load_failure(error.message, stage, kind, static_cast<std::uint16_t>(status));
}

MeetingsLoadFailure downgrade_auth_block_after_refresh(MeetingsLoadStage stage, const Error& error) {
  MeetingsLoadFailure failure = classify_control_plane_failure(stage, error);
  if (failure.failure_kind == Kind::desktop_auth_blocked) failure.failure_kind = Kind::desktop_auth_unavailable;
  return failure;
}

MeetingsLoadFailure calendar_connection_failure(GoogleConnectionsStatus status, GoogleConnectionTileState tile_state) {
  // Each tile state other than needs_reauth is filed as calendar_disconnected; the exact state
  // survives only in the message.
  MeetingsLoadFailure failure = meetings_load_failure(
      fmt::format("Google Calendar connection is {}", connectors::google::tile_state_log_name(tile_state)),
      MeetingsLoadStage::google_connections_status,
      tile_state == GoogleConnectionTileState::needs_reauth ? Kind::calendar_needs_reauth
                                                            : Kind::calendar_disconnected);
  // meetings_response_for_failure needs this to build the connect or reconnect card; without it
  // the failure stays an error.
  failure.google_connections_status = std::move(status);
  return failure;
}

std::optional<std::string> desktop_auth_access_token_snapshot(AppState& state) {
  auto session = state.auth_session_snapshot();
  if (!session) return std::nullopt;
  return std::move(session->access_token);
}

GoogleConnectionTileState calendar_tile_state(const GoogleConnectionsStatus& status) {
  return status.tile_state(connectors::google::GoogleConnectionProduct::calendar).value_or(GoogleConnectionTileState::disconnected);
}

MeetingsLoadResult<GoogleConnectionsStatus> load_google_status(AppState& state) {
  return guarded_load<GoogleConnectionsStatus>(state, status_texts,
                                               [&] { return connectors::google::load_google_connections_status(state); });
}

// Does its own first refresh, even when called straight after load_google_status, since each
// loader enters guarded_load separately.
MeetingsLoadResult<std::string> google_access_token(AppState& state) {
  return guarded_load<std::string>(state, access_token_texts, [&] {
    return connectors::google::google_connector_access_token(state, connectors::google::GoogleConnectionProduct::calendar);
  });
}

MeetingListResponse blocked_meetings_response(const GoogleConnectionsStatus& status,
                                              GoogleConnectionTileState tile_state, const LocalNow& now) {
  // A missing client configuration replaces the detail text alone. With needs_reauth and no
  // configuration_error, the label is still "Reconnect Google Calendar" but the detail says
  // connections are not configured yet.
  std::optional<std::string> detail_override;
  if (!status.client_configured)
    detail_override = status.configuration_error.value_or("Google Calendar connections are not configured yet.");
  const bool reconnect = tile_state == GoogleConnectionTileState::needs_reauth;
  const std::string_view default_detail =
      reconnect ? reconnect_detail : "Connect Calendar to show your upcoming and recent meetings.";
  return card({.status = MeetingCalendarAccessStatus::blocked,
               .label = std::string(reconnect ? reconnect_label : "Connect Google Calendar"),
               .detail = detail_override.value_or(std::string(default_detail)),
               .action_label = std::string(reconnect ? reconnect_action : "Connect Calendar"),
               .action_kind = MeetingCalendarAccessActionKind::connect_calendar},
              now);
}

std::optional<MeetingListResponse> meetings_response_for_failure(const MeetingsLoadFailure& failure,
                                                                 const LocalNow& now) {
  switch (failure.failure_kind) {
    case Kind::desktop_auth_blocked:
      return card({.status = MeetingCalendarAccessStatus::blocked,
                   .label = "Sign in to Tarvik",
                   .detail = "Your desktop session expired or is missing. Sign in again to load Google Calendar "
                             "meetings.",
                   .action_label = "Sign in",
                   .action_kind = MeetingCalendarAccessActionKind::sign_in},
                  now);
    case Kind::calendar_disconnected:
    case Kind::calendar_needs_reauth:
      // The card's detail depends on the status's configuration fields, so without a status there
      // is no card and the failure is shown as a load error.
      if (!failure.google_connections_status) return std::nullopt;
      return blocked_meetings_response(*failure.google_connections_status,
                                       failure.failure_kind == Kind::calendar_needs_reauth
                                           ? GoogleConnectionTileState::needs_reauth
                                           : GoogleConnectionTileState::disconnected,
                                       now);
    // Unlike the two kinds above, this card is fixed text and needs no Google status.
    case Kind::calendar_access_denied:
      return card({.status = MeetingCalendarAccessStatus::blocked,
                   .label = std::string(reconnect_label),
                   .detail = std::string(reconnect_detail),
                   .action_label = std::string(reconnect_action),
                   .action_kind = MeetingCalendarAccessActionKind::connect_calendar},
                  now);
    // desktop_auth_unavailable, calendar_unavailable and unexpected have no card, as nothing the
    // user could press would settle them.
    default: return std::nullopt;
  }
}

void log_meetings_load_failure(const MeetingsLoadFailure& failure, bool mapped_to_response) {
  const std::string_view failure_class = json::enum_name(failure.failure_kind);
  const std::string_view phase = stage_name(failure.stage);
  // The caller says whether a card was made. Without one the action is show_load_error whatever
  // the kind, as for a calendar_disconnected failure that lacks its status.
  const std::string_view action = mapped_to_response ? user_action(failure.failure_kind) : "show_load_error";
  // 0 means no known status, so the field is left out instead of being logged as a misleading 0.
  if (failure.status == 0) {
    platform::log::warn(load_state_log_target, "Meetings load failure",
                        {{"failure_class", failure_class},
                         {"phase", phase},
                         {"mapped_to_response", mapped_to_response},
                         {"user_action", action},
                         {"error", failure.message}});
    return;
  }
  platform::log::warn(load_state_log_target, "Meetings load failure",
                      {{"failure_class", failure_class},
                       {"phase", phase},
                       {"http_status", static_cast<std::int64_t>(failure.status)},
                       {"mapped_to_response", mapped_to_response},
                       {"user_action", action},
                       {"error", failure.message}});
}

}  // namespace tarvik::desktop::meetings
