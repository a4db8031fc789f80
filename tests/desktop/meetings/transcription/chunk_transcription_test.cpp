/*
 * Exercises the transcription of one audio chunk at two levels: the live client's HTTP call, and
 * the fallback that walks a list of model ids until one gives text. The remote tests point the
 * client at a local HttpPeer and check requests, error texts, time-outs and cancellation, while
 * the fallback tests mostly use a ScriptedClient that answers from a map. A recorder that keeps or
 * refuses attempts shows what the fallback reported for each model it tried. Short checks of local
 * responses and of reading chunk files close the set.
 */
#include "desktop/meetings/transcription/chunk_transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/encoding.h"
#include "platform/runtime.h"
#include "support/http_peer.h"
#include "support/scoped_env.h"
#include "transcription_test_support.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CancellationToken;
using test_support::HttpPeer;
using test_support::reply_json;
using test_support::reply_text;

// The client gets the base address ending in /api/v1 and adds the rest of this path itself.
constexpr const char* transcription_path = "/api/v1/audio/transcriptions";
constexpr const char* test_key = "sk-or-test-7d1e";
// Any bytes do for the service; it is the peer.
const std::string wav_bytes("RIFF\x24\0\0\0WAVEfmt ", 16);

// Keeps every attempt it is handed.
class KeptAttempts final : public TranscriptionAttemptRecorder {
 public:
  // Never fails, so with this recorder only the answers decide how far the fallback goes.
  Status record_attempt(const MeetingAudioTranscriptionAttempt& attempt) override {
    attempts.push_back(attempt);
    return ok();
  }
  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& attempt : attempts) out.push_back(attempt.outcome);
    return out;
  }
  std::vector<MeetingAudioTranscriptionAttempt> attempts;
};

// ---- Remote transcription against the local peer ----

class RemoteTranscription : public ::testing::Test {
 protected:
  // Unset so that values from the machine's own environment cannot find their way into the
  // requests.
  RemoteTranscription() { env.set("OPENAI_ORG_ID", std::nullopt).set("OPENAI_PROJECT_ID", std::nullopt); }

  LiveMeetingAudioTranscriptionClient::LlmClientFactory peer_factory() {
    // Captures the fixture, so a client holding this factory must not outlive it. The counter
    // shows how often the client really calls it.
    return [this] {
      ++builds;
      return llm::LlmClient::with_openrouter_config(test_key, peer.url("/api/v1"));
    };
  }
  // The timed tests pass a short bound; the others keep the program's own.
  LiveMeetingAudioTranscriptionClient client(std::chrono::nanoseconds bound = remote_transcription_timeout) {
    return {peer_factory(), bound};
  }

  test_support::ScopedEnv env;
  HttpPeer peer;
  // Atomic because the factory runs on whichever thread needs the client first.
  std::atomic<int> builds = 0;
};

TEST_F(RemoteTranscription, TheChunkIsSentAsBase64WavAndTheAnswerComesBack) {
  // The spaces around the text are deliberate: the client must hand the answer on untrimmed.
  peer.on("POST", transcription_path, reply_json(200, R"({"text":" Hello there. ","usage":{"seconds":10}})"));
  LiveMeetingAudioTranscriptionClient live(peer_factory(), remote_transcription_timeout);
  const auto answer = live.transcribe_audio(wav_bytes, "openai/whisper-1", "en", CancellationToken());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->text, " Hello there. ");
  EXPECT_EQ(answer->usage, json::Value::object({{"seconds", 10}}));

  // The file variant sends the bytes too, and no language when none is given.
  const auto from_file = live.transcribe_audio_file("/nonexistent/chunk.wav", wav_bytes, "openai/whisper-1",
                                                    std::nullopt, CancellationToken());
  ASSERT_TRUE(from_file) << from_file.error().message;

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + test_key);
  const std::string data = base64_encode(wav_bytes);
  // The 16 bytes become 24 characters. The A's in the middle come from the NUL bytes, so the data
  // was not cut at the first of them.
  EXPECT_EQ(data, "UklGRiQAAABXQVZFZm10IA==");
  // Compared as whole text, which also fixes the order of the keys. Without a language the key is
  // left out; it is not sent as null.
  EXPECT_EQ(requests[0].body,
            R"({"input_audio":{"data":")" + data + R"(","format":"wav"},"model":"openai/whisper-1","language":"en"})");
  EXPECT_EQ(requests[1].body,
            R"({"input_audio":{"data":")" + data + R"(","format":"wav"},"model":"openai/whisper-1"})");
  // The second call used the client that the first one had built.
  EXPECT_EQ(builds, 1);
}

