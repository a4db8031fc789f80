/*
 * Runs the recorder against shell scripts that stand in for `pw-record`, so that exits, ignored
 * signals and missing programs can be staged, and checks what it reports while running against
 * what it leaves on disk. A test installs one script for the microphone and one for system audio,
 * starts the recording, polls its snapshots until a state shows, stops it and reads the manifest
 * back. The scripts must be in place before the start, and the final chunks and closing line are
 * there only once the recording has stopped or ended by itself. Parameterised suites reuse the
 * same fixture.
 */
#include "support/eventually.h"
#include "desktop/meetings/capture/recorder.h"
#include "desktop/meetings/capture/recorder_output.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "capture_test_support.h"
#include "standin_recorder.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/scoped_env.h"

// These tests play the recorder with the `pw-record` stand-in of
// standin_recorder.h, which acts differently for the microphone and for
// system audio.

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using namespace testing;

// The level a snapshot gives for samples of this amplitude: a share of full scale rounded to six
// places, so the tests can compare for equality. 16384 / 32767 = 0.50001526 becomes 0.500015.
double meter_of(std::int16_t amplitude) { return std::round(amplitude / 32767.0 * 1e6) / 1e6; }

// What a snapshot without a recording and without an error holds.
NativeSnapshot inactive_expected() {
  // Sets the fields one by one, so a changed default in NativeSnapshot does not slip through the
  // whole-value comparisons. While idle the microphone counts as available and system audio does
  // not, and both give 16000 Hz and one channel.
  NativeSnapshot snapshot;
  snapshot.microphone_error = std::nullopt;
  snapshot.system_audio_error = std::nullopt;
  snapshot.error = std::nullopt;
  snapshot.microphone_level = snapshot.microphone_peak_level = 0.0;
  snapshot.system_audio_level = snapshot.system_audio_peak_level = 0.0;
  snapshot.microphone_frame_count = snapshot.system_audio_frame_count = 0;
  snapshot.microphone_sample_rate = snapshot.system_audio_sample_rate = 16000;
  snapshot.microphone_channel_count = snapshot.system_audio_channel_count = 1;
  snapshot.running = false;
  snapshot.microphone_available = true;
  snapshot.microphone_recording = false;
  snapshot.system_audio_available = false;
  snapshot.system_audio_recording = false;
  return snapshot;
}

using test_support::eventually;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline() gives no extra empty line for a final newline, so a well-formed manifest yields just
  // its records and an empty text none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ManifestLine {
  std::string type;
  json::Value value;
  std::string text(std::string_view key) const {
    // A missing key reads as empty text and so fails a comparison instead of ending the run.
    const json::Value* found = value.find(key);
    return found == nullptr ? "" : found->as_string();
  }
  // Unlike text(), this needs the key to be there; use it only for keys the record is known to
  // hold.
  std::uint64_t number(std::string_view key) const { return value.find(key)->as_unsigned(); }
};

std::vector<ManifestLine> read_manifest(const fs::path& path) {
  std::vector<ManifestLine> records;
  Result<std::string> text = platform::read_file(path);
  // No manifest reads as no lines, so a caller has to check the size before it uses front() or
  // back().
  if (!text) return records;
  for (const std::string& line : lines_of(*text)) {
    json::Value value = json::parse(line).value();
    // Braces evaluate left to right, so the type is copied out before `value` is moved from. With
    // parentheses the order would be open.
    records.push_back({value.find("type")->as_string(), std::move(value)});
  }
  return records;
}

std::vector<ManifestLine> chunks_of(const std::vector<ManifestLine>& manifest, std::string_view source) {
  std::vector<ManifestLine> chunks;
  for (const ManifestLine& line : manifest)
    if (line.type == "audio_chunk" && line.text("source") == source) chunks.push_back(line);
  return chunks;
}

std::size_t count_of(const std::vector<ManifestLine>& manifest, std::string_view type) {
  return static_cast<std::size_t>(
      std::count_if(manifest.begin(), manifest.end(), [&](const ManifestLine& line) { return line.type == type; }));
}

