#pragma once
// When a failed notes run may be tried again in the background, judged from
// the error text its status stored (possibly by an earlier process).

#include <string_view>

#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::notes {

// The text names a time-out: "timed out" or "timeout" in any ASCII case
// ("timed-out" does not count).
bool meeting_notes_error_is_timeout(std::string_view error);

// A failed status whose error is "no content" or a time-out; or a fallback
// error naming no content or incomplete notes, but only while the rolling
// summary has detail to recover notes from. A single-model incomplete
// failure is never retried.
bool background_notes_retry_allowed(const MeetingCaptureNotesStatus& status, bool has_recoverable_rolling_summary);

}  // namespace tarvik::desktop::meetings
