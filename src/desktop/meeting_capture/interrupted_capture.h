#pragma once
// The mend for a capture whose recorder went away without writing its
// "capture_stopped" line (the program crashed or was killed while
// recording): the capture is closed at its last whole chunk, once, so it
// goes on to transcription and notes like any ended capture. A crash then
// loses at most the chunk being written.
//
// A recording process holds an exclusive FileLock on the capture's manifest
// from before "capture_started" until after "capture_stopped"; the lock
// dies with the process. Only a manifest whose lock can be taken is closed.

#include <string_view>

#include "base/result.h"
#include "desktop/meeting_records/capture_status.h"

namespace tarvik::desktop::meeting_capture {

// The `reason` of a stop line written by the mend.
inline constexpr std::string_view recording_interrupted_reason = "recording_interrupted";

// True when it appended the missing stop line. False, writing nothing, when
// the manifest is no regular file (it is never created), when its lock is
// held (a live recording, in this process or another), or when the manifest,
// read again under the lock, has no "capture_started" line or already has a
// "capture_stopped" line. The stop time is the latest `ended_at` of the
// listed chunks, else the start's `started_at`; the ids are the start's.
// Errors: the lock's, "failed to read capture manifest {}: {}" and the
// manifest writer's.
Result<bool> close_interrupted_capture(const meetings::MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meeting_capture