// Whether another holder could take the capture's recording lock now.
bool recording_lock_is_free(const fs::path& manifest) {
  // Three outcomes: an error, no lock because someone holds it, or the lock. Only the last counts
  // as free, so an error also reads as not free.
  Result<std::optional<platform::FileLock>> lock = platform::FileLock::try_lock(manifest, platform::LockKind::exclusive);
  return lock && lock->has_value();
}

class RecorderTest : public ::testing::Test {
 protected:
  // Also ends the recorders of a test that left early on a failed ASSERT; after a test's own
  // stop() this one finds no recording and does nothing.
  void TearDown() override { (void)recording_.stop(); }

  void install_recorder(std::string_view microphone, std::string_view system_audio) const {
    recorder_.install(microphone, system_audio);
  }

  void start() { ASSERT_TRUE(recording_.start("meeting-capture-1", "m-1", capture_.directory)) << "start failed"; }

  // Waits until both recorders deliver audio. A stop before setsid made the
  // group would find no group to interrupt and end in the kill.
  void wait_for_audio() {
    ASSERT_TRUE(eventually([this] {
      const NativeSnapshot now = recording_.snapshot();
      return now.microphone_frame_count > 0 && now.system_audio_frame_count > 0;
    }));
  }

  // Waits until both sources have received more than a chunk.
  void wait_for_chunks() {
    ASSERT_TRUE(eventually([this] {
      const NativeSnapshot now = recording_.snapshot();
      // A chunk holds 160000 frames (320000 bytes of two-byte samples), so past 200000 each source
      // has filled one and gone at least 40000 frames beyond.
      return now.microphone_frame_count > 200000 && now.system_audio_frame_count > 200000;
    }));
  }

  std::vector<ManifestLine> manifest() const { return read_manifest(capture_.output.manifest_path); }

  testing::CaptureDir capture_;
  testing::StandInRecorder recorder_;
  Recorder recording_;
  const fs::path& bin_ = recorder_.directory();
};

TEST(RecorderArgumentsTest, AreTheRecordersExactCommandLines) {
  // The microphone names no target; system audio asks for a sink's stream and names the default
  // sink. The lists are compared whole, since the order counts too: `-` comes last as the output.
  EXPECT_EQ(recorder_arguments(microphone_capture_source),
            (std::vector<std::string>{"pw-record", "--raw", "--rate", "16000", "--channels", "1", "--format", "s16",
                                      "-"}));
  EXPECT_EQ(recorder_arguments(system_audio_capture_source),
            (std::vector<std::string>{"pw-record", "--raw", "--rate", "16000", "--channels", "1", "--format", "s16",
                                      "-P", "stream.capture.sink=true", "--target", "@DEFAULT_AUDIO_SINK@", "-"}));
  // For a recorder without the option, whose "-" is raw samples already.
  EXPECT_EQ(recorder_arguments(system_audio_capture_source, false),
            (std::vector<std::string>{"pw-record", "--rate", "16000", "--channels", "1", "--format", "s16", "-P",
                                      "stream.capture.sink=true", "--target", "@DEFAULT_AUDIO_SINK@", "-"}));
}

