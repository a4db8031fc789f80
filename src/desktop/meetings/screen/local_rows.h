#pragma once
// Rows for local recordings that have no calendar event (ad-hoc recordings,
// ids "local-meeting-{%Y%m%d%H%M%S}-{uuid}", and an active recording a
// recording command names), the projection of a capture's stored notes,
// rolling summary or notes failure onto any row, and the one blocking load of
// the capture statuses a listing needs. Unreadable capture times never fail
// a row: the start falls back to now, the end is dropped.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/records/calendar_projection.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/meeting.h"
#include "desktop/meetings/records/recording.h"
#include "desktop/meetings/runtime/capture_statuses.h"

namespace tarvik::desktop::meetings::screen {

inline constexpr std::string_view ad_hoc_meeting_id_prefix = "local-meeting-";
inline constexpr std::string_view rows_log_target = "tarvik_brenvic::commands::meetings";
// How far back an ended ad-hoc recording is still listed.
inline constexpr int ad_hoc_listing_days = 14;

using CaptureStatusMap = std::map<std::string, MeetingCaptureStatus>;

bool is_ad_hoc_meeting_id(std::string_view meeting_id);
std::string new_ad_hoc_meeting_id(const LocalNow& now);

// ended for an idle capture with output; recording while it requests
// permissions, records or ends; paused; idle otherwise.
MeetingRecordingState recording_state_for_capture(const MeetingCaptureStatus& status);

// None for the state idle.
std::optional<Meeting> meeting_from_ad_hoc_capture_status(MeetingCaptureStatus status,
                                                          MeetingRecordingState recording_state, const LocalNow& now);
// The ad-hoc row of the mutation's capture when it is an ad-hoc meeting's.
std::optional<Meeting> meeting_from_ad_hoc_recording_mutation(const MeetingRecordingMutation& mutation,
                                                              const LocalNow& now);

// Appends the rows of the ad-hoc captures, in id order (which is start
// order), leaving out failed ones, idle ones without output and ended ones
// older than the listing window.
void append_ad_hoc_capture_meetings(meetings::capture::Pipeline& pipeline, std::vector<Meeting>& meetings,
                                    CaptureStatusMap statuses, const LocalNow& now);

// Puts the capture's final notes, else its rolling summary, on the row, and
// the notes failure when its notes failed; the row's capture becomes
// `capture`. Without a capture the registry is asked for the meeting's.
void project_existing_capture_artifacts(meetings::capture::Pipeline& pipeline, Meeting& meeting,
                                        std::string_view meeting_id, std::optional<MeetingCaptureStatus> capture);
void apply_artifact_projection_failure(Meeting& meeting, std::string_view meeting_id, std::string_view artifact,
                                       std::string_view error);

// The row of a meeting's existing local recording when `action` can act on
// it; none sends the caller to a full listing.
Result<std::optional<Meeting>> meeting_for_local_recording_action(meetings::capture::Pipeline& pipeline,
                                                                  const std::filesystem::path& output_dir,
                                                                  std::string_view meeting_id,
                                                                  std::optional<MeetingRecordingAction> action,
                                                                  const LocalNow& now);

struct LocalCaptureStatuses {
  CaptureStatusMap calendar;  // of the given meeting ids that have a capture
  CaptureStatusMap ad_hoc;    // of every ad-hoc meeting
};
// Blocking: reads capture directories.
Result<LocalCaptureStatuses> load_local_capture_statuses(meetings::capture::Pipeline& pipeline,
                                                         const std::filesystem::path& output_dir,
                                                         const std::set<std::string>& meeting_ids);

}  // namespace tarvik::desktop::meetings
