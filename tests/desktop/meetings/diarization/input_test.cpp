/*
 * Runs the step that mixes a capture's listed chunks into one 16 kHz mono track, from its mode
 * setting to its failures. Most tests write chunks and manifest lines through CaptureFixture, call
 * prepare_meeting_diarization_input on the fixture's target, then compare the returned samples and
 * warnings or the WAV left on disk. Manifest lines only accumulate, so a case that must not see
 * earlier chunks builds its own fixture. The mode and engine tests need no capture; the mode
 * setting is read from an environment variable that ScopedEnv sets for each case.
 */
#include "desktop/meetings/diarization/input.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "desktop/meetings/diarization/audio.h"
#include "desktop/meetings/diarization/engine.h"
#include "diarization_test_support.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::diarization {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

constexpr const char* mode_variable = "TARVIK_MEETING_DIARIZATION_MODE";

// Unrecognized text and unreadable bytes part ways: "gpu" or a blank value falls back to
// auto_select, while a value that is not valid UTF-8 disables the feature, as an unset variable
// does.
TEST(DiarizationModeSetting, ReadsTheTrimmedLowerCasedValue) {
  const struct {
    std::optional<std::string> value;
    MeetingDiarizationMode mode;
  } cases[] = {
      {std::nullopt, MeetingDiarizationMode::disabled},
      {"off", MeetingDiarizationMode::disabled},
      {"FALSE", MeetingDiarizationMode::disabled},
      {" Disabled\t", MeetingDiarizationMode::disabled},
      {"\xff\xfe", MeetingDiarizationMode::disabled},
      {"  CPU  ", MeetingDiarizationMode::cpu},
      {"CoreML", MeetingDiarizationMode::core_ml},
      {"", MeetingDiarizationMode::auto_select},
      {"   ", MeetingDiarizationMode::auto_select},
      {"gpu", MeetingDiarizationMode::auto_select},
      {"auto", MeetingDiarizationMode::auto_select},
  };
  for (const auto& c : cases) {
    const test_support::ScopedEnv env(mode_variable, c.value);
    EXPECT_EQ(meeting_diarization_mode_setting(), c.mode) << c.value.value_or("(unset)");
  }
}

// auto_select and disabled both give an empty mode list, so the list alone cannot tell them apart;
// only the status text does.
TEST(DiarizationModeSetting, ExecutionModesAndStatusTexts) {
  EXPECT_EQ(diarization_execution_modes(MeetingDiarizationMode::cpu), std::vector<std::string>{"cpu"});
  EXPECT_EQ(diarization_execution_modes(MeetingDiarizationMode::core_ml), std::vector<std::string>{"coreml"});
  EXPECT_TRUE(diarization_execution_modes(MeetingDiarizationMode::auto_select).empty());
  EXPECT_TRUE(diarization_execution_modes(MeetingDiarizationMode::disabled).empty());
  EXPECT_EQ(mode_status_text(MeetingDiarizationMode::auto_select), "auto");
  EXPECT_EQ(mode_status_text(MeetingDiarizationMode::core_ml), "coreml");
  EXPECT_EQ(mode_status_text(MeetingDiarizationMode::cpu), "cpu");
  EXPECT_EQ(mode_status_text(MeetingDiarizationMode::disabled), "disabled");
}

