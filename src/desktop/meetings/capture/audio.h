#pragma once
// The WAV chunk files of a capture: their 44-byte PCM header and the
// loudness of a chunk.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace tarvik::desktop::meetings::capture {

inline constexpr std::uint32_t capture_sample_rate = 16000;
inline constexpr std::size_t wav_header_size = 44;

// The RIFF/WAVE header of 16 kHz mono 16-bit PCM with `data_bytes` of samples.
std::array<char, wav_header_size> wav_pcm16_mono_header(std::uint32_t data_bytes);

// Levels in dBFS, never below -240.
struct AudioChunkLevel {
  double rms_dbfs = -240.0;
  double peak_dbfs = -240.0;
  double duration_seconds = 0.0;

  bool operator==(const AudioChunkLevel&) const = default;
};

// The loudness of the first "data" chunk of a 16-bit PCM WAV file's bytes.
Result<AudioChunkLevel> wav_pcm16_audio_level(std::string_view wav_bytes);

}  // namespace tarvik::desktop::meetings::capture