TEST(RecorderOutputTest, OnlyALineOfTextIsTheRecordersMessage) {
  // The first read decides whether the output is samples or a printed error, so both conditions
  // get a case: text without a line end fails, and so does one sample of the wave followed by a
  // newline, where the line end is right but the bytes are not text.
  const std::string square = square_wave(microphone_amplitude);
  const struct {
    std::string first_read;
    bool message;
  } cases[] = {
      {"stream node 30 error: no node available\n", true},
      {"line one\r\n\tline two\n", true},
      {"stream node 30 error: no node available", false},  // no line end
      {std::string(4096, '\0'), false},                     // silence
      {square, false},
      {square.substr(0, 2) + "\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_recorder_message(c.first_read), c.message) << ::testing::PrintToString(c.first_read);
}

TEST_F(RecorderTest, RecordsBothSourcesIntoChunksUntilStopped) {
  install_recorder(streams, streams_from_a_child);
  start();
  wait_for_chunks();

  const NativeSnapshot live = recording_.snapshot();
  EXPECT_EQ(live.error, std::nullopt);
  EXPECT_EQ(live.microphone_error, std::nullopt);
  EXPECT_EQ(live.system_audio_error, std::nullopt);
  EXPECT_TRUE(live.running);
  EXPECT_TRUE(live.microphone_available);
  EXPECT_TRUE(live.microphone_recording);
  EXPECT_TRUE(live.system_audio_available);
  EXPECT_TRUE(live.system_audio_recording);
  // The samples are a square wave of one amplitude, so the momentary level and the peak are the
  // same known number.
  EXPECT_DOUBLE_EQ(live.microphone_level, meter_of(microphone_amplitude));
  EXPECT_DOUBLE_EQ(live.microphone_peak_level, meter_of(microphone_amplitude));
  EXPECT_DOUBLE_EQ(live.system_audio_level, meter_of(system_audio_amplitude));
  EXPECT_DOUBLE_EQ(live.system_audio_peak_level, meter_of(system_audio_amplitude));
  EXPECT_EQ(live.microphone_sample_rate, 16000u);
  EXPECT_EQ(live.microphone_channel_count, 1u);
  EXPECT_EQ(live.system_audio_sample_rate, 16000u);
  EXPECT_EQ(live.system_audio_channel_count, 1u);
  EXPECT_FALSE(recording_lock_is_free(capture_.output.manifest_path));

  // Each recorder runs through setsid in a session of its own, as our child.
  for (std::string_view source : {"mic", "system"}) {
    const std::string ids = platform::read_file(bin_ / fmt::format("ids-{}", source)).value();
    std::istringstream in(ids);
    pid_t pid = 0, parent = 0, group = 0, session = 0;
    in >> pid >> parent >> group >> session;
    // Our pid as the parent shows that setsid replaced itself with the recorder instead of
    // forking. Group and session equal to the recorder's pid make it the leader of both, so a
    // signal to the group reaches the recorder and its children and not this process.
    EXPECT_EQ(parent, ::getpid()) << source;
    EXPECT_EQ(group, pid) << source;
    EXPECT_EQ(session, pid) << source;
  }
  const auto arguments_after_setsid = [](const PipeWireCaptureSource& source) {
    std::vector<std::string> arguments = recorder_arguments(source);
    // A script's arguments do not include its own name, so the expected list drops the first
    // entry.
    arguments.erase(arguments.begin());
    return arguments;
  };
  EXPECT_EQ(lines_of(platform::read_file(bin_ / "argv-mic").value()),
            arguments_after_setsid(microphone_capture_source));
  EXPECT_EQ(lines_of(platform::read_file(bin_ / "argv-system").value()),
            arguments_after_setsid(system_audio_capture_source));

  const auto stop_began = std::chrono::steady_clock::now();
  (void)recording_.stop();
  // A recorder that does not react is killed after 2 seconds, so ending within 1.5 shows that the
  // interrupt was enough.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 1500ms) << "the recorders did not end on SIGINT";
  EXPECT_TRUE(recording_lock_is_free(capture_.output.manifest_path));

  const std::vector<ManifestLine> lines = manifest();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().type, "capture_started");
  EXPECT_EQ(lines.front().text("capture_id"), "meeting-capture-1");
  EXPECT_EQ(lines.front().text("meeting_id"), "m-1");
  EXPECT_EQ(lines.front().text("provider"), "pipewire_meeting_capture");
  EXPECT_EQ(lines.back().type, "capture_stopped");
  EXPECT_EQ(lines.back().text("capture_id"), "meeting-capture-1");
  EXPECT_EQ(lines.back().text("meeting_id"), "m-1");
  EXPECT_EQ(count_of(lines, "capture_stopped"), 1u);
  EXPECT_EQ(count_of(lines, "source_error"), 0u);
  // The counts come from the snapshot before the stop. Audio received in between adds to the
  // chunks, which is why the sum is compared with at least, not with equal.
  for (const auto& [source, frames] : {std::pair{"microphone", live.microphone_frame_count},
                                       std::pair{"system_audio", live.system_audio_frame_count}}) {
    const std::vector<ManifestLine> chunks = chunks_of(lines, source);
    ASSERT_GE(chunks.size(), 2u) << source;
    std::uint64_t recorded = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].number("sequence"), i + 1) << source;
      const std::uint64_t bytes = chunks[i].number("byte_count");
      if (i + 1 < chunks.size()) {
        // Chunks before the last are cut by length: 160000 frames of two bytes, ten seconds at
        // 16000 Hz. On disk each has 44 bytes of WAV header more, 320044 in all.
        EXPECT_EQ(bytes, 320000u) << source;
      }
      EXPECT_EQ(fs::file_size(chunks[i].text("path")), bytes + 44) << source;
      recorded += chunks[i].number("frame_count");
    }
    EXPECT_LT(chunks.back().number("byte_count"), 320000u) << source << ": the last, partial chunk";
    EXPECT_GE(recorded, frames) << source << ": everything received is in a chunk";
  }

  const NativeSnapshot after = recording_.snapshot();
  // A stopped recorder keeps nothing of the last run, neither peaks nor counts nor errors.
  EXPECT_EQ(after, inactive_expected());
}

