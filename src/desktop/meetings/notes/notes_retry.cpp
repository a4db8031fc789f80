#include "desktop/meetings/notes/notes_retry.h"

#include <string>

#include "base/text.h"
#include "desktop/meetings/notes/notes_attempt.h"
#include "desktop/meetings/notes/notes_validation.h"

namespace tarvik::desktop::meetings::notes {

bool meeting_notes_error_is_timeout(std::string_view error) {
  const std::string lowered = ascii_lowercase(error);
  return lowered.find("timed out") != std::string::npos || lowered.find("timeout") != std::string::npos;
}

bool background_notes_retry_allowed(const MeetingCaptureNotesStatus& status, bool has_recoverable_rolling_summary) {
  if (status.phase != MeetingCaptureNotesPhase::failed || !status.error) return false;
  const std::string_view error = *status.error;
  if (error == no_content_meeting_notes_message || meeting_notes_error_is_timeout(error)) return true;
  // A fallback error: the first model's message has lost its full stop, so
  // the full sentences found are the fallback model's own failure.
  if (error.find("Fallback model") != std::string_view::npos)
    return has_recoverable_rolling_summary && (error.find(incomplete_meeting_notes_message) != std::string_view::npos ||
                                               error.find(no_content_meeting_notes_message) != std::string_view::npos);
  return false;
}

}  // namespace tarvik::desktop::meetings
