/*
 * Reads a capture's speaker attribution from the path in its output through the shared optional
 * JSON reader, with separate error texts for reading and parsing.
 */
#include "desktop/meeting_diarization/store.h"

#include "desktop/meeting_notes/json_files.h"

namespace tarvik::desktop::meeting_diarization {

Result<std::optional<MeetingSpeakerAttributionArtifact>> read_speaker_attribution(
    const meetings::MeetingCaptureOutput& output) {
  return meetings::read_optional_json_file<MeetingSpeakerAttributionArtifact>(
      output.speaker_attribution_path, "failed to read meeting speaker attribution {}: {}",
      "failed to parse meeting speaker attribution {}: {}");
}

}  // namespace tarvik::desktop::meeting_diarization