TEST_F(RecorderTest, PauseStopsCountingAndZeroesLevelsWithoutASequenceGap) {
  install_recorder(streams, streams);
  start();
  ASSERT_TRUE(eventually([this] { return recording_.snapshot().microphone_frame_count > 100000; }));

  recording_.pause();
  // Read with no wait after pause(): the levels and flags must already have changed, and only the
  // frame counts are given time to settle.
  const NativeSnapshot paused = recording_.snapshot();
  EXPECT_TRUE(paused.running);
  EXPECT_EQ(paused.microphone_level, 0.0);
  EXPECT_EQ(paused.system_audio_level, 0.0);
  EXPECT_FALSE(paused.microphone_recording);
  EXPECT_FALSE(paused.system_audio_recording);
  EXPECT_DOUBLE_EQ(paused.microphone_peak_level, meter_of(microphone_amplitude));
  EXPECT_DOUBLE_EQ(paused.system_audio_peak_level, meter_of(system_audio_amplitude));
  std::this_thread::sleep_for(200ms);  // a read begun before the pause may still count
  const NativeSnapshot early = recording_.snapshot();
  std::this_thread::sleep_for(500ms);
  const NativeSnapshot late = recording_.snapshot();
  EXPECT_EQ(late.microphone_frame_count, early.microphone_frame_count);
  EXPECT_EQ(late.system_audio_frame_count, early.system_audio_frame_count);
  EXPECT_EQ(late.microphone_level, 0.0);

  recording_.resume();
  ASSERT_TRUE(eventually([&] {
    const NativeSnapshot now = recording_.snapshot();
    // More than a whole chunk after the pause, so a cut falls behind it and a number skipped by
    // the pause would show below.
    return now.microphone_frame_count > late.microphone_frame_count + 200000 &&
           now.system_audio_frame_count > late.system_audio_frame_count + 200000;
  }));
  EXPECT_TRUE(recording_.snapshot().microphone_recording);
  (void)recording_.stop();

  const std::vector<ManifestLine> lines = manifest();
  for (std::string_view source : {"microphone", "system_audio"}) {
    const std::vector<ManifestLine> chunks = chunks_of(lines, source);
    ASSERT_GE(chunks.size(), 2u) << source;
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].number("sequence"), i + 1) << source;
  }
}

// How a microphone recorder that ends on its own is reported, and what clears
// the report.
struct MicrophoneExitCase {
  const char* name;
  const char* body;
  // The whole message. An exit with 0 carries no status, `exit 3` gives "exit status: 3" and `kill
  // -9` gives "signal: 9 (SIGKILL)".
  const char* error;
  bool cleared_by_start;  // else by the stop
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const MicrophoneExitCase& c, std::ostream* out) { *out << c.name; }

class MicrophoneExitTest : public RecorderTest, public ::testing::WithParamInterface<MicrophoneExitCase> {};

