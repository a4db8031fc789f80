// Local models through the runner, played by a stub speech-to-text program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <thread>

#include "desktop/meetings/transcription/chunk_transcription.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/whisper_model_file.h"
#include "transcription_test_support.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CancellationToken;

// A WAV header and a few samples: enough for the runner's size check; the
// stub does not look at the audio.
const std::string chunk_bytes = std::string("RIFF\x44\0\0\0WAVEfmt ", 16) + std::string(64, '\x01');

// Keeps the attempts in the order they arrive, since the tests index them by candidate position.
// It answers ok to each, so recording is not what makes a transcription fail here.
class KeptAttempts final : public TranscriptionAttemptRecorder {
 public:
  Status record_attempt(const MeetingAudioTranscriptionAttempt& attempt) override {
    attempts.push_back(attempt);
    return ok();
  }
  std::vector<MeetingAudioTranscriptionAttempt> attempts;
};

class LocalCandidates : public ::testing::Test {
 protected:
  LocalCandidates() {
    // An empty file is enough for a model: the stub only logs the path it is given and does not
    // open it.
    capture.write(model, "");
    capture.write(chunk_path, chunk_bytes);
    env.set("TARVIK_WHISPER_MODEL_PATH", model.string())
        .set("TARVIK_WHISPER_TIMEOUT_SECS", std::nullopt)
        .set("OPENAI_ORG_ID", std::nullopt)
        .set("OPENAI_PROJECT_ID", std::nullopt);
  }

  // A stub program: appends its arguments, one run a line, to "runs", then
  // runs `body` (sh) with $BASE set to the value after "-of".
  void stub(std::string_view body) {
    const fs::path script = capture.temp.path() / "whisper-cli";
    // `body` goes in as a format argument, so braces inside it are left alone, while braces in the
    // template itself would be read as fields. The arguments are logged before the loop because
    // the loop shifts them away. The script is started through its "#!" line, hence the execute
    // bit set afterwards.
    capture.write(script, fmt::format(R"(#!/bin/sh
echo "$@" >> "{}"
while [ $# -gt 0 ]; do [ "$1" = "-of" ] && BASE="$2"; shift; done
{}
)",
                                      runs_file.string(), body));
    ::chmod(script.c_str(), 0755);
    env.set("TARVIK_WHISPER_CLI_PATH", script.string());
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    // No file yet means the program has not started, which reads as zero runs; the cancellation
    // test polls on that.
    const auto text = platform::read_file(runs_file);
    if (!text) return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      lines.emplace_back(rest.substr(0, end));
      // Without the npos case, `end + 1` would wrap to 0, nothing would be removed and the loop
      // would not end on a last line that lacks its newline.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
  }
  // The private workspace of a run: the folder of its "-of" output base.
  static fs::path workspace_of(std::string_view run) {
    // The spaces on both sides keep the flag from matching inside a longer word. A run with "-of
    // /tmp/tarvik-local-whisper-ab/out -nth 0.95" gives "/tmp/tarvik-local-whisper-ab". The base
    // ends at the next space, so this holds only for temporary paths without spaces.
    constexpr std::string_view flag = " -of ";
    const auto at = run.find(flag);
    if (at == std::string_view::npos) return {};
    const std::string_view base = run.substr(at + flag.size());
    return fs::path(base.substr(0, base.find(' '))).parent_path();
  }

  // Declared first because the three paths below are built from it, and members are initialised in
  // declaration order.
  testing::CaptureDir capture;
  fs::path model = capture.temp.path() / "model.bin";
  fs::path runs_file = capture.temp.path() / "runs";
  fs::path chunk_path = capture.directory / "mic" / "000001.wav";
  test_support::ScopedEnv env;
  test_support::HttpPeer peer;
};

