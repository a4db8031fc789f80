#include "desktop/meetings/capture/audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarvik::desktop::meetings::capture {
namespace {

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

std::string fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  return "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
         le16(channels * bits / 8) + le16(bits);
}
std::string wav(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }
std::string data_chunk(const std::string& samples) { return "data" + le32(samples.size()) + samples; }

TEST(AudioLevel, Cases) {
  const std::string pcm = fmt_chunk(1, 1, 16000, 16);
  const std::string junk = "JUNK" + le32(8) + std::string(8, 'j');  // keeps short files at 44 bytes
  std::string square;
  for (int i = 0; i < 1600; ++i) square += le16(i % 2 ? 32767 : static_cast<std::uint16_t>(-32767));
  struct Case {
    std::string name, bytes;
    std::string error;  // empty: a level
  } cases[] = {
      {"too short", "RIFF", "audio chunk is not a readable WAV file"},
      {"not WAVE", "RIFF" + le32(36) + "WAVX" + pcm + data_chunk(""), "audio chunk is not a readable WAV file"},
      {"8-bit", wav(fmt_chunk(1, 1, 16000, 8) + data_chunk("ab")), "audio chunk WAV must be 16-bit PCM"},
      {"float", wav(fmt_chunk(3, 1, 16000, 16) + data_chunk("ab")), "audio chunk WAV must be 16-bit PCM"},
      {"no channels", wav(fmt_chunk(1, 0, 16000, 16) + data_chunk("ab")), "audio chunk WAV has an invalid format"},
      {"truncated", wav(pcm + "data" + le32(1000) + "abcd"), "audio chunk WAV data is truncated"},
      {"short fmt", wav(junk + "fmt " + le32(8) + "12345678" + data_chunk("ab")), "audio chunk WAV fmt section is too short"},
      {"no data", wav(pcm + "LIST" + le32(4) + "INFO"), "audio chunk WAV is missing data"},
      {"no data, bad format", wav(junk + fmt_chunk(1, 1, 16000, 24)), "audio chunk WAV must be 16-bit PCM"},
  };
  for (const Case& c : cases) {
    const auto level = wav_pcm16_audio_level(c.bytes);
    ASSERT_FALSE(level) << c.name;
    EXPECT_EQ(level.error().message, c.error) << c.name;
  }

  const auto empty = wav_pcm16_audio_level(std::string(wav_pcm16_mono_header(0).data(), 44));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (AudioChunkLevel{-240.0, -240.0, 0.0}));

  const auto silence = wav_pcm16_audio_level(wav(pcm + data_chunk(std::string(32000, '\0'))));
  ASSERT_TRUE(silence);
  EXPECT_EQ(*silence, (AudioChunkLevel{-240.0, -240.0, 1.0}));

  // A LIST chunk (odd size, padded) before "fmt " is skipped.
  const auto loud = wav_pcm16_audio_level(wav("LIST" + le32(3) + "abc" + std::string(1, '\0') + pcm + data_chunk(square)));
  ASSERT_TRUE(loud) << loud.error().message;
  EXPECT_NEAR(loud->peak_dbfs, -0.000265, 0.00001);
  EXPECT_NEAR(loud->rms_dbfs, -0.000265, 0.00001);
  EXPECT_DOUBLE_EQ(loud->duration_seconds, 0.1);

  // -32768 counts as 32767 for the peak.
  const auto floor = wav_pcm16_audio_level(wav(pcm + data_chunk(le16(0x8000))));
  ASSERT_TRUE(floor);
  EXPECT_NEAR(floor->peak_dbfs, -0.000265, 0.00001);
  EXPECT_DOUBLE_EQ(floor->rms_dbfs, 0.0);
}

TEST(AudioLevel, AFullChunkLastsTenSeconds) {
  std::string bytes(wav_pcm16_mono_header(320000).data(), 44);
  bytes.append(320000, '\x10');
  const auto level = wav_pcm16_audio_level(bytes);
  ASSERT_TRUE(level);
  EXPECT_DOUBLE_EQ(level->duration_seconds, 10.0);
  EXPECT_EQ(bytes.substr(0, 12), "RIFF" + le32(320036) + "WAVE");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