TEST_P(MicrophoneExitTest, EndsTheRecordingAndIsReportedUntilTheNextStartOrStop) {
  install_recorder(GetParam().body, streams);
  start();
  NativeSnapshot ended;
  ASSERT_TRUE(eventually([&] {
    // Kept outside the lambda so that the checks run on the very snapshot that first carried the
    // error, not on a later one with its counts reset.
    ended = recording_.snapshot();
    return ended.error.has_value();
  }));
  EXPECT_EQ(ended.error, GetParam().error);
  EXPECT_EQ(ended.microphone_error, GetParam().error);
  EXPECT_FALSE(ended.running);
  EXPECT_FALSE(ended.microphone_recording);

  // The registry is empty: the recording was finished, its lock released.
  const std::vector<ManifestLine> lines = manifest();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().type, "capture_stopped");
  EXPECT_EQ(count_of(lines, "capture_stopped"), 1u);
  // An exact sum, as the script writes 25 pieces and then ends: output still in the pipe when the
  // recorder exits has to be read before the recording is closed.
  std::uint64_t microphone_bytes = 0;
  for (const ManifestLine& chunk : chunks_of(lines, "microphone")) microphone_bytes += chunk.number("byte_count");
  EXPECT_EQ(microphone_bytes, 25 * piece_bytes) << "every byte the recorder wrote is in a chunk";
  EXPECT_TRUE(recording_lock_is_free(capture_.output.manifest_path));

  // Asked twice because reading the error must not use it up.
  for (int i = 0; i < 2; ++i) {
    const NativeSnapshot later = recording_.snapshot();
    EXPECT_EQ(later.error, GetParam().error);
    EXPECT_EQ(later.microphone_error, GetParam().error);
    EXPECT_FALSE(later.running);
    EXPECT_FALSE(later.system_audio_available);
    EXPECT_EQ(later.microphone_frame_count, 0u);
  }

  if (GetParam().cleared_by_start) {
    install_recorder(streams, streams);
    // Another id and directory, so the new recording does not add to the manifest checked above.
    ASSERT_TRUE(recording_.start("meeting-capture-2", "m-1", capture_.temp.path() / "meeting-capture-2"));
    wait_for_audio();
    const NativeSnapshot restarted = recording_.snapshot();
    EXPECT_EQ(restarted.error, std::nullopt);
    EXPECT_TRUE(restarted.running);
  } else {
    (void)recording_.stop();
    EXPECT_EQ(recording_.snapshot(), inactive_expected());
  }
}