TEST_F(RemoteTranscription, FailuresBecomeTheirUserFacingTexts) {
  const struct {
    std::string name;
    test_support::Reply reply;
    std::string text;
  } cases[] = {
      {"an error body", reply_json(502, R"({"error":{"message":"upstream provider is down","code":502}})"),
       "LLM API error: upstream provider is down"},
      {"a refusal without JSON", reply_text(500, "<html>oops</html>"),
       "LLM API error: unexpected response format (expected value at line 1 column 1)"},
      {"a success that is no transcription", reply_json(200, R"({"result":"x"})"), "LLM API error: network error"},
  };
  for (const auto& c : cases) {
    // Setting the same path again puts this case's reply in place of the one before.
    peer.on("POST", transcription_path, c.reply);
    auto live = client();
    const auto answer = live.transcribe_audio(wav_bytes, "openai/whisper-1", std::nullopt, CancellationToken());
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.text) << c.name;
  }
}

TEST_F(RemoteTranscription, NoServiceIsAConnectionFailure) {
  int closed_port = 0;
  {
    // Started only to obtain a port number. The peer is destroyed at the end of this block, so
    // nothing listens there when the call is made.
    const HttpPeer gone;
    closed_port = gone.port();
  }
  LiveMeetingAudioTranscriptionClient live(
      [&] {
        return llm::LlmClient::with_openrouter_config(test_key, fmt::format("http://127.0.0.1:{}/api/v1", closed_port));
      },
      remote_transcription_timeout);
  const auto answer = live.transcribe_audio(wav_bytes, "openai/whisper-1", std::nullopt, CancellationToken());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "LLM API error: connection failed");
}

TEST_F(RemoteTranscription, AReplyLaterThanTheBoundIsAbandoned) {
  peer.on("POST", transcription_path, reply_json(200, R"({"text":"late"})").after(3s));
  auto live = client(200ms);
  const auto started = platform::Clock::now();
  const auto answer = live.transcribe_audio(wav_bytes, "openai/whisper-1", std::nullopt, CancellationToken());
  const auto elapsed = platform::Clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "LLM API error: invalid argument (request timed out after 200ms)");
  // The lower limit shows that the bound was waited out. The upper one lies below the peer's 3 s,
  // so the call did not wait for the reply.
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 2s);
}

TEST_F(RemoteTranscription, TheProgramsBoundIsNinetySeconds) {
  // The program's client waits 90 s, and its time-out text says so.
  EXPECT_EQ(remote_transcription_timeout, 90s);
  // Builds the error directly instead of waiting for it. The text gives the bound in milliseconds:
  // 90 s is 90000ms.
  const auto timed_out = llm::to_agent_error(llm::timeout_error(remote_transcription_timeout));
  EXPECT_EQ(user_facing_message(timed_out), "LLM API error: invalid argument (request timed out after 90000ms)");
}

TEST_F(RemoteTranscription, ACancelledWaitEndsAtOnceAsCancelled) {
  peer.on("POST", transcription_path, reply_json(200, R"({"text":"late"})").after(3s));
  auto live = client();
  const CancellationToken cancel;
  std::thread canceller([&] {
    // Waits until the request has reached the peer, so the cancellation meets a call that is under
    // way and not one still to start.
    peer.wait_for_requests(1, 2s);
    cancel.cancel();
  });
  const auto started = platform::Clock::now();
  const auto answer = live.transcribe_audio(wav_bytes, "openai/whisper-1", std::nullopt, cancel);
  // Must come before the first ASSERT, which returns from the test on failure: destroying a thread
  // that was not joined ends the whole program.
  canceller.join();
  ASSERT_FALSE(answer);
  // The kind is checked, not the text, because callers tell a cancellation from a failure by it.
  EXPECT_TRUE(answer.error().is(ErrorKind::cancelled)) << answer.error().message;
  EXPECT_LT(platform::Clock::now() - started, 2s);
}

