/*
 * Checks the private PipeWire session with real recorders: sound played in must come out of the
 * default devices, and recorders must react as expected when the daemon, the sink or a stream goes
 * away. Each RawRecorder collects samples on its own thread while the test body plays, destroys
 * and measures. Tests that play or break something first wait until audio arrives, which proves
 * that the recorder is linked. The last two cover teardown and the limit of one session per
 * process.
 */
#include "support/eventually.h"
#include "support/pipewire_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"

namespace tarvik::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;

// The byte counts in the tests rest on this format: 16000 samples of 2 bytes make 32000 bytes a
// second, so 3200 bytes are 0.1 s and 64000 are 2 s.
const std::vector<std::string> mono = {"--rate", "16000", "--channels", "1", "--format", "s16"};
// The property set here is also what destroy_sink_recorders() searches for, so it will find
// recorders started with this target.
const std::vector<std::string> sink_target = {"-P", "stream.capture.sink=true", "--target", "@DEFAULT_AUDIO_SINK@"};

using test_support::eventually;

// A `pw-record` writing raw 16 kHz mono samples to a pipe that a thread
// drains into memory. PipeWire 1.x needs "--raw" for that; 0.3 has no such
// option and writes raw samples to "-" as it is.
class RawRecorder {
 public:
  // If the spawn fails the test is marked failed and the object stays usable but empty: size() is
  // 0 and exited_within() answers nothing.
  explicit RawRecorder(const std::vector<std::string>& target = {}) {
    std::vector<std::string> arguments = mono;
    if (!PipeWireTestSession::pipewire_before_1()) arguments.insert(arguments.begin(), "--raw");
    arguments.insert(arguments.end(), target.begin(), target.end());
    arguments.push_back("-");
    Result<platform::Child> child = platform::Command("pw-record")
                                        .args(arguments)
                                        .stdin_mode(platform::Stdio::null)
                                        .stdout_mode(platform::Stdio::piped)
                                        .stderr_mode(platform::Stdio::null)
                                        .spawn();
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return;
    }
    child_.emplace(std::move(*child));
    // The thread owns the read end of the pipe and keeps emptying it, so the recorder does not
    // stall on a full pipe while the test is busy elsewhere.
    reader_ = std::thread([this, pipe = child_->take_stdout()] { drain(pipe.get()); });
  }
  ~RawRecorder() {
    // Must come before the join: the reader returns only when the pipe closes, which a recorder
    // still running would not let happen.
    if (child_) [[maybe_unused]] Status signalled = child_->signal(SIGKILL);
    if (reader_.joinable()) reader_.join();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }
  // Everything the recorder wrote, once it has exited and its pipe is drained.
  std::string bytes_to_the_end() {
    // Blocks until the recorder's end of the pipe is closed, so call it only once the recorder has
    // exited. After the join no other thread touches bytes_, so no lock is needed.
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }
  // The largest sample magnitude from `from` bytes on.
  int peak(std::size_t from = 0) const {
    std::lock_guard lock(mutex_);
    int peak = 0;
    // Rounds an odd offset down to a whole sample, 3201 to 3200, since a read from the pipe may
    // end in the middle of one. A lone last byte is left out.
    for (std::size_t i = from & ~std::size_t{1}; i + 1 < bytes_.size(); i += 2) {
      // The bytes are widened as unsigned so that a low byte of 0x80 or more does not spread its
      // sign: 00 C0 becomes 0xC000, which is -16384, a magnitude of 16384.
      const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes_[i]) |
                                                    (static_cast<unsigned char>(bytes_[i + 1]) << 8));
      peak = std::max(peak, std::abs(int{sample}));
    }
    return peak;
  }
  // No value means that no exit was seen within the limit, which the tests read as still running.
  std::optional<platform::ExitStatus> exited_within(std::chrono::milliseconds limit) {
    if (!child_) return std::nullopt;
    Result<platform::ExitStatus> status = child_->wait({.timeout = limit});
    return status ? std::optional(*status) : std::nullopt;
  }
  void interrupt() {
    if (child_) [[maybe_unused]] Status signalled = child_->signal(SIGINT);
  }

 private:
  void drain(int fd) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // Taken after the read, not around it, so size() and peak() never wait for audio to arrive.
      std::lock_guard lock(mutex_);
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::optional<platform::Child> child_;
  mutable std::mutex mutex_;
  std::string bytes_;
  std::thread reader_;
};

