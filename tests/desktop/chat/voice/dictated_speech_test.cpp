// A sentence spoken into the microphone of a private PipeWire session while
// the composer dictates comes back from stop and transcribe with its words,
// recorded by the real `pw-record` and read by the local speech-to-text
// program this build ships.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "desktop/chat/voice/commands.h"
#include "platform/files.h"
#include "support/command_support.h"
#include "support/pipewire_session.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::chat::voice {
namespace {

using namespace std::chrono_literals;

TEST(DictatedSpeech, IsTranscribedWithItsKeyWords) {
  const platform::TempDir root = platform::TempDir::create("dictated-speech-").value();
  ASSERT_TRUE(platform::write_file(root.path() / "model.bin", "", 0600));  // the stock model
  test_support::ScopedEnv env;
  env.set("TARVIK_WHISPER_CLI_PATH", TARVIK_STT_PATH)
      .set("TARVIK_WHISPER_MODEL_PATH", (root.path() / "model.bin").string())
      .set("TMPDIR", root.path().string());
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;

  AppState state("/out", DesktopDistribution::employee);
  RecordingEventSink events;
  Router router({chat_voice_family()}, {state, events});
  const CommandReply status = test_support::call(router, "chat_voice_input_status");
  ASSERT_NE(status.json.find(R"("ready":true)"), std::string::npos) << status.json;

  const CommandReply started = test_support::call(router, "chat_voice_input_start");
  ASSERT_TRUE(started.ok) << started.json;
  std::this_thread::sleep_for(300ms);  // the recorder connects to the source
  ASSERT_TRUE((*session)->play_speech("Please schedule the budget review with the customer on Friday."));
  ASSERT_TRUE((*session)->wait_for_players(15s));
  std::this_thread::sleep_for(300ms);  // the recorder's last blocks of the sentence

  const CommandReply transcript = test_support::call(router, "chat_voice_input_stop_and_transcribe");
  ASSERT_TRUE(transcript.ok) << transcript.json;
  auto value = json::parse(transcript.json);
  ASSERT_TRUE(value);
  const std::string text = value->find("text")->as_string();
  for (const std::string_view word : {"budget", "customer", "friday"}) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find(word), std::string::npos) << word << " in: " << text;
  }
  EXPECT_EQ(value->find("model")->as_string(), "ggml-base.en-q5_1.bin");
  EXPECT_GT(value->find("durationMs")->as_unsigned(), 1000u);
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.path()))
    if (entry.path().filename().string().starts_with("tarvik-voice-input-")) ++left;
  EXPECT_EQ(left, 0u) << "the recording's directory is removed with the transcript";
}

}  // namespace
}  // namespace tarvik::desktop::chat::voice
