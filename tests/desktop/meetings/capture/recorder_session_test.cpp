// The recorder against a real private PipeWire session: speech on the
// microphone, a tone on the sink, pause, and the failures the real tools
// give (the daemon killed, the sink's recorder dropped, no sink at all).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "desktop/meetings/capture/audio.h"
#include "desktop/meetings/capture/chunk_writer.h"
#include "desktop/meetings/capture/interrupted_capture.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/recorder.h"
#include "chunk_files.h"
#include "platform/files.h"
#include "support/pipewire_session.h"
#include "support/small_disk.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Optional;
using SteadyClock = std::chrono::steady_clock;
using test_support::PipeWireSessionOptions;
using test_support::PipeWireTestSession;

// Compared whole, not by a part, so a change to the wording or the status text in the recorder
// fails these tests.
constexpr std::string_view microphone_exit =
    "PipeWire meeting microphone capture exited unexpectedly with status exit status: 1.";
constexpr std::string_view system_audio_exit =
    "PipeWire meeting system audio capture exited unexpectedly with status exit status: 1.";

// The peak of a mono half-scale tone played into the stereo test sink, as
// its monitor gives it back: PipeWire 0.3 down-mixes the monitor about 3 dB
// louder than 1.x does.
double half_scale_tone_peak() { return PipeWireTestSession::pipewire_before_1() ? 0.5 * std::sqrt(2.0) : 0.5; }
// The same peak in decibels below full scale: 0.5 gives about -6.02, and 0.5 times the square root
// of 2 (0.707) about -3.01.
double half_scale_tone_peak_dbfs() { return 20 * std::log10(half_scale_tone_peak()); }

// Polls the recorder every 20 ms until `done` holds for a snapshot or `limit`
// passes; the last snapshot either way.
template <class Predicate>
NativeSnapshot snapshot_when(Recorder& recording, Predicate done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = SteadyClock::now() + limit;
  NativeSnapshot now = recording.snapshot();
  // The predicate is asked first, so a state already reached returns without a sleep. Running out
  // of time is not reported: the caller has to check the returned snapshot itself.
  while (!done(now) && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    now = recording.snapshot();
  }
  return now;
}

double seconds_between(Timestamp from, Timestamp to) {
  // Whole seconds and fractions are subtracted apart and then added; the difference of the
  // fractions may be negative. From 10.9 to 12.1 that is 2 + (0.1 - 0.9) = 1.2.
  return std::chrono::duration<double>(to.seconds() - from.seconds()).count() +
         std::chrono::duration<double>(to.subsecond() - from.subsecond()).count();
}

class RecorderSession : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave their function with a bare return. A failure
  // therefore ends this helper but not the test that called it.
  void start_session(PipeWireSessionOptions options = {}) {
    Result<std::unique_ptr<PipeWireTestSession>> started = PipeWireTestSession::start(options);
    ASSERT_TRUE(started) << started.error().message;
    session_ = std::move(*started);
    // The session comes first, so that the recorders find its daemon when they start.
    ASSERT_TRUE(recording_.start(capture_id_, "meeting-1", capture_directory_));
  }
  void TearDown() override {
    (void)recording_.stop();
    // After the stop: a daemon that goes away under a running recorder is reported as a microphone
    // failure, which is what the killed-daemon test looks for.
    session_.reset();
  }

  // The "type" of every manifest line, in file order.
  std::vector<std::string> manifest_types() const {
    std::vector<std::string> types;
    // A line that does not parse goes back as an error and is expected to turn up in `bad`; its
    // type is left out of the list, so the check below is what tells a short manifest from a
    // damaged one.
    Result<std::vector<platform::BadLine>> bad = platform::read_lines(output_.manifest_path, [&](std::string_view line) {
      Result<CaptureManifestRecord> record = parse_capture_manifest_record(line);
      if (!record) return Status(std::move(record).error());
      types.push_back(record->type);
      return ok();
    });
    EXPECT_TRUE(bad && bad->empty()) << "the manifest has lines that are no record";
    return types;
  }
  std::map<std::string, std::vector<CaptureAudioChunk>> chunks_by_source() const {
    Result<CaptureManifestSnapshot> manifest = capture_manifest_snapshot(output_);
    EXPECT_TRUE(manifest) << manifest.error().message;
    // Stays empty when the manifest cannot be read. A source without chunks has no key, though
    // indexing the map for it adds an empty list; the size checks in the tests guard the front()
    // calls that follow.
    std::map<std::string, std::vector<CaptureAudioChunk>> by_source;
    if (manifest)
      for (const CaptureAudioChunk& chunk : manifest->chunks) by_source[chunk.source].push_back(chunk);
    return by_source;
  }
  // Every listed chunk is whole and the sequence numbers run from 1 without a gap.
  static void expect_whole_chunks_in_sequence(const std::vector<CaptureAudioChunk>& chunks) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].sequence, i + 1) << chunks[i].relative_path;
      EXPECT_TRUE(testing::check_whole_wav_chunk(chunks[i])) << testing::check_whole_wav_chunk(chunks[i]).error().message;
    }
  }
  static AudioChunkLevel level_of(const CaptureAudioChunk& chunk) {
    Result<AudioChunkLevel> level = wav_pcm16_audio_level(platform::read_file(chunk.chunk_path).value());
    EXPECT_TRUE(level) << level.error().message;
    return level ? *level : AudioChunkLevel{};
  }

  // Declared first and so destroyed last, after the session and the temporary directory;
  // TearDown() has to stop it while both still exist.
  Recorder recording_;
  std::unique_ptr<PipeWireTestSession> session_;
  platform::TempDir root_ = platform::TempDir::create("recorder-session-").value();
  std::string capture_id_ = "meeting-capture-5a0c3e7e-8a57-4f3c-9d3e-2f6f1b0f9a11";
  fs::path capture_directory_ = root_.path() / capture_id_;
  // Derived from the directory above at construction. A test that moves `capture_directory_` has
  // to assign this again too, before start_session(), or it would read another manifest than the
  // one being written.
  meetings::MeetingCaptureOutput output_ = capture_output_for_directory(capture_directory_);
};