TEST_F(LocalCandidates, ALocalModelReadsTheChunkFileItself) {
  // The stub leaves its transcript in the output base plus ".txt" and prints nothing. The text
  // carries a blank-audio marker, a carriage return, a line break and doubled spaces, all of which
  // must be gone from the answer.
  stub(R"(printf '[BLANK_AUDIO]\n  the customer\r\n asked  for a discount \n' > "$BASE.txt")");
  LiveMeetingAudioTranscriptionClient client;
  KeptAttempts attempts;
  const auto result = transcribe_chunk_file_with_fallback(
      client, chunk_path, chunk_bytes, {"local/whisper-small.en-q5_1"}, "en", &attempts, CancellationToken());
  ASSERT_TRUE(result) << result.error().message;
  // Two levels: the outer result says whether the candidates could be tried without an error, the
  // inner one whether a transcript came out of it.
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->model, "local/whisper-small.en-q5_1");
  EXPECT_EQ((*result)->response.text, "the customer asked for a discount");
  ASSERT_TRUE((*result)->response.usage);
  // The model file handed over is "model.bin", yet the usage names "ggml-small.en-q5_1.bin": the
  // name follows the requested model and not the path. The comparison is on the whole text, so the
  // order of the keys counts too.
  EXPECT_EQ(json::to_string(*(*result)->response.usage),
            R"({"engine":"whisper-cli","local":true,"model":"local/whisper-small.en-q5_1",)"
            R"("model_file":"ggml-small.en-q5_1.bin"})");
  ASSERT_EQ(attempts.attempts.size(), 1u);
  EXPECT_EQ(attempts.attempts[0].outcome, "success");
  // Counted on the cleaned text: 3 + 8 + 5 + 3 + 1 + 8 letters and 5 spaces make 33.
  EXPECT_EQ(attempts.attempts[0].text_chars, 33u);
  EXPECT_EQ(attempts.attempts[0].usage, (*result)->response.usage);

  const auto lines = runs();
  ASSERT_EQ(lines.size(), 1u);
  // No copy of the audio: the program is handed the chunk's own path.
  EXPECT_NE(lines[0].find("-f " + chunk_path.string() + " "), std::string::npos) << lines[0];
  // The space after the path pins the end of the argument, so a longer path that merely begins the
  // same does not match.
  EXPECT_NE(lines[0].find("-m " + model.string() + " "), std::string::npos) << lines[0];
}

TEST_F(LocalCandidates, BytesGoThroughAPrivateCopy) {
  stub(R"(echo "from bytes" > "$BASE.txt")");
  LiveMeetingAudioTranscriptionClient client;
  // Calls the client directly, without the fallback function, so there is no chunk path to hand on
  // and the bytes need a file of their own.
  const auto answer =
      client.transcribe_audio(chunk_bytes, "local/whisper-base.en-q5_1", std::nullopt, CancellationToken());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->text, "from bytes");
  const auto lines = runs();
  ASSERT_EQ(lines.size(), 1u);
  // The fixture has written the same bytes to the chunk path, so a run that read that file instead
  // of the copy would show up here.
  EXPECT_EQ(lines[0].find(chunk_path.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("tarvik-local-whisper-"), std::string::npos) << lines[0];
}

TEST_F(LocalCandidates, AnEmptyLocalRunIsRetriedThenCountsAsEmpty) {
  stub(R"(echo "[BLANK_AUDIO]" > "$BASE.txt")");
  LiveMeetingAudioTranscriptionClient client;
  KeptAttempts attempts;
  const auto result = transcribe_chunk_file_with_fallback(
      client, chunk_path, chunk_bytes, {"local/whisper-base.en-q5_1"}, std::nullopt, &attempts, CancellationToken());
  ASSERT_TRUE(result) << result.error().message;
  // Blank audio from the only candidate is a success that holds nothing, not an error.
  EXPECT_FALSE(*result);
  ASSERT_EQ(attempts.attempts.size(), 1u);
  EXPECT_EQ(attempts.attempts[0].outcome, "empty_transcript");
  EXPECT_EQ(attempts.attempts[0].text_chars, 0u);
  const auto lines = runs();
  // Two runs of the program but a single recorded attempt: the retry takes place inside the
  // candidate. Only the second run is checked for the changed threshold at the end of its
  // arguments.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("-nth 0.95")) << lines[1];
}

