#pragma once
// A capture's transcript as the user reads it: the visible segments with the
// speaker labels and names of the capture's speaker files, the speaker turns
// and a warning when no segment has a speaker.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/records/transcript.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meeting_transcript {

inline constexpr std::string_view speaker_labels_unavailable_warning =
    "Speaker labels are not available for this transcript.";

// From the meeting's status in the capture registry; none without a capture,
// without its output or without a transcript file. Read failures are passed
// on as they are.
Result<std::optional<meetings::MeetingCaptureTranscript>> meeting_capture_transcript_for_meeting(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id);

}  // namespace tarvik::desktop::meeting_transcript