TEST(SpeakerDiarizationEngine, FailsWithoutAnEngineWhateverTheMode) {
  // Ten samples go in, so the error cannot come from empty audio. An empty mode list yields the
  // "disabled" message, a named mode the "unavailable" one.
  const Result<SpeakerDiarizationResult> none = run_speaker_diarization_engine(std::vector<float>(10), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Meeting speaker diarization is disabled.");
  for (const char* mode : {"cpu", "coreml"}) {
    const Result<SpeakerDiarizationResult> chosen = run_speaker_diarization_engine(std::vector<float>(10), {mode});
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message,
              "Meeting speaker diarization is unavailable on this build; the diarization engine is enabled only on "
              "Apple Silicon macOS.");
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty capture
// directory and a manifest holding just the start record.
class DiarizationInput : public ::testing::Test {
 protected:
  Result<MeetingDiarizationInput> prepare() const { return prepare_meeting_diarization_input(capture.target); }
  // Reads the prepared file back through the chunk reader, so the output must itself be 16-bit PCM
  // that this reader accepts.
  std::vector<float> written_track() const {
    return read_wav_pcm16_audio(platform::read_file(capture.output.diarization_input_path).value()).value().samples;
  }
  CaptureFixture capture;
};

TEST_F(DiarizationInput, OverlappingChunksOfBothSourcesAreSummedAndClipped) {
  capture.chunk("microphone", 1, after(0s), pcm16({16384, 24576, -16384, 8192}));
  capture.chunk("system_audio", 1, after(0s), pcm16({8192, 16384, -32768, 8192}));
  const MeetingDiarizationInput input = prepare().value();
  EXPECT_EQ(input.samples, (std::vector<float>{0.75F, 1.0F, -1.0F, 0.5F}));
  EXPECT_EQ(input.sample_rate, 16000u);
  EXPECT_EQ(input.origin_started_at, meeting_start);
  EXPECT_DOUBLE_EQ(input.duration_seconds, 4.0 / 16000.0);
  EXPECT_TRUE(input.warnings.empty());
  // 0.75 and 0.5 are exact in 16 bits; full scale is written as 32767.
  EXPECT_EQ(platform::read_file(capture.output.diarization_input_path).value().substr(44),
            pcm16({24575, 32767, -32767, 16384}));
  // The track holds meeting audio, so just its owner may read or write it. The mask drops the file
  // type bits that st_mode also carries.
  struct stat st = {};
  ASSERT_EQ(::stat(capture.output.diarization_input_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiarizationInput, AChunkStartsAtItsRoundedSampleAfterTheEarliest) {
  const struct {
    std::chrono::nanoseconds offset;
    std::size_t start_sample;
  } cases[] = {
      {10'000'030'000ns, 160000},  // 160000.48
      {10'000'032'000ns, 160001},  // 160000.512
      {10'000'031'900ns, 160000},  // 10 000 031 whole microseconds
      {32'000ns, 1},               // 0.512 of a sample
      {31'999ns, 0},               // 31 whole microseconds: the same sample
  };
  for (const auto& c : cases) {
    // The shared fixture would still list the chunks of the cases before, which would be mixed
    // into this one.
    CaptureFixture fixture;
    // Listed later but earlier in time: the earliest chunk is sample 0.
    fixture.chunk("microphone", 1, after(c.offset), pcm16({8192}));
    fixture.chunk("system_audio", 1, after(0ns), pcm16({16384}));
    const MeetingDiarizationInput input = prepare_meeting_diarization_input(fixture.target).value();
    ASSERT_EQ(input.samples.size(), c.start_sample + 1) << c.offset.count();
    // At start sample 0 the two chunks coincide and add up to 0.5 + 0.25; otherwise the first
    // sample is the system chunk alone and the last the microphone chunk alone.
    EXPECT_EQ(input.samples.front(), c.start_sample == 0 ? 0.75F : 0.5F);
    EXPECT_EQ(input.samples.back(), c.start_sample == 0 ? 0.75F : 0.25F);
    // With a start of 1, sample 1 is the later chunk itself and there is no gap to look at.
    if (c.start_sample > 1) {
      EXPECT_EQ(input.samples[1], 0.0F) << "the gap stays silent";
    }
  }
}

TEST_F(DiarizationInput, OtherRatesAndStereoArePlacedOnTheSixteenKilohertzLine) {
  // The manifest line still describes the four placeholder samples, so the length must come from
  // the file: 480000 samples at 48 kHz are 10 s, or 160000 samples on the track.
  capture.chunk_with_file("microphone", 1, after(0s), pcm_wav(1, 48000, pcm16_repeated(8192, 480000)));
  capture.chunk_with_file("system_audio", 1, after(20s), pcm_wav(1, 44100, pcm16_repeated(8192, 441)));
  capture.chunk_with_file("system_audio", 2, after(30s), pcm_wav(2, 16000, pcm16({16384, -16384, 16384, -16384})));
  const MeetingDiarizationInput input = prepare().value();
  ASSERT_EQ(input.samples.size(), 30u * 16000 + 2);
  EXPECT_EQ(input.samples[0], 0.25F);
  EXPECT_EQ(input.samples[159999], 0.25F);
  EXPECT_EQ(input.samples[160000], 0.0F);
  // 441 samples at 44.1 kHz are 10 ms, or 160 track samples. The rate ratio is not whole, so the
  // value is compared with float tolerance.
  EXPECT_FLOAT_EQ(input.samples[20 * 16000 + 159], 0.25F);
  EXPECT_EQ(input.samples[20 * 16000 + 160], 0.0F);
  EXPECT_EQ(input.samples[30 * 16000], 0.0F);  // left and right cancel out
  EXPECT_EQ(written_track().size(), input.samples.size());
}

TEST_F(DiarizationInput, UnusableChunksAreLeftOutWithAWarningInTimeTextOrder) {
  capture.chunk("microphone", 1, after(0s), pcm16({8192, 8192}));
  const fs::path removed = capture.chunk("microphone", 2, after(10s), pcm16({8192}));
  fs::remove(removed);
  // Six data bytes are two whole 24-bit samples, so the bit depth is the reason for the refusal.
  capture.chunk_with_file("system_audio", 1, after(5s),
                          riff_wave(riff_chunk("fmt ", fmt_data(1, 1, 16000, 24)) + riff_chunk("data", "abcdef")));
  // The format itself is fine here, but it comes after the data; the reader needs it first and
  // reports the same error.
  capture.chunk_with_file("system_audio", 2, after(6s),
                          riff_wave(riff_chunk("data", pcm16({1, 2})) + riff_chunk("fmt ", fmt_data(1, 1, 16000, 16))));
  capture.chunk_with_file("system_audio", 3, after(7s), pcm_wav(1, 16000, ""));  // no samples: no warning
  // No file exists at this path, yet the warning is about the time, so the time is judged before
  // the file is opened. That warning also leads the list although the chunk was listed last; the
  // others follow by start time, 5 s, 6 s, then 10 s.
  capture.listed_chunk("mic/000009.wav", "yesterday");

  const MeetingDiarizationInput input = prepare().value();
  EXPECT_EQ(input.warnings,
            (std::vector<std::string>{
                "Skipped mic/000009.wav because it has an invalid start timestamp.",
                "Skipped system/000001.wav: audio chunk WAV must be 16-bit PCM",
                "Skipped system/000002.wav: audio chunk WAV must be 16-bit PCM",
                "Skipped mic/000002.wav: failed to read audio chunk " + removed.string() + ": No such file or directory",
            }));
  // Chunks left out, and the empty one at 7 s, do not lengthen the track: it ends after the two
  // samples of the first chunk.
  EXPECT_EQ(input.samples, (std::vector<float>{0.25F, 0.25F}));
}

TEST_F(DiarizationInput, FailuresThatEndTheRun) {
  // Checks for each failure that no prepared file was left behind. A run that unexpectedly
  // succeeds returns a text no expected message equals.
  const auto error_of = [](const CaptureFixture& fixture) {
    const Result<MeetingDiarizationInput> input = prepare_meeting_diarization_input(fixture.target);
    EXPECT_FALSE(fs::exists(fixture.output.diarization_input_path));
    return input ? std::string("(prepared)") : input.error().message;
  };
  EXPECT_EQ(error_of(capture), "No captured audio chunks are available for speaker labeling.");

  CaptureFixture untimed;
  // The text lacks seconds and an offset, so it does not parse. One listed chunk without a usable
  // time gives a different error from no chunks at all.
  untimed.listed_chunk("mic/000009.wav", "2025-03-04 09:00");
  EXPECT_EQ(error_of(untimed), "No timestamped audio chunks are available for speaker labeling.");

  CaptureFixture unreadable;
  fs::remove(unreadable.chunk("microphone", 1, after(0s), pcm16({1})));
  EXPECT_EQ(error_of(unreadable), "No readable audio is available for speaker labeling.");

  // The limit is 7200 s from the earliest chunk. Two chunks start beyond it, and the error names
  // the earlier.
  CaptureFixture late_start;
  late_start.chunk("microphone", 1, after(0s), pcm16({1}));
  late_start.chunk("microphone", 2, after(7201s), pcm16({1}));
  late_start.chunk("microphone", 3, after(7202s), pcm16({1}));
  EXPECT_EQ(error_of(late_start),
            "Meeting speaker labeling input exceeds the 120 minute safety limit before processing mic/000002.wav; "
            "skipping diarization.");

  // This chunk starts exactly at the limit, and its single sample would make the track 7200 *
  // 16000 + 1 = 115,200,001 samples long.
  CaptureFixture late_end;
  late_end.chunk("microphone", 1, after(0s), pcm16({1}));
  late_end.chunk("system_audio", 1, after(7200s), pcm16({1}));
  EXPECT_EQ(error_of(late_end),
            "Meeting speaker labeling input exceeds the 120 minute safety limit before processing "
            "system/000001.wav; skipping diarization.");

  CaptureFixture no_manifest;
  // A missing manifest is an error of its own, not an empty capture. Only the start of the message
  // is compared, since the path follows it.
  fs::remove(no_manifest.output.manifest_path);
  EXPECT_EQ(error_of(no_manifest).rfind("failed to read capture manifest ", 0), 0u);
}

TEST_F(DiarizationInput, AFailedWriteKeepsThePreviousInput) {
  capture.chunk("microphone", 1, after(0s), pcm16({8192}));
  ASSERT_TRUE(prepare());
  const std::string previous = platform::read_file(capture.output.diarization_input_path).value();
  // A second chunk makes the new track differ from the old one, so an overwrite would show in the
  // final comparison.
  capture.chunk("microphone", 2, after(1s), pcm16({8192}));
  // A directory under the temporary name keeps the output from being created there, which shows
  // that writing starts beside the real file and not in it.
  fs::create_directories(capture.directory / "speaker_diarization_input.wav.tmp");
  const Result<MeetingDiarizationInput> failed = prepare();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("failed to create diarization input WAV ", 0), 0u) << failed.error().message;
  EXPECT_EQ(platform::read_file(capture.output.diarization_input_path).value(), previous);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::diarization
