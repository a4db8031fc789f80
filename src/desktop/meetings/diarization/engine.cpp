/*
 * Builds the mixed track first and then moves it into the engine call, with the first error ending
 * the run. The engine call drops the samples and returns one of two errors depending on whether
 * execution modes were given, so the track is written to disk before that failure is reported.
 */
#include "desktop/meetings/diarization/engine.h"

#include <utility>

#include "desktop/meetings/diarization/input.h"

namespace tarvik::desktop::meetings::diarization {

Result<SpeakerDiarizationResult> run_speaker_diarization_engine(std::vector<float> samples,
                                                                const std::vector<std::string>& execution_modes) {
  samples = {};  // an engine would consume the track here
  if (execution_modes.empty()) return make_error(std::string(diarization_disabled_text));
  return make_error(std::string(diarization_unavailable_text));
}

Result<MeetingDiarizationRun> diarize_meeting_capture(const meetings::MeetingCaptureTranscriptionTarget& target,
                                                      const std::vector<std::string>& execution_modes) {
  MeetingDiarizationInput input = TRY(prepare_meeting_diarization_input(target));
  SpeakerDiarizationResult result = TRY(run_speaker_diarization_engine(std::move(input.samples), execution_modes));
  // Leaves the returned input without samples, whatever state the move above left the vector in.
  input.samples = {};
  return MeetingDiarizationRun{.input = std::move(input), .result = std::move(result)};
}

}  // namespace tarvik::desktop::meetings::diarization
