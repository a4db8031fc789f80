/*
 * Reads a capture's optional speaker attribution by giving the shared JSON reader its path, the
 * record type and the two error texts, for reading and for parsing.
 */
#include "desktop/meetings/diarization/store.h"

#include "desktop/meetings/store/json_files.h"

namespace tarvik::desktop::meetings::diarization {

Result<std::optional<MeetingSpeakerAttributionArtifact>> read_speaker_attribution(
    const meetings::MeetingCaptureOutput& output) {
  return meetings::store::read_optional_json_file<MeetingSpeakerAttributionArtifact>(
      output.speaker_attribution_path, "failed to read meeting speaker attribution {}: {}",
      "failed to parse meeting speaker attribution {}: {}");
}

}  // namespace tarvik::desktop::meetings::diarization
