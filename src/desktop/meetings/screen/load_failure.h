#pragma once
// Why a Meetings listing could not answer with rows: the failure record each
// step of the listing produces, its kind and its stage. Whether it becomes a
// card or the command's error text is load_state.h's business.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/connectors/google/connector/records.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::screen {

enum class MeetingsLoadFailureKind : std::uint8_t {
  desktop_auth_blocked,
  desktop_auth_unavailable,
  calendar_disconnected,
  calendar_needs_reauth,
  calendar_access_denied,
  calendar_unavailable,
  unexpected,
};

enum class MeetingsLoadStage : std::uint8_t {
  google_connections_status,
  google_connector_access_token,
  google_calendar_events,
  local_capture_artifacts,
};

}  // namespace tarvik::desktop::meetings

template <>
struct tarvik::json::EnumNames<tarvik::desktop::meetings::screen::MeetingsLoadFailureKind> {
  static constexpr std::array<std::string_view, 7> names{
      "desktop_auth_blocked",   "desktop_auth_unavailable", "calendar_disconnected", "calendar_needs_reauth",
      "calendar_access_denied", "calendar_unavailable",     "unexpected"};
};
template <>
struct tarvik::json::EnumNames<tarvik::desktop::meetings::screen::MeetingsLoadStage> {
  static constexpr std::array<std::string_view, 4> names{"google_connections_status", "google_connector_access_token",
                                                         "google_calendar_events", "local_capture_artifacts"};
};

namespace tarvik::desktop::meetings::screen {

// The Error part holds the message; `status` the HTTP status that caused the
// failure (0: none known).
struct MeetingsLoadFailure : Error {
  std::optional<connectors::google::GoogleConnectionsStatus> google_connections_status;
  std::uint16_t status = 0;
  MeetingsLoadStage stage = MeetingsLoadStage::google_connections_status;
  MeetingsLoadFailureKind failure_kind = MeetingsLoadFailureKind::unexpected;
};

inline MeetingsLoadFailure meetings_load_failure(std::string message, MeetingsLoadStage stage,
                                                 MeetingsLoadFailureKind kind, std::uint16_t status = 0) {
  MeetingsLoadFailure failure;
  failure.message = std::move(message);
  failure.status = status;
  failure.stage = stage;
  failure.failure_kind = kind;
  return failure;
}

template <class T>
using MeetingsLoadResult = Result<T, MeetingsLoadFailure>;

}  // namespace tarvik::desktop::meetings
