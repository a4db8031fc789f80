#include "desktop/meetings/diarization/audio.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "diarization_test_support.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::diarization {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct WavCase {
  const char* name;
  std::string bytes;
  const char* error;  // nullptr: decodes
};

std::string padded(std::string bytes) {
  bytes.resize(std::max<std::size_t>(bytes.size(), 44), '\0');
  return bytes;
}

TEST(ReadWavPcm16Audio, RefusesWhatIsNoUsablePcm16Wav) {
  const std::string samples = pcm16({100, -100});
  const std::string format = riff_chunk("fmt ", fmt_data(1, 1, 16000, 16));
  const WavCase cases[] = {
      {"shorter than a header", pcm_wav(1, 16000, "").substr(0, 43), "audio chunk is not a readable WAV file"},
      {"no RIFF", "RIFX" + pcm_wav(1, 16000, samples).substr(4), "audio chunk is not a readable WAV file"},
      {"no WAVE", pcm_wav(1, 16000, samples).replace(8, 4, "AVI "), "audio chunk is not a readable WAV file"},
      {"data runs past the end", pcm_wav(1, 16000, samples + samples).substr(0, 46), "audio chunk WAV data is truncated"},
      {"fmt of 14 bytes", riff_wave(riff_chunk("fmt ", fmt_data(1, 1, 16000, 16).substr(0, 14)) + riff_chunk("data", samples)),
       "audio chunk WAV fmt section is too short"},
      {"24-bit", riff_wave(riff_chunk("fmt ", fmt_data(1, 1, 16000, 24)) + riff_chunk("data", "abcdef")),
       "audio chunk WAV must be 16-bit PCM"},
      {"float format", riff_wave(riff_chunk("fmt ", fmt_data(3, 1, 16000, 16)) + riff_chunk("data", samples)),
       "audio chunk WAV must be 16-bit PCM"},
      {"data before fmt", riff_wave(riff_chunk("data", samples) + format), "audio chunk WAV must be 16-bit PCM"},
      {"no channels", riff_wave(riff_chunk("fmt ", fmt_data(1, 0, 16000, 16)) + riff_chunk("data", samples)),
       "audio chunk WAV has an invalid format"},
      {"rate 0", riff_wave(riff_chunk("fmt ", fmt_data(1, 1, 0, 16)) + riff_chunk("data", samples)),
       "audio chunk WAV has an invalid format"},
      {"no data", riff_wave(format + riff_chunk("LIST", "info")), "audio chunk WAV is missing data"},
      {"neither fmt nor data", padded(riff_wave(riff_chunk("LIST", "info"))), "audio chunk WAV must be 16-bit PCM"},
  };
  for (const WavCase& c : cases) {
    const Result<DecodedWavAudio> audio = read_wav_pcm16_audio(c.bytes);
    ASSERT_FALSE(audio) << c.name;
    EXPECT_EQ(audio.error().message, c.error) << c.name;
  }
}

TEST(ReadWavPcm16Audio, SkipsUnknownChunksAndTheirPadByte) {
  const std::string bytes = riff_wave(riff_chunk("fmt ", fmt_data(1, 1, 22050, 16)) + riff_chunk("junk", "odd") +
                                      riff_chunk("data", pcm16({16384, -32768, 0})));
  const DecodedWavAudio audio = read_wav_pcm16_audio(bytes).value();
  EXPECT_EQ(audio.sample_rate, 22050u);
  EXPECT_EQ(audio.samples, (std::vector<float>{0.5F, -1.0F, 0.0F}));
}

TEST(ReadWavPcm16Audio, AveragesChannelsAndDropsAPartialFrame) {
  // Left and right cancel out; the last frame has its left sample only.
  const DecodedWavAudio audio =
      read_wav_pcm16_audio(pcm_wav(2, 48000, pcm16({16384, -16384, 16384, 0, 8192}))).value();
  EXPECT_EQ(audio.sample_rate, 48000u);
  EXPECT_EQ(audio.samples, (std::vector<float>{0.0F, 0.25F}));
}