// 25 pieces: one full chunk and a partial one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneExitTest,
    ::testing::Values(
        MicrophoneExitCase{"success", "for i in $(seq 25); do cat \"$data\"; done; exit 0",
                           "PipeWire meeting microphone capture exited unexpectedly.", false},
        MicrophoneExitCase{"failure", "for i in $(seq 25); do cat \"$data\"; done; exit 3",
                           "PipeWire meeting microphone capture exited unexpectedly with status exit status: 3.", true},
        MicrophoneExitCase{"killed", "for i in $(seq 25); do cat \"$data\"; done; kill -9 $$",
                           "PipeWire meeting microphone capture exited unexpectedly with status signal: 9 (SIGKILL).",
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, ARecorderThatIgnoresSigintIsKilledAndItsLastChunkKept) {
  install_recorder(ignores_interrupt, streams);
  start();
  wait_for_chunks();
  const std::uint64_t received = recording_.snapshot().microphone_frame_count;

  const auto stop_began = std::chrono::steady_clock::now();
  (void)recording_.stop();
  const auto stopping = std::chrono::steady_clock::now() - stop_began;
  EXPECT_GE(stopping, 2000ms) << "40 checks 50 ms apart before the kill";
  EXPECT_LT(stopping, 4000ms);

  const std::vector<ManifestLine> lines = manifest();
  EXPECT_EQ(lines.back().type, "capture_stopped");
  const std::vector<ManifestLine> chunks = chunks_of(lines, "microphone");
  ASSERT_GE(chunks.size(), 2u);
  // What had been counted before the stop has to be in the chunks although the recorder was
  // killed, the last of them partial.
  std::uint64_t recorded = 0;
  for (const ManifestLine& chunk : chunks) recorded += chunk.number("frame_count");
  EXPECT_LT(chunks.back().number("byte_count"), 320000u);
  EXPECT_GE(recorded, received);
  EXPECT_TRUE(fs::exists(chunks.back().text("path")));
}

// A recorder of PipeWire 0.3 has no "--raw" and writes raw samples to "-"
// as they are; when it finds no node to record it prints its stream error
// there and exits 1. Neither case may put anything but samples in a chunk.
TEST_F(RecorderTest, ARecorderWithoutTheRawOptionRecordsRawSamplesAndItsMessageIsNoAudio) {
  const std::vector<std::string> expected_system_argv = [] {
    std::vector<std::string> arguments = recorder_arguments(system_audio_capture_source, false);
    arguments.erase(arguments.begin());
    return arguments;
  }();
  const struct {
    std::string_view name;
    std::string_view system_audio;
    bool records;
  } cases[] = {
      {"writes samples", streams, true},
      {"prints no node available and fails", prints_no_node_and_fails, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so the chunks of the first cannot be counted in the second. The recorder
    // is shared, so each case has to stop it before the next start.
    const CaptureDir capture;
    recorder_.install(streams, c.system_audio, help_without_raw);
    ASSERT_TRUE(recording_.start("meeting-capture-1", "m-1", capture.directory));
    if (c.records) {
      ASSERT_TRUE(eventually([this] { return recording_.snapshot().system_audio_frame_count > 200000; }));
    } else {
      ASSERT_TRUE(eventually([this] { return !recording_.snapshot().system_audio_available; }));
      EXPECT_EQ(recording_.snapshot().system_audio_error,
                "PipeWire meeting system audio capture exited unexpectedly with status exit status: 1.");
      // System audio may fail before the microphone's recorder has begun; stopping it then would
      // run into the wait for the kill.
      ASSERT_TRUE(eventually([this] { return recording_.snapshot().microphone_frame_count > 0; }));
    }
    (void)recording_.stop();

    EXPECT_EQ(lines_of(platform::read_file(bin_ / "argv-system").value()), expected_system_argv);
    const std::vector<ManifestLine> chunks = chunks_of(read_manifest(capture.output.manifest_path), "system_audio");
    if (!c.records) {
      EXPECT_TRUE(chunks.empty());
      // The directory is there but empty: the printed error must not even leave a partial chunk.
      EXPECT_TRUE(fs::is_empty(capture.directory / "system")) << "no file of the message";
      continue;
    }
    ASSERT_GE(chunks.size(), 2u);
    const std::string first = platform::read_file(chunks.front().text("path")).value();
    ASSERT_EQ(first.size(), 44u + 320000u);
    const std::string square = square_wave(system_audio_amplitude);
    // The samples begin after the 44-byte header. Comparing the very first ones shows that nothing
    // the recorder printed went in ahead of them.
    EXPECT_EQ(first.substr(44, square.size()), square) << "the samples as the recorder wrote them";
  }
}

// A stop asks both recorders at once: the system audio's is interrupted while
// the microphone's, which shrugs SIGINT off, still runs (it sees the mark
// before its kill).
TEST_F(RecorderTest, AStopInterruptsBothRecordersBeforeKillingEither) {
  // Two mark files carry the order of events out of the scripts. The interrupt makes the system
  // audio's script write the first; the microphone's loop ignores the interrupt, sees that mark
  // and writes the second. Had the microphone been killed before system audio was interrupted, the
  // second could not exist.
  const std::string interrupted = (bin_ / "system-interrupted").string();
  const std::string seen = (bin_ / "microphone-saw-it").string();
  install_recorder(fmt::format("trap '' INT; while cat \"$data\"; do [ -e '{}' ] && : > '{}'; sleep 0.05; done",
                               interrupted, seen),
                   fmt::format("trap ': > \"{}\"; exit 1' INT; while cat \"$data\"; do sleep 0.05; done", interrupted));
  start();
  // Each script sets its trap before its first output, so audio from both means that the traps are
  // in place.
  wait_for_audio();
  (void)recording_.stop();
  EXPECT_TRUE(fs::exists(interrupted));
  EXPECT_TRUE(fs::exists(seen)) << "the system audio's recorder was interrupted only after the microphone's kill";
  EXPECT_EQ(manifest().back().type, "capture_stopped");
}

TEST_F(RecorderTest, ASystemAudioRecorderThatFailsLeavesAMicrophoneOnlyRecording) {
  install_recorder(streams, fails_at_once);
  start();
  const std::string error = "PipeWire meeting system audio capture exited unexpectedly with status exit status: 1.";
  ASSERT_TRUE(eventually([this] { return !recording_.snapshot().system_audio_available; }));

  for (int i = 0; i < 2; ++i) {
    const NativeSnapshot now = recording_.snapshot();
    EXPECT_EQ(now.system_audio_error, error);
    EXPECT_EQ(now.error, std::nullopt);
    EXPECT_EQ(now.microphone_error, std::nullopt);
    EXPECT_TRUE(now.running);
    EXPECT_TRUE(now.microphone_recording);
    EXPECT_FALSE(now.system_audio_recording);
    // A failed source gives zeros here, unlike an idle recorder, which gives 16000 and 1.
    EXPECT_EQ(now.system_audio_sample_rate, 0u);
    EXPECT_EQ(now.system_audio_channel_count, 0u);
    EXPECT_EQ(now.system_audio_frame_count, 0u);
  }
  ASSERT_TRUE(eventually([this] { return recording_.snapshot().microphone_frame_count > 200000; }));
  (void)recording_.stop();

  const std::vector<ManifestLine> lines = manifest();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().type, "capture_started");
  EXPECT_EQ(lines.back().type, "capture_stopped");
  ASSERT_EQ(count_of(lines, "source_error"), 1u);
  const auto source_error = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.type == "source_error"; });
  EXPECT_EQ(source_error->text("source"), "system_audio");
  EXPECT_EQ(source_error->text("error"), error);
  EXPECT_EQ(source_error->text("capture_id"), "meeting-capture-1");
  EXPECT_TRUE(chunks_of(lines, "system_audio").empty());
  EXPECT_GE(chunks_of(lines, "microphone").size(), 2u);
}

