#pragma once
// The capture registry of a pipeline (pipeline.h): the status of the one
// active capture and of the captures that ended during this run, by meeting
// id, and the capture root's claim (recording_claim.h) while the active
// capture records. Nothing of it is saved; after a restart finished captures
// are found again on disk.

#include <map>
#include <optional>
#include <string>

#include "base/lock.h"
#include "platform/files.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr std::string_view capture_state_lock_failure = "failed to lock meeting capture state";

struct CaptureRegistry {
  std::optional<meetings::MeetingCaptureStatus> active;
  std::map<std::string, meetings::MeetingCaptureStatus> completed;  // by meeting id
  std::optional<platform::FileLock> claim;
};

// The time every status change is stamped with: now, in RFC 3339 UTC.
std::string capture_status_time_now();

}  // namespace tarvik::desktop::meetings::capture
