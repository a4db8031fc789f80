#pragma once
// The WAV audio of speaker diarization: decoding a 16-bit PCM chunk to mono
// samples, linear resampling and writing the mixed 16-bit mono input file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarvik::desktop::meetings::diarization {

struct DecodedWavAudio {
  std::vector<float> samples;  // mono: the channels averaged, scaled by 1/32768
  std::uint32_t sample_rate = 0;
};

// A RIFF/WAVE file of 16-bit PCM, any channel count; errors begin with
// "audio chunk" ("is not a readable WAV file", "WAV data is truncated",
// "WAV fmt section is too short", "WAV must be 16-bit PCM",
// "WAV has an invalid format", "WAV is missing data").
Result<DecodedWavAudio> read_wav_pcm16_audio(std::string_view bytes);

// Linear interpolation between neighbouring samples; empty for empty input or
// a zero rate, a copy for equal rates.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate);

// Writes "speaker_diarization_input.wav.tmp" beside `path` (mode 0600, the
// directory made private) and renames it over `path`. Samples are clamped to
// [-1, 1] and scaled by 32767. Texts: "diarization input WAV is too large to
// encode", "failed to create diarization input WAV {}: {}", the system's text
// of a failed write (the temporary file stays), "failed to publish
// diarization input WAV {}: {}".
Status write_wav_pcm16_mono(const std::filesystem::path& path, std::uint32_t sample_rate,
                            std::span<const float> samples);

}  // namespace tarvik::desktop::meetings::diarization