TEST_F(RemoteTranscription, TheDefaultClientIsBuiltFromTheEnvironment) {
  env.set("OPENROUTER_API_KEY", test_key);
  LiveMeetingAudioTranscriptionClient live;
  // Only the address is compared; no transcription is requested, so the test does not depend on
  // the real service.
  const auto remote = live.remote_client();
  ASSERT_TRUE(remote) << remote.error().message;
  EXPECT_EQ(remote->audio_transcriptions_url(), "https://openrouter.ai/api/v1/audio/transcriptions");
}

TEST_F(RemoteTranscription, AMissingKeyIsTriedOnceAndItsTextKept) {
  env.set("OPENROUTER_API_KEY", std::nullopt);
  // Uses from_env in place of the peer's factory, so that the missing key makes building the
  // client fail.
  LiveMeetingAudioTranscriptionClient live(
      [this] {
        ++builds;
        return llm::LlmClient::from_env();
      },
      remote_transcription_timeout);
  KeptAttempts attempts;
  const auto result =
      transcribe_chunk_with_fallback(live, std::nullopt, wav_bytes, {"openai/whisper-1", "mistral/voxtral-small"},
                                     std::nullopt, &attempts, CancellationToken());
  ASSERT_FALSE(result);
  // Each failure is listed as model id and text, in the order tried and joined by semicolons. The
  // second model repeats the first one's text because it meets the same stored error.
  EXPECT_EQ(result.error().message,
            "All meeting transcription candidates failed: openai/whisper-1: Config: OPENROUTER_API_KEY not set; "
            "mistral/voxtral-small: Config: OPENROUTER_API_KEY not set");
  // The client could not be built, yet each model still counts as an attempt of its own.
  ASSERT_EQ(attempts.attempts.size(), 2u);
  for (const auto& attempt : attempts.attempts) {
    EXPECT_EQ(attempt.outcome, "failed");
    EXPECT_EQ(attempt.sanitized_error, "Config: OPENROUTER_API_KEY not set");
  }
  // Setting the key afterwards changes nothing for this client value.
  env.set("OPENROUTER_API_KEY", test_key);
  const auto kept = live.remote_client();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "Config: OPENROUTER_API_KEY not set");
  // The client was needed three times, by two models and by remote_client(), and built once. A
  // failed build is kept just as a successful one is.
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(RemoteTranscription, RacingCallsBuildTheClientOnce) {
  peer.on("POST", transcription_path, reply_json(200, R"({"text":"ok"})"));
  // All six threads share this one client, so its first use is contested.
  auto live = client();
  std::vector<std::thread> callers;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&] {
      // Threads only count here; the check waits until they have all been joined.
      if (live.transcribe_audio(wav_bytes, "openai/whisper-1", std::nullopt, CancellationToken())) ++answered;
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(builds, 1);
}

TEST_F(RemoteTranscription, ATimedOutModelFallsBackToTheNextOne) {
  peer.on("POST", transcription_path, [](const test_support::PeerRequest& request) {
    // The delay is tied to the model id in the body, so one peer can play a slow and a fast model.
    if (request.body.find(R"("model":"openai/slow")") != std::string::npos)
      return reply_json(200, R"({"text":"too late"})").after(3s);
    return reply_json(200, R"({"text":"sixsix","usage":{"cost":0.001}})");
  });
  // The bound holds for each model separately. The slow one uses up its 150 ms, and the next still
  // gets time to answer.
  auto live = client(150ms);
  KeptAttempts attempts;
  const auto result = transcribe_chunk_with_fallback(live, std::nullopt, wav_bytes, {"openai/slow", "openai/fast"},
                                                     "en", &attempts, CancellationToken());
  ASSERT_TRUE(result) << result.error().message;
  // The outer value says that no error occurred, the inner one that some model gave text.
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->model, "openai/fast");
  EXPECT_EQ((*result)->response.text, "sixsix");
  EXPECT_EQ(attempts.outcomes(), (std::vector<std::string>{"failed", "success"}));
  EXPECT_EQ(attempts.attempts[0].sanitized_error, "LLM API error: invalid argument (request timed out after 150ms)");
  // A timed-out attempt is recorded with the time it really took, so at least the bound.
  EXPECT_GE(attempts.attempts[0].duration_ms, 150u);
  EXPECT_FALSE(attempts.attempts[0].text_chars);
  EXPECT_EQ(attempts.attempts[1].text_chars, 6u);
  EXPECT_EQ(attempts.attempts[1].usage, json::Value::object({{"cost", 0.001}}));
  EXPECT_EQ(attempts.attempts[1].language, "en");
}

