#pragma once
// `list_meetings`: the user's Google Calendar meetings of the window (14
// local days back to the end of tomorrow), each with its local recording and
// notes state, then the ad-hoc recordings, and the "Calendar connected" card;
// or, when the session or Calendar is not usable, one card and no rows at
// all (local recordings included), or the failure's text. After a listing
// with rows of its own the notification sync, then the notes-record sync,
// start in the background; none after a card.

#include <chrono>
#include <string>

#include "desktop/core/app/app_state.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/records/calendar_projection.h"
#include "desktop/meetings/records/meeting.h"
#include "desktop/meetings/screen/load_failure.h"
#include "desktop/meetings/screen/syncs.h"

namespace tarvik::desktop::meetings::screen {

inline constexpr std::string_view list_log_target = "tarvik_brenvic::commands::meetings";

// Where the listing fetches the calendar; tests point it at a peer.
struct MeetingsListSettings {
  std::string calendar_events_url;
};
MeetingsListSettings default_meetings_list_settings();

// The listing at `now`, without cards or syncs: its answer, and what its
// syncs use of its rows.
struct MeetingListing {
  MeetingListResponse response;
  MeetingListingSyncInputs syncs;
};
MeetingsLoadResult<MeetingListing> list_meetings_for_state_at(AppState& state, meetings::capture::Pipeline& pipeline,
                                                              const LocalNow& now,
                                                              const MeetingsListSettings& settings);
// The command's body: now, the listing, the card or the error, the syncs.
Result<MeetingListResponse> list_meetings_for_state(AppState& state, meetings::capture::Pipeline& pipeline,
                                                    const LocalNow& now, const MeetingsListSettings& settings);
Result<MeetingListResponse> list_meetings_for_state(AppState& state, meetings::capture::Pipeline& pipeline);

// Destroys a listing once its answer is written: a long one on the blocking
// pool, as its frees take longer than the hand-off.
void release_meeting_listing(MeetingListResponse response);
// The command's answer: the listing's JSON text, the listing then released.
Result<json::RawValue> list_meetings_answer(AppState& state, meetings::capture::Pipeline& pipeline);

}  // namespace tarvik::desktop::meetings
