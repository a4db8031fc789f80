#pragma once
// The lifecycle of the one local recording of the process on the capture
// registry (registry.h): start or resume, pause, end; the read of one
// meeting's status from the registry and the refresh of the active status
// from the recorder (recorder.h). Every operation takes the registry lock
// first and holds it across its recorder calls; an unusable lock gives
// "failed to lock meeting capture state" and changes nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {

class Pipeline;
class Recorder;
struct CaptureRegistry;

inline constexpr std::string_view capture_runtime_log_target = "tarvik_brenvic::meeting_capture::runtime";

// The active status when it is the meeting's (refreshed in the registry), else
// the meeting's completed entry, else none.
Result<std::optional<meetings::MeetingCaptureStatus>> meeting_capture_status_for_meeting(Pipeline& pipeline,
                                                                                        std::string_view meeting_id);

// Copies the recorder's snapshot into `status` (the caller holds the registry
// lock): sources, updated_at, and phase "failed" with the recorder's error
// when the recording ended on its own.
void refresh_active_status(Recorder& recorder, meetings::MeetingCaptureStatus& status);

// Refreshes the registry's active status (the caller holds the registry
// lock). A recording that its microphone recorder's failure ended is ended
// as end_meeting_capture_for_meeting ends one: phase "idle" with its stop
// time and the recorder's error, the meeting's completed entry, the active
// slot empty; so it is listed, transcribed and made into notes like any
// ended capture.
void refresh_active_capture(Recorder& recorder, CaptureRegistry& registry);

// Starts a capture of the meeting under the workspace's capture root
// (paths::meeting_captures_dir of the application's output directory), or
// resumes the meeting's paused one; refuses while another capture is active,
// in this process or, through the capture root's claim (recording_claim.h),
// in another one. The claim is held until the capture ends.
// Once the registry lock is released a successful start runs the pipeline's
// live transcription starter with the meeting id; a failure is logged and the
// capture records on.
Result<meetings::MeetingCaptureStatus> start_capture_in_workspace(Pipeline& pipeline, std::string_view meeting_id,
                                                                  const std::filesystem::path& workspace);
// Pausing a recording that its recorder's failure has just ended answers with
// that failure.
Result<meetings::MeetingCaptureStatus> pause_meeting_capture_for_meeting(Pipeline& pipeline,
                                                                         std::string_view meeting_id);
// Ends the meeting's capture and keeps it as the meeting's completed entry;
// an idle status when the meeting has no active capture.
Result<meetings::MeetingCaptureStatus> end_meeting_capture_for_meeting(Pipeline& pipeline,
                                                                       std::string_view meeting_id);
// The end itself, of the registry's active capture (the caller holds the
// registry lock and there is one): the last refresh, the recorder stopped
// (its last chunks and the stop line written), the completed entry, the
// capture root's claim let go.
meetings::MeetingCaptureStatus end_active_capture(Recorder& recorder, CaptureRegistry& registry);

}  // namespace tarvik::desktop::meetings::capture