// ---- The fallback over a scripted client ----

// Answers per model: a text, or an error when the text starts with "!".
class ScriptedClient final : public MeetingAudioTranscriptionClient {
 public:
  // Maps a model id to its scripted answer, so the order of the candidates stays with the caller.
  explicit ScriptedClient(std::map<std::string, std::string> script) : script_(std::move(script)) {}

  Result<OpenRouterAudioTranscriptionResponse> transcribe_audio(std::string_view bytes, std::string_view model,
                                                                const std::optional<std::string>& language,
                                                                const CancellationToken&) override {
    // Writes operation, model, language and data as one text, with "-" for no language, so that a
    // test can compare whole calls.
    calls.push_back("bytes " + std::string(model) + " " + language.value_or("-") + " " + std::string(bytes));
    return answer(model);
  }
  Result<OpenRouterAudioTranscriptionResponse> transcribe_audio_file(const fs::path& path, std::string_view,
                                                                     std::string_view model,
                                                                     const std::optional<std::string>& language,
                                                                     const CancellationToken&) override {
    // Logs the path instead of the bytes, which shows which of the two operations was chosen.
    calls.push_back("file " + std::string(model) + " " + language.value_or("-") + " " + path.string());
    return answer(model);
  }

  std::vector<std::string> calls;

 private:
  Result<OpenRouterAudioTranscriptionResponse> answer(std::string_view model) const {
    // at() throws for a model that is not in the script, so an unexpected candidate cannot pass
    // unnoticed.
    const std::string& text = script_.at(std::string(model));
    if (text.starts_with("!")) return make_error(text.substr(1));
    // The usage names the model, so a test can see whose answer an attempt's usage came from.
    return OpenRouterAudioTranscriptionResponse{text, json::Value::object({{"model", std::string(model)}})};
  }
  std::map<std::string, std::string> script_;
};