// Reports the reason for a failed start itself and returns null, so callers only need to stop on a
// null session.
std::unique_ptr<PipeWireTestSession> started(PipeWireSessionOptions options = {}) {
  Result<std::unique_ptr<PipeWireTestSession>> session = PipeWireTestSession::start(options);
  if (!session) {
    ADD_FAILURE() << session.error().message;
    return nullptr;
  }
  return std::move(*session);
}

// About 0.1 s of audio, once the recorder is linked and the graph runs.
constexpr std::size_t some_audio = 3200;

TEST(PipeWireTestSession, SpeechPlayedIntoTheFeedComesOutOfTheDefaultMicrophone) {
  auto session = started();
  ASSERT_TRUE(session);
  RawRecorder microphone;
  ASSERT_TRUE(eventually([&] { return microphone.size() >= some_audio; })) << "the recorder got no audio";
  // Marks where the silence ends, so that the later peak and length are measured on the speech
  // alone.
  const std::size_t before_speech = microphone.size();
  EXPECT_LT(microphone.peak(), 100) << "the microphone is not silent before the speech";

  ASSERT_TRUE(session->play_speech("The customer asked for a discount on the contract."));
  ASSERT_TRUE(session->wait_for_players(20s));
  const std::size_t after_speech = microphone.size();
  EXPECT_GT(microphone.peak(before_speech), 3000);
  // Two seconds and more of speech at 32000 bytes a second.
  EXPECT_GT(after_speech - before_speech, 64000u);
}

TEST(PipeWireTestSession, AToneOnTheDefaultSinkComesOutOfItsMonitor) {
  auto session = started();
  ASSERT_TRUE(session);
  RawRecorder system_audio(sink_target);
  ASSERT_TRUE(eventually([&] { return system_audio.size() >= some_audio; })) << "the recorder got no audio";
  const std::size_t before_tone = system_audio.size();

  ASSERT_TRUE(session->play_tone(440, 1000ms, 0.5));
  ASSERT_TRUE(session->wait_for_players(10s));
  // A tone at half scale, give or take what mixing and resampling change.
  EXPECT_GT(system_audio.peak(before_tone), 8000);
  // Half scale peaks near 16384. The lower bound allows for about half of that, and a sample at
  // 32767 would mean clipping.
  EXPECT_LT(system_audio.peak(before_tone), 32767);
}

TEST(PipeWireTestSession, ARecorderEndsWithStatusOneWhenTheDaemonIsKilled) {
  auto session = started();
  ASSERT_TRUE(session);
  RawRecorder microphone;
  ASSERT_TRUE(eventually([&] { return microphone.size() >= some_audio; }));

  ASSERT_TRUE(session->kill_daemon());
  const std::optional<platform::ExitStatus> status = microphone.exited_within(2s);
  ASSERT_TRUE(status) << "the recorder outlived the daemon";
  EXPECT_EQ(status->describe(), "exit status: 1");
}

