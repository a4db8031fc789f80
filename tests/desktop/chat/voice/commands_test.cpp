// The voice commands through the router: the status record and readiness
// over the model, the speech-to-text program and the recorder programs, and
// the recording slot, with stand-in recorders.

#include "desktop/chat/voice/commands.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/chat/voice/voice_fixture.h"
#include "support/command_support.h"
#include "support/eventually.h"

namespace tarvik::desktop::chat::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Encodes the text as a JSON string, quotes and escapes included, so that a path or message can be
// compared with the raw text of a reply.
std::string json_text(std::string_view text) { return json::to_string(std::string(text)); }

class VoiceCommandsTest : public testing::VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    // The model and the speech-to-text program are present unless a test
    // takes them away; setsid is the real one, pw-record a stand-in.
    ASSERT_TRUE(platform::write_file(model(), "model bytes"));
    // It exits 0 and prints nothing, which is enough here: no test of this fixture gets as far as
    // a transcription.
    write_program("stt", "exit 0");
    env_.set("TARVIK_WHISPER_MODEL_PATH", model().string()).set("TARVIK_WHISPER_CLI_PATH", (bin_dir() / "stt").string());
    // PATH is cut down to bin_dir() below, so setsid is found only through this link, and a test
    // can take it away by removing the link.
    ASSERT_EQ(::symlink("/usr/bin/setsid", (bin_dir() / "setsid").c_str()), 0);
    write_recorder(exits_on_interrupt(0));
    env_.set("PATH", bin_dir().string());
  }

  fs::path model() const { return dir_->path() / "model.bin"; }

  // Calls of one test share router_, so a recording begun by one call is still held for the next.
  CommandReply call(std::string_view name) { return test_support::call(router_, name); }

  // The order of these members matters: router_ is built from state_ and events_, so they come
  // first and are destroyed after it.
  AppState state_{"/out", DesktopDistribution::local_dev};
  RecordingEventSink events_;
  Router router_{{chat_voice_family()}, {state_, events_}};
};

TEST_F(VoiceCommandsTest, StatusWritesEveryKeyWithNullsWhenReady) {
  const CommandReply reply = call("chat_voice_input_status");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The whole text is compared, so the order of the keys and the explicit nulls count too. The 11
  // is the length of "model bytes" from SetUp.
  EXPECT_EQ(reply.json, fmt::format(R"({{"modelFilename":"ggml-base.en-q5_1.bin","modelPath":{},"modelPresent":true,)"
                                    R"("modelBytes":11,"modelError":null,"cliAvailable":true,"cliPath":{},"cliError":null,)"
                                    R"("platform":"linux_pipewire","supported":true,"recordingAvailable":true,)"
                                    R"("recordingPermission":"not_required","recordingError":null,"ready":true}})",
                                    json_text(model().string()), json_text((bin_dir() / "stt").string())));
}

