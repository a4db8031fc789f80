#pragma once
// Checks of the chunk files a recording left, for the real-session tests and
// the recorder's kill benchmark.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"
#include "desktop/meetings/capture/manifest.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::capture::testing {

inline std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A listed chunk is a whole 16 kHz mono 16-bit WAV file whose header sizes
// agree with its length and whose audio is the listed byte count.
inline Status check_whole_wav_chunk(const CaptureAudioChunk& chunk) {
  const std::string name = chunk.relative_path;
  Result<std::string> bytes = platform::read_file(chunk.chunk_path);
  if (!bytes) return make_error(fmt::format("{}: {}", name, bytes.error().message));
  const std::string_view wav = *bytes;
  if (wav.size() < 44 || !wav.starts_with("RIFF") || wav.substr(8, 8) != "WAVEfmt " || wav.substr(36, 4) != "data")
    return make_error(fmt::format("{}: no 44-byte WAV header ({} bytes)", name, wav.size()));
  if (little_endian_u32(wav, 4) != wav.size() - 8)
    return make_error(fmt::format("{}: RIFF size {} in a file of {} bytes", name, little_endian_u32(wav, 4), wav.size()));
  if (little_endian_u32(wav, 40) != wav.size() - 44)
    return make_error(fmt::format("{}: data size {} in a file of {} bytes", name, little_endian_u32(wav, 40), wav.size()));
  if (little_endian_u32(wav, 24) != 16000 || wav.substr(22, 2) != std::string_view("\1\0", 2) ||
      wav.substr(34, 2) != std::string_view("\20\0", 2))
    return make_error(fmt::format("{}: not 16 kHz mono 16-bit", name));
  if (chunk.byte_count != wav.size() - 44 || chunk.frame_count * 2 != chunk.byte_count)
    return make_error(fmt::format("{}: listed with {} bytes and {} frames, holds {} bytes", name, chunk.byte_count,
                                  chunk.frame_count, wav.size() - 44));
  return ok();
}

}  // namespace tarvik::desktop::meetings::capture::testing