TEST(PipeWireTestSession, ADestroyedSinkLeavesItsRecorderWaitingUntilItsStreamIsDestroyed) {
  if (PipeWireTestSession::pipewire_before_1())
    GTEST_SKIP() << "needs PipeWire 1.x: the recorder of PipeWire " << PipeWireTestSession::pipewire_version()
                 << " keeps running when the server destroys its stream";
  auto session = started();
  ASSERT_TRUE(session);
  RawRecorder system_audio(sink_target);
  // The control: it lacks the sink property, so destroying the sink recorders must leave it
  // recording.
  RawRecorder microphone;
  ASSERT_TRUE(eventually([&] { return system_audio.size() >= some_audio && microphone.size() >= some_audio; }));

  ASSERT_TRUE(session->destroy_sink());
  EXPECT_FALSE(system_audio.exited_within(500ms)) << "this stack now ends a recorder whose sink went away";

  ASSERT_TRUE(session->destroy_sink_recorders());
  const std::optional<platform::ExitStatus> status = system_audio.exited_within(2s);
  ASSERT_TRUE(status) << "the recorder outlived its stream";
  EXPECT_EQ(status->describe(), "exit status: 1");
  // The microphone records on.
  const std::size_t later = microphone.size();
  EXPECT_TRUE(eventually([&] { return microphone.size() >= later + some_audio; }));
  // A limit of 0 only asks whether it has ended by now.
  EXPECT_FALSE(microphone.exited_within(0ms));
}

TEST(PipeWireTestSession, WithoutTheSinkASinkRecorderExitsAtOnceAndTheMicrophoneRecords) {
  auto session = started({.with_sink = false});
  ASSERT_TRUE(session);
  RawRecorder system_audio(sink_target);
  const std::optional<platform::ExitStatus> status = system_audio.exited_within(1s);
  ASSERT_TRUE(status) << "a recorder of the default sink found something to record";
  EXPECT_EQ(status->describe(), "exit status: 1");
  // PipeWire 0.3 prints its stream error into the audio pipe; 1.x does not.
  if (PipeWireTestSession::pipewire_before_1())
    EXPECT_THAT(system_audio.bytes_to_the_end(), ::testing::MatchesRegex("stream node [0-9]+ error: no node available\n"));
  else
    EXPECT_EQ(system_audio.bytes_to_the_end(), "");

  RawRecorder microphone;
  EXPECT_TRUE(eventually([&] { return microphone.size() >= some_audio; }));
}

TEST(PipeWireTestSession, TeardownEndsItsProcessesRestoresTheEnvironmentAndRemovesItsDirectory) {
  // The two outer settings cover both ways of restoring: DISPLAY must get its old value back, and
  // XDG_RUNTIME_DIR must be unset again.
  const ScopedEnv outer = ScopedEnv("DISPLAY", ":42");
  ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  fs::path directory;
  pid_t daemon = 0;
  {
    auto session = started();
    ASSERT_TRUE(session);
    directory = session->directory();
    daemon = session->daemon_pid();
    EXPECT_EQ(::getenv("DISPLAY"), nullptr);
    EXPECT_EQ(std::string(::getenv("XDG_RUNTIME_DIR")), (directory / "run").string());
    EXPECT_EQ(fs::status(directory / "run").permissions() & fs::perms::all, fs::perms::owner_all);
    // Far longer than the test should take, so teardown has to end a player that is still busy.
    ASSERT_TRUE(session->play_tone(440, 60s));  // still playing at teardown
  }
  EXPECT_FALSE(fs::exists(directory));
  // Signal 0 only asks whether the process exists. A zombie would still answer, so this also shows
  // that the daemon was reaped.
  EXPECT_NE(::kill(daemon, 0), 0) << "the daemon outlived its session";
  EXPECT_EQ(std::string(::getenv("DISPLAY")), ":42");
  EXPECT_EQ(::getenv("XDG_RUNTIME_DIR"), nullptr);
}

TEST(PipeWireTestSession, OnlyOneSessionAtATime) {
  auto session = started();
  ASSERT_TRUE(session);
  // Calls start() directly because started() would record the expected refusal as a test failure.
  Result<std::unique_ptr<PipeWireTestSession>> second = PipeWireTestSession::start();
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message, HasSubstr("already running"));
}

}  // namespace
}  // namespace tarvik::test_support