TEST_F(VoiceCommandsTest, WhatIsMissingDecidesTheStatusAndTheStart) {
  const std::string no_pw_record = "Required local binary `pw-record` was not found in PATH.";
  const std::string no_setsid = "Required local binary `setsid` was not found in PATH.";
  const std::string no_cli = fmt::format("TARVIK_WHISPER_CLI_PATH points to a missing or non-executable whisper-cli: {}",
                                         (dir_->path() / "missing-stt").string());
  struct Case {
    std::string name;
    bool remove_recorder = false, remove_setsid = false, remove_cli = false;
    // The status reports the recorder and the speech-to-text program separately, while a start
    // gives one reason. In the last case both are missing: the status names `pw-record` here, but
    // the start names the speech-to-text program.
    std::string recording_error;  // empty: null
    std::string start_error;
  };
  const Case cases[] = {
      {"no recorder", true, false, false, no_pw_record, no_pw_record},
      {"neither recorder program", true, true, false, no_pw_record + " " + no_setsid, no_pw_record + " " + no_setsid},
      {"no speech-to-text program", true, false, true, no_pw_record, no_cli},
  };
  for (const Case& c : cases) {
    // Each pass puts back what the case before took away. The link is made only when it is gone,
    // because create_symlink fails on a path that exists.
    write_recorder(exits_on_interrupt(0));
    if (!fs::exists(bin_dir() / "setsid")) fs::create_symlink("/usr/bin/setsid", bin_dir() / "setsid");
    env_.set("TARVIK_WHISPER_CLI_PATH", (bin_dir() / "stt").string());
    if (c.remove_recorder) fs::remove(bin_dir() / "pw-record");
    if (c.remove_setsid) fs::remove(bin_dir() / "setsid");
    if (c.remove_cli) env_.set("TARVIK_WHISPER_CLI_PATH", (dir_->path() / "missing-stt").string());
    const ChatVoiceInputStatusResponse status = chat_voice_input_status_response();
    EXPECT_FALSE(status.ready) << c.name;
    EXPECT_EQ(status.recording_available, false) << c.name;
    EXPECT_EQ(status.recording_error.value_or(""), c.recording_error) << c.name;
    EXPECT_EQ(status.cli_available, !c.remove_cli) << c.name;
    const CommandReply start = call("chat_voice_input_start");
    EXPECT_FALSE(start.ok) << c.name;
    EXPECT_EQ(start.json, json_text(c.start_error)) << c.name;
  }
  // One check after the loop covers the three cases, since a directory left by a refused start
  // would still be there.
  EXPECT_TRUE(recording_dirs().empty());
}

TEST_F(VoiceCommandsTest, AnUnreadableModelIsTheFirstReason) {
  // Mode 0 stops reading but not the look at the file's size, so the status below still gives 11
  // bytes for a model it counts as not present.
  ASSERT_EQ(::chmod(model().c_str(), 0), 0);
  if (::access(model().c_str(), R_OK) == 0) GTEST_SKIP() << "root reads every file";
  const ChatVoiceInputStatusResponse status = chat_voice_input_status_response();
  EXPECT_FALSE(status.model_present);
  EXPECT_EQ(status.model_bytes, 11u);
  EXPECT_THAT(status.model_error.value_or(""),
              ::testing::StartsWith("Required local Whisper model is missing or unreadable at " + model().string()));
  EXPECT_EQ(call("chat_voice_input_start").json, json_text(*status.model_error));
}

// The level can be asked for at any time and answers zero, while cancel and stop need a recording
// and fail with the same text.
TEST_F(VoiceCommandsTest, WithoutARecordingLevelIsQuietAndTheRestRefuse) {
  const CommandReply level = call("chat_voice_input_level");
  EXPECT_TRUE(level.ok);
  EXPECT_EQ(level.json, R"({"recording":false,"level":0.0})");
  for (std::string_view name : {"chat_voice_input_cancel", "chat_voice_input_stop_and_transcribe"}) {
    const CommandReply reply = call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.json, json_text(not_recording_text)) << name;
  }
}

TEST_F(VoiceCommandsTest, OneRecordingAtATimeAndAFailedStopEmptiesTheSlot) {
  // The octal escapes are the bytes ff 7f ff 7f, two little-endian samples of 32767, so the level
  // reaches 1.0. Exit code 2 is one that a stop does not accept.
  write_recorder(exits_on_interrupt(2, "printf '\\377\\177\\377\\177'"));
  const CommandReply started = call("chat_voice_input_start");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_THAT(started.json, ::testing::MatchesRegex(R"(\{"startedAt":"[^"]+\+00:00","model":"ggml-base.en-q5_1.bin"\})"));
  EXPECT_EQ(call("chat_voice_input_start").json, json_text(already_recording_text));
  // The mark is written after the trap is set. An interrupt before that would end the script by
  // the signal, not with code 2.
  ASSERT_TRUE(recorder_ready());
  // The start does not wait for audio, so the level is asked for until the samples have been read.
  EXPECT_TRUE(test_support::eventually([&] { return call("chat_voice_input_level").json == R"({"recording":true,"level":1.0})"; }));
  ASSERT_EQ(recording_dirs().size(), 1u);

  const CommandReply stopped = call("chat_voice_input_stop_and_transcribe");
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.json, json_text("Local voice recording exited with unexpected status exit status: 2"));
  EXPECT_EQ(call("chat_voice_input_level").json, R"({"recording":false,"level":0.0})");
  EXPECT_TRUE(recording_dirs().empty());

  // A second start shows that the failed stop freed the slot. Code 130 is 128 + 2, a shell's code
  // for SIGINT, and counts as a normal end.
  write_recorder(exits_on_interrupt(130));
  ASSERT_TRUE(call("chat_voice_input_start").ok);
  ASSERT_TRUE(recorder_ready());
  const CommandReply cancelled = call("chat_voice_input_cancel");
  EXPECT_TRUE(cancelled.ok) << cancelled.json;
  EXPECT_EQ(cancelled.json, "null");
  EXPECT_TRUE(recording_dirs().empty());
}

