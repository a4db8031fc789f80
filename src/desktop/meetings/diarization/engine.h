#pragma once
// The speaker-diarization engine's call and the blocking work of one
// diarization: build the input track, then hand it to the engine. This build
// carries no engine, so every call fails with a fixed text.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/diarization/types.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::diarization {

inline constexpr std::string_view diarization_disabled_text = "Meeting speaker diarization is disabled.";
inline constexpr std::string_view diarization_unavailable_text =
    "Meeting speaker diarization is unavailable on this build; the diarization engine is enabled only on Apple "
    "Silicon macOS.";

// What the engine reports: the execution mode it used and its speaker
// segments, in seconds of the track.
struct SpeakerDiarizationResult {
  std::string mode;
  std::vector<RawDiarizationSegment> segments;
};

// Consumes the track. Without execution modes "Meeting speaker diarization
// is disabled.", else the unavailability text.
Result<SpeakerDiarizationResult> run_speaker_diarization_engine(std::vector<float> samples,
                                                                const std::vector<std::string>& execution_modes);

// One diarization: the input (its samples handed to the engine, so empty
// here) with the engine's result.
struct MeetingDiarizationRun {
  MeetingDiarizationInput input;
  SpeakerDiarizationResult result;
};

// Prepares the input (writing "speaker_diarization_input.wav") and runs the
// engine on it; the first error text ends it. Blocks: run it on the
// blocking pool.
Result<MeetingDiarizationRun> diarize_meeting_capture(const meetings::MeetingCaptureTranscriptionTarget& target,
                                                      const std::vector<std::string>& execution_modes);

}  // namespace tarvik::desktop::meetings::diarization