TEST_F(RecorderSession, SpeechOnTheMicrophoneAndAToneOnTheSinkBecomeChunksOfBothSources) {
  start_session();
  // The recorders may join the audio graph only after start() has returned, so the first frames of
  // both are awaited before any sound is played; a sound played earlier could be missed.
  NativeSnapshot linked = snapshot_when(recording_, [](const NativeSnapshot& s) {
    return s.microphone_frame_count > 0 && s.system_audio_frame_count > 0;
  });
  ASSERT_GT(linked.system_audio_frame_count, 0u) << "no audio reached the recorders";
  EXPECT_TRUE(linked.running && linked.microphone_recording && linked.system_audio_recording);
  EXPECT_EQ(linked.error, std::nullopt);
  const auto linked_at = SteadyClock::now();

  ASSERT_TRUE(session_->play_speech("The customer wants a discount on the contract before Friday."));
  ASSERT_TRUE(session_->play_tone(440, 3000ms, 0.5));
  // Levels are momentary, so they are caught while the sounds play; waiting for the players first
  // would find silence.
  const NativeSnapshot sounding = snapshot_when(recording_, [](const NativeSnapshot& s) {
    return s.microphone_level > 0.05 && s.system_audio_level > 0.2;
  });
  EXPECT_GT(sounding.microphone_level, 0.05);
  EXPECT_GT(sounding.system_audio_level, 0.2);
  ASSERT_TRUE(session_->wait_for_players(20s));

  // Past the first ten-second cut of both sources.
  const NativeSnapshot recorded = snapshot_when(
      recording_, [](const NativeSnapshot& s) { return s.microphone_frame_count > 180000 && s.system_audio_frame_count > 180000; },
      20s);
  // The rate is measured from the snapshot that first showed frames, not from the start, which
  // keeps the start-up delay out. The counts must then grow by 16000 a second, give or take a
  // tenth. The wait ended above 180000 frames, 11.25 seconds, while a chunk holds 160000.
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - linked_at).count();
  EXPECT_NEAR((recorded.microphone_frame_count - linked.microphone_frame_count) / seconds, 16000, 1600);
  EXPECT_NEAR((recorded.system_audio_frame_count - linked.system_audio_frame_count) / seconds, 16000, 1600);
  // Peaks are the highest levels seen: the speech's and the half-scale tone's.
  EXPECT_GT(recorded.microphone_peak_level, 0.1);
  EXPECT_NEAR(recorded.system_audio_peak_level, half_scale_tone_peak(), 0.15);
  (void)recording_.stop();

  // Read only after the stop, which writes the last partial chunks and the closing line.
  std::vector<std::string> types = manifest_types();
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(types.front(), "capture_started");
  EXPECT_EQ(types.back(), "capture_stopped");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "audio_chunk") << "line " << i + 1;

  auto chunks = chunks_by_source();
  ASSERT_GE(chunks["microphone"].size(), 2u);
  ASSERT_GE(chunks["system_audio"].size(), 2u);
  for (const auto& [source, listed] : chunks) {
    expect_whole_chunks_in_sequence(listed);
    EXPECT_EQ(listed.front().byte_count, chunk_bytes) << source;
  }
  EXPECT_EQ(chunks["microphone"].front().relative_path, "mic/000001.wav");
  EXPECT_EQ(chunks["system_audio"].front().relative_path, "system/000001.wav");
  // The first chunks hold the sounds: speech, and the tone at half scale (-6 dBFS).
  EXPECT_GT(level_of(chunks["microphone"].front()).peak_dbfs, -20);
  // The expected values of the two PipeWire generations lie about 3 dB apart, so a tolerance of
  // 1.5 still tells them from each other.
  EXPECT_NEAR(level_of(chunks["system_audio"].front()).peak_dbfs, half_scale_tone_peak_dbfs(), 1.5);

  const NativeSnapshot after = recording_.snapshot();
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.error, std::nullopt);
}