TEST(ReadWavPcm16Audio, ALaterFmtReplacesAnEarlierOne) {
  const std::string bytes = riff_wave(riff_chunk("fmt ", fmt_data(1, 1, 8000, 24)) +
                                      riff_chunk("fmt ", fmt_data(1, 1, 8000, 16)) + riff_chunk("data", pcm16({8192})));
  EXPECT_EQ(read_wav_pcm16_audio(bytes).value().samples, (std::vector<float>{0.25F}));
}

TEST(ResampleLinear, LengthsAndInterpolation) {
  EXPECT_TRUE(resample_linear({}, 48000, 16000).empty());
  const std::vector<float> two{0.0F, 1.0F};
  EXPECT_TRUE(resample_linear(two, 0, 16000).empty());
  EXPECT_TRUE(resample_linear(two, 16000, 0).empty());
  EXPECT_EQ(resample_linear(two, 16000, 16000), two);
  // Halfway points, and the last input sample held at the end.
  EXPECT_EQ(resample_linear(two, 8000, 16000), (std::vector<float>{0.0F, 0.5F, 1.0F, 1.0F}));
  EXPECT_EQ(resample_linear(std::vector<float>(480000, 0.1F), 48000, 16000).size(), 160000u);
  EXPECT_EQ(resample_linear(std::vector<float>(441, 0.1F), 44100, 16000).size(), 160u);
  // Three to one keeps every third sample.
  EXPECT_EQ(resample_linear(std::vector<float>{0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F}, 48000, 16000),
            (std::vector<float>{0.1F, 0.4F}));
}

class WriteWavPcm16Mono : public ::testing::Test {
 protected:
  platform::TempDir temp = platform::TempDir::create("diarization-wav-").value();
  fs::path directory = temp.path() / "capture";
  fs::path target = directory / "speaker_diarization_input.wav";
  fs::path temporary = directory / "speaker_diarization_input.wav.tmp";
};

TEST_F(WriteWavPcm16Mono, WritesAPrivateHeaderAndRoundedSamples) {
  ASSERT_TRUE(write_wav_pcm16_mono(target, 16000, std::vector<float>(16000, 0.0F)));
  const std::string bytes = platform::read_file(target).value();
  ASSERT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8, 32036);
  EXPECT_EQ(bytes.substr(0, 44), pcm_wav(1, 16000, std::string(32000, '\0')).substr(0, 44));
  EXPECT_FALSE(fs::exists(temporary));
  struct stat st = {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::vector<float> samples{1.0F, -1.0F, 2.0F, -3.0F, 0.5F, -0.5F, 0.0F};
  ASSERT_TRUE(write_wav_pcm16_mono(target, 8000, samples));
  const std::string written = platform::read_file(target).value();
  EXPECT_EQ(written.substr(0, 44), pcm_wav(1, 8000, std::string(14, '\0')).substr(0, 44));
  EXPECT_EQ(written.substr(44), pcm16({32767, -32767, 32767, -32767, 16384, -16384, 0}));
}

TEST_F(WriteWavPcm16Mono, NamesTheFileThatCouldNotBeMadeOrPublished) {
  fs::create_directories(temporary);
  Result<void> created = write_wav_pcm16_mono(target, 16000, std::vector<float>{0.0F});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message.rfind("failed to create diarization input WAV " + temporary.string() + ": ", 0), 0u)
      << created.error().message;
  fs::remove(temporary);

  fs::create_directories(target / "inside");
  Result<void> published = write_wav_pcm16_mono(target, 16000, std::vector<float>{0.0F});
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message.rfind("failed to publish diarization input WAV " + target.string() + ": ", 0), 0u)
      << published.error().message;
  EXPECT_TRUE(fs::exists(temporary));  // left behind
}

}  // namespace
}  // namespace tarvik::desktop::meetings::diarization
