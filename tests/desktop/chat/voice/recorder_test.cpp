// The dictation recorder without an audio server: the level formula, the WAV
// writer over a pipe, how a recorder's ending is judged, and what stop and
// cancel leave behind, with stand-in `pw-record` programs.

#include "desktop/chat/voice/recorder.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/chat/voice/voice_fixture.h"
#include "support/eventually.h"

namespace tarvik::desktop::chat::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The expected values fit rms / 32768 * 18 * 1000, rounded and capped at 1000. For 910 that is
// 0.02777 * 18 = 0.49988, so 500; for {1820, 0} the rms is about 1287, so 707. No samples give no
// level at all, which is not the same as the 0 of silence.
TEST(VoiceLevel, FollowsTheRmsFormula) {
  struct Case {
    std::vector<std::int16_t> samples;
    std::optional<std::uint32_t> level;
  };
  const Case cases[] = {
      {{32767, 32767, 32767}, 1000},
      {{-32768, 32767}, 1000},        // clamped at full scale
      {{910, -910, 910, -910}, 500},  // rms 1/36 of full scale
      {{0, 0, 0, 0}, 0},
      {{1820, 0}, 707},  // rms 1820/sqrt(2)
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(input_level_of(c.samples), c.level) << ::testing::PrintToString(c.samples);
}

// Each end closes with its owner. Resetting `write` alone is how a test gives the reader its end
// of file.
struct Pipe {
  platform::UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

// A failed read is recorded as a test failure and gives an empty string, so the caller's checks
// still run.
std::string file_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  EXPECT_TRUE(bytes) << bytes.error().message;
  return bytes ? *bytes : std::string();
}

// Reads four bytes, lowest first, as WAV headers store numbers: 28 00 00 00 gives 40. The cast to
// an unsigned byte keeps values from 0x80 up from being sign-extended into the higher bits. The
// caller makes sure that at + 3 lies inside `bytes`.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

class VoiceWriterTest : public testing::VoiceTest {
 protected:
  // Runs the writer on a pipe fed with `reads` one at a time, each only once
  // the writer has taken the one before.
  Status write_in_reads(const std::vector<std::string>& reads, const fs::path& wav) {
    Pipe pipe = make_pipe();
    // No test expects 7, so a 0 afterwards shows that the writer stored it.
    std::atomic<std::uint32_t> level{7};
    Status result = ok();
    // The thread uses `result`, `wav` and `level` by reference. They outlive it because of the
    // join below, and `result` is read only after that join, so it needs no lock.
    std::thread writer([&] { result = write_voice_recording(std::move(pipe.read), wav, level); });
    for (const std::string& bytes : reads) {
      EXPECT_EQ(platform::write_all(pipe.write.get(), bytes), 0);
      // An empty pipe means the writer has read it all.
      EXPECT_TRUE(test_support::eventually([&] {
        // FIONREAD gives the number of bytes still queued in the pipe. Without this wait two
        // entries of `reads` could reach the writer as one read, and the tests of split samples
        // and first reads would prove nothing.
        int queued = 0;
        return ::ioctl(pipe.write.get(), FIONREAD, &queued) == 0 && queued == 0;
      }));
      // An empty pipe shows only that the bytes were taken; the pause gives the writer time to
      // work on them.
      std::this_thread::sleep_for(20ms);
    }
    // This closes the only write end, which is the writer's end of file. It has to come before the
    // join, or the writer would wait for more input and the join would not return.
    pipe.write.reset();
    writer.join();
    last_level_ = level.load();
    return result;
  }

  // The level in thousandths that the latest write_in_reads ended with.
  std::uint32_t last_level_ = 0;
};

TEST_F(VoiceWriterTest, SamplesSplitAtAnOddByteAreTheSameAsInOneRead) {
  const std::string samples("\x01\x02\x03\x04", 4);
  ASSERT_TRUE(write_in_reads({samples}, dir_->path() / "whole.wav"));
  // Cutting after three bytes divides the second sample, 03 04, so the writer has to hold 03 until
  // the next read brings 04.
  ASSERT_TRUE(write_in_reads({samples.substr(0, 3), samples.substr(3)}, dir_->path() / "split.wav"));
  const std::string whole = file_bytes(dir_->path() / "whole.wav");
  EXPECT_EQ(file_bytes(dir_->path() / "split.wav"), whole);
  // 44 bytes of header and 4 of samples. The size at offset 4 leaves out the first 8 bytes, so it
  // is 40; offset 24 holds the sample rate and offset 40 the length of the data.
  ASSERT_EQ(whole.size(), 48u);
  EXPECT_EQ(whole.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(whole, 4), 40u);
  EXPECT_EQ(le32(whole, 24), 16000u);
  EXPECT_EQ(le32(whole, 40), 4u);
  EXPECT_EQ(whole.substr(44), samples);
  EXPECT_EQ(fs::status(dir_->path() / "split.wav").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(VoiceWriterTest, AByteLeftOverAtTheEndIsDroppedAndQuietensTheLevel) {
  // One byte is half a 16-bit sample, so only the header is written and the level drops from its
  // starting 7 to 0.
  ASSERT_TRUE(write_in_reads({"\x05"}, dir_->path() / "one.wav"));
  EXPECT_EQ(file_bytes(dir_->path() / "one.wav").size(), 44u);
  EXPECT_EQ(last_level_, 0u);
  // The bytes are two samples of 32767. The end of the stream that follows does not reset the
  // level.
  ASSERT_TRUE(write_in_reads({std::string("\xff\x7f\xff\x7f", 4)}, dir_->path() / "loud.wav"));
  EXPECT_EQ(last_level_, 1000u) << "the last read's level stays";
}

TEST_F(VoiceWriterTest, TheRecordersMessageInItsFirstReadIsNoAudio) {
  // The message is 40 bytes long, an even number, so when it counts as audio in the last case it
  // is kept whole and the data is 4 + 40 = 44 bytes. With an odd length its last byte would be
  // dropped.
  const std::string message = "stream node 30 error: no node available\n";
  const std::string samples("\x01\x02\x03\x04", 4);
  const struct {
    std::vector<std::string> reads;
    std::string data;
  } cases[] = {
      {{message}, ""},
      {{message, samples}, samples},
      {{samples, message}, samples + message},  // only the first read can be the message
  };
  for (const auto& c : cases) {
    const fs::path wav = dir_->path() / "message.wav";
    // The writer refuses a file that exists, so the one from the case before has to go.
    fs::remove(wav);
    ASSERT_TRUE(write_in_reads(c.reads, wav));
    const std::string bytes = file_bytes(wav);
    // substr throws when it starts past the end; the minimum turns a file shorter than its header
    // into a failed comparison instead.
    EXPECT_EQ(bytes.substr(std::min<std::size_t>(44, bytes.size())), c.data) << ::testing::PrintToString(c.reads);
    EXPECT_EQ(le32(bytes, 40), c.data.size());
  }
}

TEST_F(VoiceWriterTest, AnExistingFileIsNotOverwritten) {
  const fs::path wav = dir_->path() / "taken.wav";
  ASSERT_TRUE(platform::write_file(wav, "mine"));
  Pipe pipe = make_pipe();
  // The writer runs on this thread here, so an open write end could leave it waiting for input
  // with nobody to close the pipe.
  pipe.write.reset();
  std::atomic<std::uint32_t> level{0};
  Status written = write_voice_recording(std::move(pipe.read), wav, level);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message, ::testing::StartsWith("Failed to create private file " + wav.string()));
  EXPECT_EQ(file_bytes(wav), "mine");
}

// A child through the real setsid running `script`, once it has printed
// "ready" (after setting its traps).
platform::Child started_recorder(const std::string& script) {
  // setsid makes the child the leader of a group with its own id, which is the group that a stop
  // signals.
  platform::Command command("setsid");
  command.args({"/bin/sh", "-c", script}).stdout_mode(platform::Stdio::piped);
  Result<platform::Child> child = command.spawn();
  EXPECT_TRUE(child) << child.error().message;
  platform::UniqueFd out = child->take_stdout();
  char ready[6] = {};
  // "ready" and its newline are 6 bytes, and the array has no room for a terminator. The read end
  // closes on return, so a script must print nothing to standard output afterwards.
  EXPECT_EQ(::read(out.get(), ready, sizeof ready), 6);
  return std::move(*child);
}

std::string trapped(std::string_view trap, std::string_view signal = "INT") {
  // A shell runs a trap only once its foreground command has ended, so the short sleeps keep the
  // answer to a signal quick. The trap stands in single quotes: it must not contain one itself,
  // and `$$` is expanded only when it runs.
  return fmt::format("trap '{}' {}; echo ready; while :; do sleep 0.05; done", trap, signal);
}

TEST(VoiceStop, JudgesHowTheRecorderEnded) {
  struct Case {
    std::string script;
    std::string error;  // empty: a normal stop
  };
  // After the interrupt, an end by SIGINT or SIGTERM and the codes 0, 1, 130 (128 + 2) and 143
  // (128 + 15) count as a normal stop. Another code or signal is an error that names it.
  const Case cases[] = {
      {"echo ready; exec sleep 30", ""},  // SIGINT ends it
      {trapped("trap - TERM; kill -TERM $$"), ""},
      {trapped("exit 0"), ""},
      {trapped("exit 1"), ""},
      {trapped("exit 130"), ""},
      {trapped("exit 143"), ""},
      {trapped("exit 2"), "Local voice recording exited with unexpected status exit status: 2"},
      {trapped("kill -KILL $$"), "Local voice recording exited with unexpected status signal: 9 (SIGKILL)"},
  };
  for (const Case& c : cases) {
    platform::Child child = started_recorder(c.script);
    Status stopped = stop_recording_process(child);
    if (c.error.empty())
      EXPECT_TRUE(stopped) << c.script << ": " << stopped.error().message;
    else
      EXPECT_EQ(stopped ? "" : stopped.error().message, c.error) << c.script;
  }
}

// The same code 1 passes in the cases above, where the interrupt went out first. Here the recorder
// left unasked, so it is an error.
TEST(VoiceStop, ExitCodeOneIsUnexpectedWhenNoSignalWentOut) {
  // Not through setsid: there is no group of its id to signal.
  Result<platform::Child> child = platform::Command("/bin/sh").args({"-c", "exit 1"}).spawn();
  ASSERT_TRUE(child);
  // Ended but not yet reaped, as a recorder that left by itself.
  const std::string stat_file = "/proc/" + std::to_string(child->pid()) + "/stat";
  // In the stat file the state follows the name in parentheses, and Z is a process that has ended
  // but was not waited for. Looking there leaves the exit status for the stop to collect.
  ASSERT_TRUE(test_support::eventually([&] {
    auto stat = platform::read_file(stat_file);
    return stat && stat->find(") Z ") != std::string::npos;
  }));
  Status stopped = stop_recording_process(*child);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Local voice recording exited with unexpected status exit status: 1");
}

TEST(VoiceStop, AWriterThatEndedWithoutAResultFailsTheJoin) {
  PlatformVoiceRecording recording{{}, platform::Command("true").spawn().value(),
                                   std::make_shared<WriterOutcome>(), std::make_shared<std::atomic<std::uint32_t>>(0), {}};
  // The thread ends without touching the WriterOutcome, so the join works but finds no result, and
  // that is reported as a failure.
  recording.writer_thread = std::jthread([] {});
  Status joined = wait_recording_writer(recording);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, "Local voice recording writer failed unexpectedly.");
  // The first call has already joined the thread, so a repeated call succeeds.
  EXPECT_TRUE(wait_recording_writer(recording)) << "nothing left to join";
}

class VoiceRecordingTest : public testing::VoiceTest {};

TEST_F(VoiceRecordingTest, ARecordingLivesInAPrivateDirectoryOfItsOwn) {
  // With exec, sleep takes over the shell's process, so the interrupt ends the recorder itself and
  // no shell is left waiting for it.
  write_recorder("printf '\\001\\002'; exec sleep 30");
  Result<VoiceRecording> recording = spawn_recording();
  ASSERT_TRUE(recording) << recording.error().message;
  EXPECT_EQ(recording->temp_dir.parent_path(), tmp_dir());
  // The name ends in a random UUID: the fixed 4 is its version, and one of 8, 9, a or b marks the
  // variant.
  EXPECT_THAT(recording->temp_dir.filename().string(),
              ::testing::MatchesRegex("tarvik-voice-input-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(fs::status(recording->temp_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(recording->wav_path, recording->temp_dir / "recording.wav");
  EXPECT_THAT(recording->started_at, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+\\+00:00"));
  // The path is copied first because the recording is moved into the cancel, after which its
  // fields cannot be relied on.
  const fs::path dir = recording->temp_dir;
  EXPECT_TRUE(cancel_recording(std::move(*recording)));
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(VoiceRecordingTest, ARecorderWithoutTheRawOptionIsStartedWithoutIt) {
  // The arguments are written to another name and then moved, so `argv` appears only when complete
  // and the wait below can go by its existence. The `false` leaves `--raw` out of the help text.
  write_recorder("printf '%s\\n' \"$@\" > \"$TMPDIR/../argv.new\"; mv \"$TMPDIR/../argv.new\" \"$TMPDIR/../argv\"\n"
                 "exec sleep 30",
                 false);
  Result<VoiceRecording> recording = spawn_recording();
  ASSERT_TRUE(recording) << recording.error().message;
  const fs::path argv = dir_->path() / "argv";
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(argv); }));
  // One argument to a line, compared as a whole, so an added `--raw` or a changed order would
  // fail. The last one, `-`, stands where a file name would.
  EXPECT_EQ(file_bytes(argv), "--rate\n16000\n--channels\n1\n--format\ns16\n-\n");
  EXPECT_TRUE(cancel_recording(std::move(*recording)));
}

// The one byte is half a sample and is dropped, which leaves a WAV file of just its 44-byte
// header. Unlike a recorder that fails, a recording without samples is not deleted.
TEST_F(VoiceRecordingTest, AStreamOfOneByteStopsWithNoSamplesAndKeepsTheFile) {
  write_recorder("printf '\\001'; exec sleep 30");
  Result<VoiceRecording> recording = spawn_recording();
  ASSERT_TRUE(recording) << recording.error().message;
  const fs::path wav = recording->wav_path;
  auto transcript = stop_and_transcribe(std::move(*recording));
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().message, "Voice recording did not capture any audio samples.");
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_EQ(fs::file_size(wav), 44u);
}

TEST_F(VoiceRecordingTest, AFailedStopRemovesTheDirectoryForBothEndings) {
  write_recorder(exits_on_interrupt(2));
  for (const bool transcribe : {false, true}) {
    Result<VoiceRecording> recording = spawn_recording();
    ASSERT_TRUE(recording) << recording.error().message;
    // The trap has to be in place first, or the interrupt would end the script as a normal stop
    // and there would be no error to compare.
    ASSERT_TRUE(recorder_ready());
    const fs::path dir = recording->temp_dir;
    const std::string error = transcribe ? stop_and_transcribe(std::move(*recording)).error().message
                                         : cancel_recording(std::move(*recording)).error().message;
    EXPECT_EQ(error, "Local voice recording exited with unexpected status exit status: 2");
    EXPECT_FALSE(fs::exists(dir));
  }
  EXPECT_TRUE(recording_dirs().empty());
}

// A recorder that ended before the stop failed, whatever it wrote: how it
// ended and its last line on standard error, by the level's check and the stop.
TEST_F(VoiceRecordingTest, ARecorderThatEndedByItselfFailsWithItsLastErrorLine) {
  struct Case {
    std::string body;
    std::string failure;
  };
  // The message takes the last line of standard error that is not blank: in the first case
  // "connecting" and the empty line at the end are passed over. Without such a line it ends with a
  // full stop, and exit code 0 is not mentioned as a status.
  const Case cases[] = {
      {"printf '\\001\\002'; echo 'connecting' >&2; printf 'error: pw_context_connect() failed: Host is down\\n\\n' >&2;"
       " exit 1",
       "Local voice recording exited unexpectedly with status exit status: 1: error: pw_context_connect() failed: "
       "Host is down"},
      {"exit 0", "Local voice recording exited unexpectedly."},
      {"kill -KILL $$", "Local voice recording exited unexpectedly with status signal: 9 (SIGKILL)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    write_recorder(c.body);
    Result<VoiceRecording> recording = spawn_recording();
    ASSERT_TRUE(recording) << recording.error().message;
    std::optional<std::string> failure;
    // spawn_recording succeeds even for a script that ends at once, so the failure is asked for
    // until the process has ended.
    ASSERT_TRUE(test_support::eventually(
        [&] { return (failure = recorder_failure(recording->platform_recording)).has_value(); }));
    EXPECT_EQ(failure, c.failure);
    // The earlier recorder_failure calls do not use up the error: the stop gives the same text,
    // and it removes the directory although one of the recorders had written a sample.
    auto transcript = stop_and_transcribe(std::move(*recording));
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().message, c.failure);
    EXPECT_TRUE(recording_dirs().empty());
  }
}

TEST_F(VoiceRecordingTest, ARunningRecorderHasNotFailed) {
  // Output on standard error is no failure by itself; it counts only once the recorder has ended.
  write_recorder(exits_on_interrupt(0, "echo 'a warning' >&2"));
  Result<VoiceRecording> recording = spawn_recording();
  ASSERT_TRUE(recording) << recording.error().message;
  ASSERT_TRUE(recorder_ready());
  EXPECT_EQ(recorder_failure(recording->platform_recording), std::nullopt);
  EXPECT_TRUE(cancel_recording(std::move(*recording)));
}

TEST_F(VoiceRecordingTest, NoSpeechOnBothRunsKeepsTheRecordingAndNamesIt) {
  // A second of silence, and a speech-to-text program that hears nothing.
  write_recorder("head -c 32000 /dev/zero; exec sleep 30");
  // Ending with success but printing no text is what counts as no speech; the empty model file
  // below only has to exist.
  write_program("quiet-stt", "exit 0");
  ASSERT_TRUE(platform::write_file(dir_->path() / "model.bin", ""));
  env_.set("TARVIK_WHISPER_CLI_PATH", (bin_dir() / "quiet-stt").string())
      .set("TARVIK_WHISPER_MODEL_PATH", (dir_->path() / "model.bin").string());
  Result<VoiceRecording> recording = spawn_recording();
  ASSERT_TRUE(recording) << recording.error().message;
  const fs::path wav = recording->wav_path;
  // More than 44 bytes means that samples have begun to arrive after the header. The pause below
  // leaves time for the rest, since the last check wants all 32000 bytes: 16000 samples of 2
  // bytes.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(wav) && fs::file_size(wav) > 44; }));
  std::this_thread::sleep_for(100ms);
  auto transcript = stop_and_transcribe(std::move(*recording));
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().message, "Local whisper-cli did not detect speech after retrying. Kept the recording at " +
                                            wav.string() + " for debugging.");
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_EQ(fs::file_size(wav), 44u + 32000u);
}

TEST_F(VoiceRecordingTest, ARecorderThatCannotStartLeavesNoDirectory) {
  // The launch itself fails here, so there is no child to stop and no recording for the caller to
  // clean up; spawn_recording must leave no directory behind.
  env_.set("PATH", bin_dir().string());  // no setsid
  Result<VoiceRecording> recording = spawn_recording();
  ASSERT_FALSE(recording);
  EXPECT_THAT(recording.error().message, ::testing::StartsWith("Failed to start local voice recording: "));
  EXPECT_TRUE(recording_dirs().empty());
}

}  // namespace
}  // namespace tarvik::desktop::chat::voice