TEST(TranscriptionFallback, TableOfCandidates) {
  // There are three ways to end: an answer from the first model that gives text, an empty optional
  // when every model came back blank, and an error as soon as at least one failed and none
  // answered. The error lists the failures first and the blank ones after them, so a blank, b
  // failed, c blank reads b, a, c.
  const struct {
    std::string name;
    std::vector<std::string> candidates;
    std::map<std::string, std::string> script;
    std::vector<std::string> outcomes;
    std::optional<std::string> model;  // the answer's, when one answered
    std::optional<std::string> error;
  } cases[] = {
      {"first fails, second empty, third answers",
       {"a", "b", "c", "d"},
       {{"a", "!a broke"}, {"b", " \n\t"}, {"c", " words here "}, {"d", "never asked"}},
       {"failed", "empty_transcript", "success"},
       "c",
       std::nullopt},
      {"all empty",
       {"a", "b"},
       {{"a", ""}, {"b", "  "}},
       {"empty_transcript", "empty_transcript"},
       std::nullopt,
       std::nullopt},
      {"all fail",
       {"a", "b"},
       {{"a", "!a broke"}, {"b", "!b broke"}},
       {"failed", "failed"},
       std::nullopt,
       "All meeting transcription candidates failed: a: a broke; b: b broke"},
      {"empty answers are listed after the failures",
       {"a", "b", "c"},
       {{"a", ""}, {"b", "!b broke"}, {"c", " "}},
       {"empty_transcript", "failed", "empty_transcript"},
       std::nullopt,
       "All meeting transcription candidates failed: b: b broke; a: empty transcript; c: empty transcript"},
      {"the local default fails, a remote model is empty",
       {"local/whisper-base.en-q5_1", "openai/whisper-1"},
       {{"local/whisper-base.en-q5_1", "!Audio file did not capture any audio."}, {"openai/whisper-1", ""}},
       {"failed", "empty_transcript"},
       std::nullopt,
       "All meeting transcription candidates failed: local/whisper-base.en-q5_1: Audio file did not capture any "
       "audio.; openai/whisper-1: empty transcript"},
      {"no candidates: the default model",
       {" ", ""},
       {{"local/whisper-base.en-q5_1", "hi"}},
       {"success"},
       "local/whisper-base.en-q5_1",
       std::nullopt},
      {"a repeat is tried once",
       {"a", " a "},
       {{"a", "!a broke"}},
       {"failed"},
       std::nullopt,
       "All meeting transcription candidates failed: a: a broke"},
  };
  for (const auto& c : cases) {
    ScriptedClient client(c.script);
    KeptAttempts attempts;
    // In the first case a fails, the white space from b trims to nothing, and c answers, so d is
    // never asked: three outcomes and three calls.
    const auto result = transcribe_chunk_with_fallback(client, std::nullopt, "wav", c.candidates, std::nullopt,
                                                       &attempts, CancellationToken());
    EXPECT_EQ(attempts.outcomes(), c.outcomes) << c.name;
    // One call per recorded attempt: models after the answer and repeated ids must not reach the
    // client at all.
    EXPECT_EQ(client.calls.size(), c.outcomes.size()) << c.name;
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
      // An error holds no value, so the checks below do not apply.
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    // Without an error, an empty result means that all models were heard and none gave text.
    EXPECT_EQ(result->has_value(), c.model.has_value()) << c.name;
    if (c.model) {
      EXPECT_EQ((*result)->model, *c.model) << c.name;
      EXPECT_EQ((*result)->response.text, c.script.at(*c.model)) << c.name << ": handed on untrimmed";
    }
  }
}

TEST(TranscriptionFallback, AttemptsCarryTheirFieldsInOrder) {
  ScriptedClient client({{"a", "!a broke"}, {"b", "  h\u00e9llo w\u00f6rld\n"}});
  KeptAttempts attempts;
  // The path is given together with the bytes; the call log at the end shows which of them the
  // client was asked to use.
  const auto result = transcribe_chunk_with_fallback(client, fs::path("/c/mic/000001.wav"), "wav", {"a", "b"}, "de",
                                                     &attempts, CancellationToken());
  ASSERT_TRUE(result && *result);
  ASSERT_EQ(attempts.attempts.size(), 2u);
  const auto& failed = attempts.attempts[0];
  EXPECT_EQ(failed.model, "a");
  EXPECT_EQ(failed.language, "de");
  EXPECT_EQ(failed.outcome, "failed");
  EXPECT_EQ(failed.sanitized_error, "a broke");
  EXPECT_FALSE(failed.text_chars);
  EXPECT_FALSE(failed.usage);
  const auto& answered = attempts.attempts[1];
  EXPECT_EQ(answered.model, "b");
  EXPECT_EQ(answered.outcome, "success");
  // The trimmed text is 5 + 1 + 5 characters long. In UTF-8 it takes 13 bytes, because the two
  // accented letters need two each, and untrimmed it has 14 characters.
  EXPECT_EQ(answered.text_chars, 11u);  // characters, not bytes, of the trimmed text
  EXPECT_EQ(answered.usage, json::Value::object({{"model", "b"}}));
  EXPECT_FALSE(answered.sanitized_error);
  for (const auto& attempt : attempts.attempts) {
    EXPECT_TRUE(parse_rfc3339(attempt.started_at)) << attempt.started_at;
    EXPECT_TRUE(parse_rfc3339(attempt.completed_at)) << attempt.completed_at;
    // Compared as text, which follows time order as long as both stamps have the same layout and
    // offset.
    EXPECT_LE(attempt.started_at, attempt.completed_at);
  }
  // With a path the file operation is used, with the language.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"file a de /c/mic/000001.wav", "file b de /c/mic/000001.wav"}));

  ScriptedClient bytes_only(std::map<std::string, std::string>{{"a", "x"}});
  // No path selects the operation on bytes, and a null recorder is accepted.
  ASSERT_TRUE(transcribe_chunk_with_fallback(bytes_only, std::nullopt, "wav", {"a"}, std::nullopt, nullptr,
                                             CancellationToken()));
  EXPECT_EQ(bytes_only.calls, (std::vector<std::string>{"bytes a - wav"}));
}

