#pragma once
// What a Meetings listing needs before it can fetch the calendar: a usable
// desktop session, the Google connection status with a connected Calendar,
// and the Calendar's access token. The two loaders wrap the connector calls
// in session refreshes with exactly one retry after a 401 or 403; the rest
// turns a failure into the screen's card (sign in, connect, reconnect) or
// leaves it an error, and writes the "Meetings load failure" warning.
//
// A failure is classified by the HTTP status it carries (the control-plane
// status failure and the session refresh's refusal both carry theirs), never
// by reading the status back out of its text.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/app/app_state.h"
#include "desktop/connectors/google/connector/records.h"
#include "desktop/meetings/records/calendar_projection.h"
#include "desktop/meetings/records/meeting.h"
#include "desktop/meetings/screen/load_failure.h"

namespace tarvik::desktop::meetings::screen {

inline constexpr std::string_view load_state_log_target = "tarvik_brenvic::commands::meetings::load_state";
inline constexpr std::string_view desktop_session_missing_text = "desktop session is missing";

MeetingsLoadFailure desktop_auth_blocked_failure(MeetingsLoadStage stage, std::string message);
// desktop_auth_blocked for a carried 401 or 403, else unexpected; the status
// kept when it is one of 100 to 999.
MeetingsLoadFailure classify_control_plane_failure(MeetingsLoadStage stage, const Error& error);
// The same, with desktop_auth_blocked turned into desktop_auth_unavailable.
MeetingsLoadFailure downgrade_auth_block_after_refresh(MeetingsLoadStage stage, const Error& error);
// "Google Calendar connection is {Disconnected|NeedsReauth|...}", the status kept.
MeetingsLoadFailure calendar_connection_failure(connectors::google::GoogleConnectionsStatus status,
                                                connectors::google::GoogleConnectionTileState tile_state);
// The stored desktop access token; none when signed out or the lock is broken.
std::optional<std::string> desktop_auth_access_token_snapshot(AppState& state);

// The Calendar's tile state in the status: its first calendar entry, else
// disconnected.
connectors::google::GoogleConnectionTileState calendar_tile_state(const connectors::google::GoogleConnectionsStatus& status);

MeetingsLoadResult<connectors::google::GoogleConnectionsStatus> load_google_status(AppState& state);
MeetingsLoadResult<std::string> google_access_token(AppState& state);

MeetingListResponse blocked_meetings_response(const connectors::google::GoogleConnectionsStatus& status,
                                              connectors::google::GoogleConnectionTileState tile_state, const LocalNow& now);
// The card of a failure the screen can explain; none for the others.
std::optional<MeetingListResponse> meetings_response_for_failure(const MeetingsLoadFailure& failure,
                                                                 const LocalNow& now);
void log_meetings_load_failure(const MeetingsLoadFailure& failure, bool mapped_to_response);

}  // namespace tarvik::desktop::meetings