TEST_F(RecorderSession, ADiskThatFillsEndsTheRecordingWithTheCauseAndKeepsWhatWasWritten) {
  TARVIK_ON_A_SMALL_DISK();
  const fs::path disk = test_support::mount_small_disk(8u << 20);
  capture_directory_ = disk / capture_id_;
  output_ = capture_output_for_directory(capture_directory_);
  start_session();
  ASSERT_TRUE(session_->play_tone(440, 15000ms, 0.5));
  const fs::path partial = partial_chunk_path(capture_directory_, "microphone", 1);
  // Filled in by the predicate below, which ignores the snapshot and uses the polling loop to
  // watch the file.
  std::uintmax_t kept = 0;
  (void)snapshot_when(recording_, [&](const NativeSnapshot&) {
    std::error_code ignored;
    // file_size() gives the largest value of its type on an error, for instance before the file
    // exists, and that alone would pass the 64000 test; the error code has to be looked at as
    // well. 64000 bytes are two seconds of 16-bit mono at 16000 Hz.
    kept = fs::file_size(partial, ignored);
    return kept >= 64000 && !ignored;
  }, 10s);
  ASSERT_GE(kept, 64000u) << "no samples reached the disk";

  test_support::fill_disk(disk);
  // The first chunk cannot be written: the recording ends with that cause.
  const NativeSnapshot failed = snapshot_when(recording_, [](const NativeSnapshot& s) { return !s.running; }, 20s);
  EXPECT_FALSE(failed.running);
  ASSERT_TRUE(failed.error);
  EXPECT_NE(failed.error->find("No space left on device"), std::string::npos) << *failed.error;
  (void)recording_.stop();

  // Space has to be free again before the interrupted capture is closed, because closing it turns
  // the partial file into a listed WAV chunk and adds the stop line.
  fs::remove(disk / "filler");
  auto closed = close_interrupted_capture(output_);
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_TRUE(*closed);
  auto chunks = chunks_by_source();
  ASSERT_EQ(chunks["microphone"].size(), 1u);
  // Two bytes make a frame, so `kept` bytes seen before the disk filled mean at least half as many
  // frames now: 64000 bytes, 32000 frames.
  EXPECT_GE(chunks["microphone"].front().frame_count, kept / 2);
  EXPECT_TRUE(testing::check_whole_wav_chunk(chunks["microphone"].front()));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(manifest_types().back(), "capture_stopped");
}