TEST_F(RecorderTest, AWriterFailureIsTheRecordingsErrorAndOutlivesTheRecordersExit) {
  // Has to exist before the start, or the warning counted below could be logged unseen.
  testing::CapturedWarnings warnings;
  install_recorder(streams, streams);
  // The first chunk cannot be published: a directory holds its name.
  fs::create_directories(capture_.directory / "mic" / "000001.wav" / "taken");
  start();

  NativeSnapshot failed;
  ASSERT_TRUE(eventually([&] {
    failed = recording_.snapshot();
    return failed.error.has_value();
  }));
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.microphone_error, failed.error);
  EXPECT_EQ(failed.error->find("exited unexpectedly"), std::string::npos) << *failed.error;

  // The writer closed its pipe, so the recorder ends on SIGPIPE; its exit
  // does not replace the writer's reason.
  ASSERT_TRUE(eventually([this] { return !recording_.snapshot().running; }));
  EXPECT_EQ(recording_.snapshot().error, failed.error);
  EXPECT_EQ(warnings.log().count_of("PipeWire meeting capture writer failed"), 1u);
  EXPECT_EQ(manifest().back().type, "capture_stopped");
}

TEST_F(RecorderTest, ASecondStartIsRefusedAndWritesNothing) {
  install_recorder(streams, streams);
  start();
  wait_for_audio();
  const fs::path other = capture_.temp.path() / "meeting-capture-2";
  const Status second = recording_.start("meeting-capture-2", "m-2", other);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Meeting audio capture is already running.");
  // The refusal has to come before anything is written: the other directory gets no manifest and
  // the running one no second start line.
  EXPECT_FALSE(fs::exists(other / "manifest.jsonl"));
  EXPECT_EQ(count_of(manifest(), "capture_started"), 1u);
  EXPECT_TRUE(recording_.snapshot().running);
}

