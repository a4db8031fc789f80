#pragma once
// The process-wide capture registry: the status of the one active capture and
// of the captures that ended during this run, by meeting id. Nothing of it is
// saved; after a restart finished captures are found again on disk.

#include <map>
#include <optional>
#include <string>

#include "base/lock.h"
#include "desktop/meeting_records/capture_status.h"

namespace tarvik::desktop::meeting_capture {

inline constexpr std::string_view capture_state_lock_failure = "failed to lock meeting capture state";

struct CaptureRegistry {
  std::optional<meetings::MeetingCaptureStatus> active;
  std::map<std::string, meetings::MeetingCaptureStatus> completed;  // by meeting id
};

// Created empty on first use; a holder that failed leaves it refused with
// "failed to lock meeting capture state" for the rest of the run.
Locked<CaptureRegistry>& capture_registry();

// The time every status change is stamped with: now, in RFC 3339 UTC.
std::string capture_status_time_now();

}  // namespace tarvik::desktop::meeting_capture