TEST_F(RecorderSession, APauseStopsTheCountsAndZeroesTheLevelsAndLeavesNoSequenceGap) {
  start_session();
  // Long enough to sound before, during and after the pause, so that zero levels and standing
  // counts come from the pause and not from silence.
  ASSERT_TRUE(session_->play_tone(440, 20000ms, 0.5));
  // Both chunks under way before the pause.
  const NativeSnapshot sounding = snapshot_when(
      recording_, [](const NativeSnapshot& s) { return s.system_audio_level > 0.2 && s.microphone_frame_count > 0; });
  ASSERT_GT(sounding.system_audio_level, 0.2) << "the tone did not reach the recorder";
  ASSERT_GT(sounding.microphone_frame_count, 0u) << "the microphone gave no audio";

  recording_.pause();
  const auto paused_at = SteadyClock::now();
  std::this_thread::sleep_for(300ms);  // a read already metered when the pause came
  const NativeSnapshot paused = recording_.snapshot();
  EXPECT_EQ(paused.microphone_level, 0);
  EXPECT_EQ(paused.system_audio_level, 0);
  EXPECT_FALSE(paused.microphone_recording);
  EXPECT_FALSE(paused.system_audio_recording);
  EXPECT_TRUE(paused.running);
  // The pause zeroes the levels but must leave the highest level seen so far.
  EXPECT_NEAR(paused.system_audio_peak_level, half_scale_tone_peak(), 0.15);
  // A second of the recorders' audio while paused: nothing is counted.
  const NativeSnapshot still = snapshot_when(
      recording_, [&](const NativeSnapshot& s) { return s.microphone_frame_count != paused.microphone_frame_count; }, 1000ms);
  // The wait above looks for the change that must not come, so in the good case it runs its full
  // second; a microphone frame counted meanwhile would end it early and fail here.
  EXPECT_EQ(still.microphone_frame_count, paused.microphone_frame_count);
  EXPECT_EQ(still.system_audio_frame_count, paused.system_audio_frame_count);
  EXPECT_EQ(still.system_audio_level, 0);
  // About 1.3 seconds, the 300 ms sleep and the 1000 ms wait; taken before resume(), so it does
  // not exceed the real pause.
  const double paused_seconds = std::chrono::duration<double>(SteadyClock::now() - paused_at).count();

  recording_.resume();
  const NativeSnapshot resumed = snapshot_when(recording_, [&](const NativeSnapshot& s) {
    return s.system_audio_frame_count > paused.system_audio_frame_count + 16000 && s.system_audio_level > 0.2;
  });
  EXPECT_GT(resumed.system_audio_frame_count, paused.system_audio_frame_count + 16000);
  EXPECT_TRUE(resumed.microphone_recording && resumed.system_audio_recording);
  // On past a ten-second cut after the pause.
  const NativeSnapshot recorded =
      snapshot_when(recording_, [](const NativeSnapshot& s) { return s.system_audio_frame_count > 176000; }, 20s);
  ASSERT_GT(recorded.system_audio_frame_count, 176000u);
  (void)recording_.stop();

  auto chunks = chunks_by_source();
  for (const auto& [source, listed] : chunks) {
    ASSERT_GE(listed.size(), 2u) << source;
    expect_whole_chunks_in_sequence(listed);
    // The paused second is in no chunk: the first chunk's span is longer than
    // its ten seconds of audio by about the pause.
    const double span = seconds_between(parse_rfc3339(listed.front().started_at).value(),
                                        parse_rfc3339(listed.front().ended_at).value());
    // The factor leaves slack at the edges of the pause. With 1.3 seconds paused the span has to
    // exceed 10 + 1.04 = 11.04 seconds, which ten seconds of audio without a pause would not
    // reach.
    EXPECT_GT(span, 10 + paused_seconds * 0.8) << source;
  }
}

TEST_F(RecorderSession, AKilledDaemonEndsTheRecordingWithTheMicrophoneExit) {
  start_session();
  ASSERT_GT(snapshot_when(recording_, [](const NativeSnapshot& s) { return s.microphone_frame_count > 0; }).microphone_frame_count,
            0u);

  ASSERT_TRUE(session_->kill_daemon());
  const NativeSnapshot ended = snapshot_when(recording_, [](const NativeSnapshot& s) { return s.error.has_value(); });
  EXPECT_THAT(ended.error, Optional(std::string(microphone_exit)));
  // Both recorders lose the daemon, but the microphone's exit is the one that ends the recording
  // and is given as its error.
  EXPECT_THAT(ended.microphone_error, Optional(std::string(microphone_exit)));
  EXPECT_FALSE(ended.running);
  EXPECT_FALSE(ended.microphone_recording);
  // The recording is gone; later snapshots keep telling why.
  const NativeSnapshot later = recording_.snapshot();
  EXPECT_THAT(later.error, Optional(std::string(microphone_exit)));
  EXPECT_FALSE(later.running);
  // Counts belong to a live recording, so they are back at zero while the error stays.
  EXPECT_EQ(later.microphone_frame_count, 0u);

  // Nothing has called stop() yet: the recorder has to notice the exit and finish the manifest by
  // itself.
  std::vector<std::string> types = manifest_types();
  EXPECT_EQ(types.front(), "capture_started");
  EXPECT_EQ(types.back(), "capture_stopped");
  EXPECT_EQ(std::count(types.begin(), types.end(), "capture_stopped"), 1);
  for (const auto& [source, listed] : chunks_by_source()) expect_whole_chunks_in_sequence(listed);
}