TEST_F(LocalCandidates, AFailingLocalModelFallsBackToARemoteOne) {
  stub(R"(echo "  model exploded  " >&2; exit 1)");
  // A 200 reply whose text is only blanks counts as an empty transcript, so neither candidate
  // yields anything.
  peer.on("POST", "/api/v1/audio/transcriptions", test_support::reply_json(200, R"({"text":"  "})"));
  LiveMeetingAudioTranscriptionClient client(
      [&] { return llm::LlmClient::with_openrouter_config("sk-or-test", peer.url("/api/v1")); },
      remote_transcription_timeout);
  KeptAttempts attempts;
  const auto result = transcribe_chunk_file_with_fallback(client, chunk_path, chunk_bytes,
                                                          {"local/whisper-base.en-q5_1", "openai/whisper-1"},
                                                          std::nullopt, &attempts, CancellationToken());
  // The blanks the stub printed around its message are trimmed, and the exit code is part of the
  // text.
  const std::string runner_text = "Local whisper-cli transcription failed with status exit status: 1: model exploded";
  // An empty last candidate does not turn this into the empty success of the test above: with an
  // earlier candidate failed, the whole call is an error that lists each candidate with its
  // reason.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "All meeting transcription candidates failed: local/whisper-base.en-q5_1: " +
                                        runner_text + "; openai/whisper-1: empty transcript");
  ASSERT_EQ(attempts.attempts.size(), 2u);
  EXPECT_EQ(attempts.attempts[0].outcome, "failed");
  // The recorded error is the runner's text alone; the candidate's name is put in front only in
  // the combined message.
  EXPECT_EQ(attempts.attempts[0].sanitized_error, runner_text);
  EXPECT_EQ(attempts.attempts[1].outcome, "empty_transcript");
  // The remote candidate is not asked a second time after its empty answer, unlike the local one.
  ASSERT_EQ(peer.requests().size(), 1u);
}

TEST_F(LocalCandidates, ACancelledWaitLeavesTheRunBehind) {
  stub(R"(sleep 2; echo late > "$BASE.txt")");
  LiveMeetingAudioTranscriptionClient client;
  KeptAttempts attempts;
  const CancellationToken cancel;
  std::thread canceller([&] {
    // Long enough for the call to be under way, and far below the stub's two seconds.
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  const auto started = platform::Clock::now();
  const auto result = transcribe_chunk_file_with_fallback(
      client, chunk_path, chunk_bytes, {"local/whisper-base.en-q5_1"}, std::nullopt, &attempts, cancel);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled)) << result.error().message;
  // The bound lies between the cancel at 200 ms and the end of the stub at 2 s, so only a call
  // that stopped waiting for the program can meet it.
  EXPECT_LT(platform::Clock::now() - started, 1500ms);
  // A cancelled candidate leaves no attempt behind, neither failed nor empty.
  EXPECT_TRUE(attempts.attempts.empty());

  // The abandoned run goes on to its end, then removes its workspace; the
  // test waits for that, so that no run outlives it with files in /tmp.
  ASSERT_TRUE(test_support::eventually([&] { return runs().size() == 1; }, 60s));
  const fs::path workspace = workspace_of(runs()[0]);
  // This has to hold before the wait below: an empty path, which workspace_of returns when the
  // flag is missing, does not exist either and would pass at once.
  ASSERT_TRUE(workspace.filename().string().starts_with("tarvik-local-whisper-")) << runs()[0];
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(workspace); }, 60s)) << workspace;
}

// ---- The project's own program ----

// 16-bit mono 16 kHz PCM samples as a WAV file.
std::string wav_of(const std::vector<std::int16_t>& samples) {
  // WAV numbers are little-endian, so the low byte goes first; each conversion to char keeps just
  // the lowest eight bits of the shifted value.
  const auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  // The RIFF size counts what follows it: 4 for "WAVE", 8 + 16 for the format chunk and 8 for the
  // data header, 36 in all, plus the samples. 160000 samples give 320000 data bytes and a size of
  // 320036. The byte rate of 32000 is 16000 samples of 2 bytes.
  std::string wav = "RIFF" + u32(36 + data_bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) +
                    u16(2) + u16(16) + "data" + u32(data_bytes);
  for (const std::int16_t sample : samples) wav += u16(static_cast<std::uint16_t>(sample));
  return wav;
}

// The base constructor runs first, so its other settings stay, among them the path of the empty
// model file. Tests here must not call stub(), which would point the program path back at a
// script.
class ProjectProgram : public LocalCandidates {
 protected:
  ProjectProgram() { env.set("TARVIK_WHISPER_CLI_PATH", TARVIK_STT_PROGRAM); }
};

