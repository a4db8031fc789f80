#pragma once
// Readers of the speaker files of a capture directory. The speaker
// transcript's reader is meetings::store::read_meeting_capture_speaker_transcript;
// the attribution artifact is only ever read here. Plain blocking calls, no
// lock.

#include <optional>

#include "base/result.h"
#include "desktop/meetings/diarization/types.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::diarization {

// None when no regular file is at `speaker_attribution_path`;
// "failed to read meeting speaker attribution {}: {}" when it cannot be read,
// "failed to parse meeting speaker attribution {}: {}" when it is no record.
Result<std::optional<MeetingSpeakerAttributionArtifact>> read_speaker_attribution(
    const meetings::MeetingCaptureOutput& output);

}  // namespace tarvik::desktop::meetings::diarization
