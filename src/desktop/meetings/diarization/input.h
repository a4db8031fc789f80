#pragma once
// What speaker diarization works on: the mode setting, the execution modes
// handed to the engine, and the capture's chunks of both sources mixed by
// their start times into one 16 kHz mono track, written to
// "speaker_diarization_input.wav". Blocking file work on the calling thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/diarization/types.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::diarization {

// 120 minutes at 16 kHz: the track never grows past it.
inline constexpr std::uint64_t max_input_samples = 115'200'000;

// TARVIK_MEETING_DIARIZATION_MODE, trimmed and lower-cased, read at every
// call: unset or not UTF-8, "off", "false" or "disabled" disable it; "cpu"
// and "coreml" name a mode; anything else, empty included, is automatic.
MeetingDiarizationMode meeting_diarization_mode_setting();

// "cpu" or "coreml" for those modes; empty (no choice) otherwise.
std::vector<std::string> diarization_execution_modes(MeetingDiarizationMode mode);

// Every chunk of the manifest placed at its start time (the earliest is
// sample 0), resampled to 16 kHz and summed with clipping to [-1, 1]. A chunk
// with a bad start time, an unreadable file or an undecodable WAV is left out
// with a warning; one without samples silently. Fails on the snapshot's
// error, "No captured audio chunks are available for speaker labeling.",
// "No timestamped audio chunks are available for speaker labeling.", the
// 120-minute limit, a track that cannot be allocated, "No readable audio is
// available for speaker labeling." and the WAV writer's texts.
Result<MeetingDiarizationInput> prepare_meeting_diarization_input(const meetings::MeetingCaptureTranscriptionTarget& target);

}  // namespace tarvik::desktop::meetings::diarization