TEST_F(ProjectProgram, ASpokenChunkIsHeard) {
  const auto spoken = platform::Command("flite")
                          .args({"-voice", "kal16", "-t", "The customer asked for a discount on the contract.", "-o",
                                 chunk_path.string()})
                          .run();
  ASSERT_TRUE(spoken && spoken->status.success()) << "flite did not run";
  // flite has overwritten the fixture's chunk, so the bytes are read again to match the file;
  // `chunk_bytes` no longer does.
  const auto bytes = platform::read_file(chunk_path);
  ASSERT_TRUE(bytes) << bytes.error().message;
  LiveMeetingAudioTranscriptionClient client;
  KeptAttempts attempts;
  const auto result = transcribe_chunk_file_with_fallback(client, chunk_path, *bytes, {"local/whisper-base.en-q5_1"},
                                                          "en", &attempts, CancellationToken());
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  const std::string& text = (*result)->response.text;
  // Looks for two words and not the whole sentence, so other words may be misheard without failing
  // the test.
  EXPECT_NE(text.find("customer"), std::string::npos) << text;
  EXPECT_NE(text.find("discount"), std::string::npos) << text;
  ASSERT_EQ(attempts.attempts.size(), 1u);
  EXPECT_EQ(attempts.attempts[0].outcome, "success");
}

// A whisper.cpp model in the user's folder is taken before the stock
// pointer: whisper.cpp transcribes the chunk. The generated model hears its
// one word in anything, where the pointer's pocketsphinx hears the sentence.
TEST_F(ProjectProgram, AWhisperModelInTheUsersFolderTranscribesTheChunk) {
  const fs::path home = capture.temp.path() / "home";
  const fs::path users_model = test_support::write_whisper_model(
      home / ".local/share/whisper-models" / "ggml-small.en-q5_1.bin", {}, "whispered");
  // The fixture's explicit model path has to go, or the user's folder under the new HOME would not
  // be what decides.
  env.set("TARVIK_WHISPER_MODEL_PATH", std::nullopt)
      .set("TARVIK_WHISPER_RUNTIME_DIR", std::nullopt)
      .set("APPDIR", std::nullopt)
      .set("HOME", home.string());
  const auto spoken = platform::Command("flite")
                          .args({"-voice", "kal16", "-t", "The customer asked for a discount on the contract.", "-o",
                                 chunk_path.string()})
                          .run();
  ASSERT_TRUE(spoken && spoken->status.success()) << "flite did not run";
  // Must exist before the transcription, whose log line is checked at the end.
  const test_support::LogCapture log("info");
  LiveMeetingAudioTranscriptionClient client;
  KeptAttempts attempts;
  const auto result = transcribe_chunk_file_with_fallback(client, chunk_path, platform::read_file(chunk_path).value(),
                                                          {"local/whisper-small.en-q5_1"}, "en", &attempts,
                                                          CancellationToken());
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->response.text, "whispered");
  EXPECT_EQ(json::to_string(*(*result)->response.usage),
            R"({"engine":"whisper-cli","local":true,"model":"local/whisper-small.en-q5_1",)"
            R"("model_file":"ggml-small.en-q5_1.bin"})");
  ASSERT_EQ(attempts.attempts.size(), 1u);
  EXPECT_EQ(attempts.attempts[0].outcome, "success");
  // The text shows which model answered; this line shows that the engine ran once and with the
  // file from the user's folder.
  const std::vector<std::string> engine = log.with("speech-to-text runs whisper.cpp");
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_NE(engine[0].find(users_model.string()), std::string::npos) << engine[0];
}

TEST_F(ProjectProgram, QuietNoiseIsAnEmptyTranscript) {
  // Ten seconds of uniform noise at about -56 dBFS (RMS 90/sqrt(3) of 32768).
  std::vector<std::int16_t> samples(160000);
  // A fixed start value makes the noise the same in each run.
  std::uint32_t state = 12345;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    // The top byte, 0 to 255, is scaled to -90 to 90: 0 gives -90, 128 gives 23040 / 255 - 90 = 0
    // and 255 gives 90. The cast to int comes first because the subtraction would wrap in unsigned
    // arithmetic. The high bits are used since the low ones of such a generator repeat quickly.
    sample = static_cast<std::int16_t>(static_cast<int>(state >> 24) * 180 / 255 - 90);
  }
  const std::string noise = wav_of(samples);
  capture.write(chunk_path, noise);
  LiveMeetingAudioTranscriptionClient client;
  KeptAttempts attempts;
  const auto result = transcribe_chunk_file_with_fallback(client, chunk_path, noise, {"local/whisper-base.en-q5_1"},
                                                          std::nullopt, &attempts, CancellationToken());
  ASSERT_TRUE(result) << result.error().message;
  // The streamed text is evaluated only when the check fails, and then there is a transcript to
  // print.
  EXPECT_FALSE(*result) << (*result)->response.text;
  ASSERT_EQ(attempts.attempts.size(), 1u);
  EXPECT_EQ(attempts.attempts[0].outcome, "empty_transcript");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