TEST_F(RecorderSession, ADroppedSinkRecorderEndsOnlyTheSystemAudio) {
  if (PipeWireTestSession::pipewire_before_1())
    GTEST_SKIP() << "needs PipeWire 1.x: the recorder of PipeWire " << PipeWireTestSession::pipewire_version()
                 << " keeps running when the server destroys its stream";
  start_session();
  ASSERT_GT(snapshot_when(recording_, [](const NativeSnapshot& s) {
              return s.microphone_frame_count > 0 && s.system_audio_frame_count > 0;
            }).system_audio_frame_count,
            0u);

  // The sink alone going away leaves its recorder waiting for another: it
  // reads nothing and reports nothing.
  ASSERT_TRUE(session_->destroy_sink());
  std::this_thread::sleep_for(300ms);  // what was in flight
  const NativeSnapshot waiting = recording_.snapshot();
  const NativeSnapshot a_second_on = snapshot_when(
      recording_, [&](const NativeSnapshot& s) { return s.system_audio_frame_count != waiting.system_audio_frame_count; }, 1000ms);
  // The wait above hopes for no change and so lasts its full second; the microphone's growing
  // count shows that the recorder as a whole was still running meanwhile.
  EXPECT_EQ(a_second_on.system_audio_frame_count, waiting.system_audio_frame_count);
  EXPECT_GT(a_second_on.microphone_frame_count, waiting.microphone_frame_count);
  EXPECT_TRUE(a_second_on.system_audio_available);
  EXPECT_EQ(a_second_on.system_audio_error, std::nullopt);

  // Its stream dropped, the recorder exits: system audio fails, the microphone records on.
  ASSERT_TRUE(session_->destroy_sink_recorders());
  const NativeSnapshot failed =
      snapshot_when(recording_, [](const NativeSnapshot& s) { return s.system_audio_error.has_value(); });
  EXPECT_THAT(failed.system_audio_error, Optional(std::string(system_audio_exit)));
  EXPECT_FALSE(failed.system_audio_available);
  EXPECT_FALSE(failed.system_audio_recording);
  // A failed source reports no frames even though it had counted some before.
  EXPECT_EQ(failed.system_audio_frame_count, 0u);
  EXPECT_TRUE(failed.running);
  EXPECT_TRUE(failed.microphone_recording);
  EXPECT_EQ(failed.error, std::nullopt);
  const NativeSnapshot on = snapshot_when(
      recording_, [&](const NativeSnapshot& s) { return s.microphone_frame_count > failed.microphone_frame_count + 8000; });
  EXPECT_GT(on.microphone_frame_count, failed.microphone_frame_count + 8000);
  EXPECT_THAT(on.system_audio_error, Optional(std::string(system_audio_exit)));
  (void)recording_.stop();

  std::vector<std::string> types = manifest_types();
  EXPECT_EQ(types.front(), "capture_started");
  EXPECT_EQ(types.back(), "capture_stopped");
  EXPECT_EQ(std::count(types.begin(), types.end(), "source_error"), 1);
}

TEST_F(RecorderSession, WithoutASinkTheSystemAudioRecorderExitsAtOnceAndTheMicrophoneRecordsAlone) {
  start_session({.with_sink = false});
  const NativeSnapshot first = snapshot_when(recording_, [](const NativeSnapshot& s) { return s.system_audio_error.has_value(); });
  EXPECT_THAT(first.system_audio_error, Optional(std::string(system_audio_exit)));
  EXPECT_FALSE(first.system_audio_available);
  EXPECT_TRUE(first.running);
  EXPECT_EQ(first.error, std::nullopt);
  const NativeSnapshot recording = snapshot_when(recording_, [](const NativeSnapshot& s) { return s.microphone_frame_count > 16000; });
  EXPECT_GT(recording.microphone_frame_count, 16000u);
  EXPECT_TRUE(recording.microphone_recording);
  (void)recording_.stop();

  // The order follows from when the lines are written: the failure at once, the microphone's chunk
  // only when the stop cuts it, as a recording of little more than a second does not reach the
  // ten-second cut.
  EXPECT_THAT(manifest_types(), ElementsAre("capture_started", "source_error", "audio_chunk", "capture_stopped"));
  auto chunks = chunks_by_source();
  // count() rather than indexing, which would insert the key it asks about.
  EXPECT_EQ(chunks.count("system_audio"), 0u);
  ASSERT_EQ(chunks["microphone"].size(), 1u);
  expect_whole_chunks_in_sequence(chunks["microphone"]);
  EXPECT_FALSE(fs::exists(capture_directory_ / "system/000001.wav"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