// A PATH that lacks a program fails the start before anything is made.
struct MissingBinaryCase {
  const char* name;
  // Gives the value for PATH from the two directories the test makes; no value unsets the
  // variable.
  std::function<std::optional<std::string>(const fs::path& setsid_only, const fs::path& scratch)> path;
  const char* missing;
};

void PrintTo(const MissingBinaryCase& c, std::ostream* out) { *out << c.name; }

class MissingBinaryTest : public RecorderTest, public ::testing::WithParamInterface<MissingBinaryCase> {};

TEST_P(MissingBinaryTest, FailsBeforeAnyDirectoryOrManifestLine) {
  const fs::path setsid_only = capture_.temp.path() / "setsid-only";
  fs::create_directories(setsid_only);
  fs::create_symlink("/usr/bin/setsid", setsid_only / "setsid");  // a link to a program counts
  const fs::path scratch = capture_.temp.path() / "scratch";
  fs::create_directories(scratch / "pw-record");  // a directory is no program
  // In force for the rest of the test and set before start(), which is where the programs are
  // looked up.
  const ScopedEnv path("PATH", GetParam().path(setsid_only, scratch));
  const fs::path directory = capture_.temp.path() / "meeting-capture-2";

  const Status started = recording_.start("meeting-capture-2", "m-1", directory);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            fmt::format("Required meeting capture binary `{}` was not found in PATH.", GetParam().missing));
  EXPECT_FALSE(fs::exists(directory));
  // A refused start is answered by its status alone and leaves no error in later snapshots.
  EXPECT_EQ(recording_.snapshot(), inactive_expected());
}

// `setsid` is looked for first, so an unset or empty PATH names it as missing. The other two cases
// provide it and get as far as `pw-record`, once absent and once there only as a directory, which
// the search has to pass over.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingBinaryTest,
    ::testing::Values(
        MissingBinaryCase{"recorder_missing", [](const fs::path& s, const fs::path&) { return s.string(); },
                          "pw-record"},
        MissingBinaryCase{"recorder_is_a_directory",
                          [](const fs::path& s, const fs::path& d) { return d.string() + ":" + s.string(); },
                          "pw-record"},
        MissingBinaryCase{"path_unset", [](const fs::path&, const fs::path&) { return std::nullopt; }, "setsid"},
        MissingBinaryCase{"path_empty", [](const fs::path&, const fs::path&) { return std::string(); }, "setsid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, AMicrophoneRecorderThatCannotStartFailsAfterTheStartLine) {
  install_recorder(streams, streams);
  // Found on PATH (execute permission is not asked for) but not startable.
  ASSERT_TRUE(platform::write_file(bin_ / "setsid", "", 0600));
  const ScopedEnv path("PATH", bin_.string());

  const Status started = recording_.start("meeting-capture-1", "m-1", capture_.directory);
  ASSERT_FALSE(started);
  // rfind() with position 0 tests the beginning only; what follows is the reason for the failed
  // launch and is left open.
  EXPECT_EQ(started.error().message.rfind("Failed to start PipeWire meeting microphone capture: ", 0), 0u)
      << started.error().message;
  const std::vector<ManifestLine> lines = manifest();
  // The start line is written before the first recorder is launched, and a failed launch adds no
  // stop line but does release the lock.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().type, "capture_started");
  EXPECT_TRUE(recording_lock_is_free(capture_.output.manifest_path));
  EXPECT_EQ(recording_.snapshot(), inactive_expected());
}

TEST_F(RecorderTest, PauseResumeAndStopWithoutARecordingDoNothing) {
  recording_.pause();
  recording_.resume();
  (void)recording_.stop();
  EXPECT_EQ(recording_.snapshot(), inactive_expected());
  // A later recording starts unpaused.
  install_recorder(streams, streams);
  start();
  wait_for_audio();
  // The flag is false during a pause, so this also shows that the calls made while idle left no
  // pause behind.
  EXPECT_TRUE(recording_.snapshot().microphone_recording);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