// The system's own recorder with no audio server to reach: it leaves at
// once, and the level and the stop say why in its words.
TEST_F(VoiceCommandsTest, ARecorderWithoutAnAudioServerIsReportedWithItsOwnError) {
  fs::remove(bin_dir() / "pw-record");
  ASSERT_EQ(::symlink("/usr/bin/pw-record", (bin_dir() / "pw-record").c_str()), 0);
  // This directory is empty, so no server socket is found in it. The two PipeWire variables are
  // cleared because they could point the recorder at a running server.
  const fs::path no_server = dir_->path() / "runtime";
  ASSERT_TRUE(platform::create_private_directory(no_server));
  env_.set("XDG_RUNTIME_DIR", no_server.string()).set("PIPEWIRE_REMOTE", std::nullopt).set("PIPEWIRE_RUNTIME_DIR",
                                                                                            std::nullopt);
  // The start succeeds all the same: the recorder fails only after it has been launched, and a
  // later call has to notice.
  ASSERT_TRUE(call("chat_voice_input_start").ok);

  CommandReply level;
  // The lambda stores each reply in `level`, so the first failing one is kept for the comparisons
  // below.
  ASSERT_TRUE(test_support::eventually([&] { return !(level = call("chat_voice_input_level")).ok; })) << level.json;
  const std::string failed = "Local voice recording exited unexpectedly with status exit status: 1: ";
  EXPECT_THAT(level.json, ::testing::StartsWith("\"" + failed)) << level.json;
  EXPECT_THAT(level.json, HasSubstr("failed")) << "the recorder's own line";
  // Asking for the level does not use up the failure or free the slot; the stop below does, and
  // reports the same text.
  EXPECT_EQ(call("chat_voice_input_level").json, level.json) << "until the recording is stopped";

  const CommandReply stopped = call("chat_voice_input_stop_and_transcribe");
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.json, level.json);
  EXPECT_EQ(call("chat_voice_input_level").json, R"({"recording":false,"level":0.0})");
  EXPECT_TRUE(recording_dirs().empty());
}

TEST_F(VoiceCommandsTest, TheApplicationsExitCancelsAHeldRecording) {
  // The file is written beside the temporary directory, not in it, so recording_dirs() does not
  // count it.
  write_recorder(exits_on_interrupt(0, "echo $$ > \"$TMPDIR/../recorder.pid\""));
  ASSERT_TRUE(call("chat_voice_input_start").ok);
  const fs::path pid_file = dir_->path() / "recorder.pid";
  // The shell creates the file before echo fills it, so existence alone could give an empty text
  // to std::stoi.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const pid_t pid = std::stoi(platform::read_file(pid_file).value());
  router_.shut_down();
  // Signal 0 only asks whether the process exists. A child that had ended but was not reaped would
  // still be found, so -1 means it was waited for as well.
  EXPECT_EQ(::kill(pid, 0), -1) << "the recorder was stopped";
  EXPECT_TRUE(recording_dirs().empty());
}

}  // namespace
}  // namespace tarvik::desktop::chat::voice