class RefusingRecorder final : public TranscriptionAttemptRecorder {
 public:
  // Counts before it fails, so the test can see that recording was not tried a second time.
  Status record_attempt(const MeetingAudioTranscriptionAttempt&) override {
    ++calls;
    return make_error("No space left on device");
  }
  int calls = 0;
};

TEST(TranscriptionFallback, AnAttemptThatCannotBeRecordedEndsTheFallback) {
  // The three texts stand for the three outcomes: a failure, an answer and an empty transcript.
  // Even an answer already in hand is given up when its attempt cannot be recorded.
  for (const std::string first : {"!a broke", "an answer", ""}) {
    ScriptedClient client({{"a", first}, {"b", "never asked"}});
    RefusingRecorder recorder;
    const auto result = transcribe_chunk_with_fallback(client, std::nullopt, "wav", {"a", "b"}, std::nullopt, &recorder,
                                                       CancellationToken());
    ASSERT_FALSE(result) << first;
    EXPECT_EQ(result.error().message, "Failed to write meeting transcription attempt ledger: No space left on device");
    EXPECT_EQ(recorder.calls, 1) << first;
    // The second model is not asked, since the recording error ends the loop and does not count as
    // a failure of the first model.
    EXPECT_EQ(client.calls.size(), 1u) << first;
  }
}

TEST(TranscriptionFallback, ACancelledTokenTriesNothingAndRecordsNothing) {
  ScriptedClient client(std::map<std::string, std::string>{{"a", "x"}});
  KeptAttempts attempts;
  const CancellationToken cancel;
  // Cancelled before the call, so the token has to be looked at ahead of the first model;
  // otherwise there would be a call and an attempt.
  cancel.cancel();
  const auto result =
      transcribe_chunk_with_fallback(client, std::nullopt, "wav", {"a"}, std::nullopt, &attempts, cancel);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled));
  EXPECT_TRUE(client.calls.empty());
  EXPECT_TRUE(attempts.attempts.empty());
}

// ---- Local responses and chunk files ----

TEST(LocalTranscription, TheUsageNamesTheEngineAndTheModelFile) {
  // The text is kept untrimmed, as with remote answers. The file name is derived from the id:
  // "local/whisper-" gives way to "ggml-" and ".bin" is added.
  const auto response = local_whisper_response("  some words ", "local/whisper-small.en-q5_1");
  EXPECT_EQ(response.text, "  some words ");
  ASSERT_TRUE(response.usage);
  EXPECT_EQ(json::to_string(*response.usage),
            R"({"engine":"whisper-cli","local":true,"model":"local/whisper-small.en-q5_1",)"
            R"("model_file":"ggml-small.en-q5_1.bin"})");
}

TEST(ChunkFiles, AChunkIsReadWholeAndARemovedOneIsNamed) {
  const testing::CaptureDir capture;
  // Only chunk_path is filled in, as reading a chunk needs nothing else from it.
  meetings::capture::CaptureAudioChunk chunk;
  chunk.chunk_path = capture.directory / "mic" / "000001.wav";
  // The length 5 is needed because the text starts with a NUL byte and would otherwise be taken as
  // empty. With 200005 bytes in all, a reader that stopped at the NUL or after one small buffer
  // would come up short.
  const std::string bytes = std::string(200000, 'x') + std::string("\0tail", 5);
  capture.write(chunk.chunk_path, bytes);
  const auto read = read_audio_chunk(chunk);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, bytes);

  // The second read must go to the disk again and fail with the path and the system's reason.
  fs::remove(chunk.chunk_path);
  const auto removed = read_audio_chunk(chunk);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message,
            "failed to read audio chunk " + chunk.chunk_path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
