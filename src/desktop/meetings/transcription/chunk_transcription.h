#pragma once
// One audio chunk of a capture turned into text: the models of the candidate
// list are tried in order until one answers with text, every attempt going to
// the attempt ledger. A local model runs the local speech-to-text runner on
// the blocking pool; any other model is sent, as base64 WAV, to the
// language-model service's audio transcription endpoint, bounded to 90 s.
//
//   LiveMeetingAudioTranscriptionClient client;  // one per pass, kept by it
//   auto bytes = TRY(read_audio_chunk(chunk));
//   auto result = TRY(transcribe_chunk_file_with_fallback(
//       client, chunk.chunk_path, bytes, candidates, language, &recorder, cancel));
//   if (!result) ...  // every model answered with empty text
//
// Everything here blocks its calling thread (a task of the worker pool) until
// the transcription ends. A fired cancellation token ends a wait early with
// an error of kind ErrorKind::cancelled, which is never recorded as an
// attempt: the chunk was not tried to its end.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "desktop/core/common/errors.h"
#include "desktop/core/llm/client.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/transcription/attempt_ledger.h"
#include "platform/cancellation.h"
#include "platform/sync.h"

namespace tarvik::desktop::meetings::transcription {

using llm::OpenRouterAudioTranscriptionResponse;

// How long one remote transcription may take from the moment it is sent.
inline constexpr std::chrono::seconds remote_transcription_timeout{90};

// "meeting transcription was cancelled", of kind ErrorKind::cancelled.
Error transcription_cancelled_error();

// The speech-to-text operations the fallback tries models with. Each blocks
// until the answer, or an error text, is there.
class MeetingAudioTranscriptionClient {
 public:
  virtual ~MeetingAudioTranscriptionClient() = default;

  virtual Result<OpenRouterAudioTranscriptionResponse> transcribe_audio(std::string_view wav_bytes,
                                                                        std::string_view model,
                                                                        const std::optional<std::string>& language,
                                                                        const platform::CancellationToken& cancel) = 0;
  // The same chunk as a file (a local model reads the file itself) and as
  // its bytes (a remote model sends them).
  virtual Result<OpenRouterAudioTranscriptionResponse> transcribe_audio_file(
      const std::filesystem::path& wav_path, std::string_view wav_bytes, std::string_view model,
      const std::optional<std::string>& language, const platform::CancellationToken& cancel) = 0;
};

// The client of the program. Its language-model client is built on first use
// by the factory, once per client value even when calls race, and kept; when
// building fails, the failure's user-facing text is kept instead and every
// remote attempt fails with it. Any number of threads may use one value.
class LiveMeetingAudioTranscriptionClient final : public MeetingAudioTranscriptionClient {
 public:
  using LlmClientFactory = std::function<Result<llm::LlmClient, AgentError>()>;

  // The program's client: LlmClient::from_env and the 90 s bound.
  LiveMeetingAudioTranscriptionClient();
  // Tests point the factory at a local peer and shorten the bound.
  LiveMeetingAudioTranscriptionClient(LlmClientFactory make_llm_client, std::chrono::nanoseconds remote_timeout);

  Result<OpenRouterAudioTranscriptionResponse> transcribe_audio(std::string_view wav_bytes, std::string_view model,
                                                                const std::optional<std::string>& language,
                                                                const platform::CancellationToken& cancel) override;
  Result<OpenRouterAudioTranscriptionResponse> transcribe_audio_file(
      const std::filesystem::path& wav_path, std::string_view wav_bytes, std::string_view model,
      const std::optional<std::string>& language, const platform::CancellationToken& cancel) override;

  // A copy of the kept language-model client, or its kept failure text.
  Result<llm::LlmClient> remote_client();

 private:
  using Kept = std::variant<llm::LlmClient, std::string>;

  Result<OpenRouterAudioTranscriptionResponse> transcribe_remote(std::string_view wav_bytes, std::string_view model,
                                                                 const std::optional<std::string>& language,
                                                                 const platform::CancellationToken& cancel);

  LlmClientFactory make_llm_client_;
  std::chrono::nanoseconds remote_timeout_;
  platform::OnceCell<Kept> kept_;
};

// One remote transcription: the bytes as base64 WAV, the model and the
// language when given, sent to the client's audio transcription endpoint and
// abandoned after `timeout`. Every client error, the time-out included
// ("...request timed out after {ms}ms"), becomes its user-facing text.
Result<OpenRouterAudioTranscriptionResponse> transcribe_audio_chunk(const llm::LlmClient& client,
                                                                    std::string_view wav_bytes, std::string_view model,
                                                                    const std::optional<std::string>& language,
                                                                    std::chrono::nanoseconds timeout,
                                                                    const platform::CancellationToken& cancel);

// The response of a local transcription: the text unchanged and the usage
// {"engine":"whisper-cli","local":true,"model":<id>,"model_file":<file>}.
OpenRouterAudioTranscriptionResponse local_whisper_response(std::string text, std::string_view model);

// The jobs of the blocking pool behind a local model (runner texts unchanged;
// an empty text is retried once with stricter voice detection).
Result<OpenRouterAudioTranscriptionResponse> transcribe_chunk_locally(std::string_view wav_bytes,
                                                                      std::string_view model,
                                                                      const std::optional<std::string>& language);
Result<OpenRouterAudioTranscriptionResponse> transcribe_path_locally(const std::filesystem::path& wav_path,
                                                                     std::string_view model,
                                                                     const std::optional<std::string>& language);

// The whole chunk file, or "failed to read audio chunk {path}: {reason}".
Result<std::string> read_audio_chunk(const meetings::capture::CaptureAudioChunk& chunk);

// The first model that answered with text (not trimmed) and that answer.
struct ChunkTranscription {
  std::string model;
  OpenRouterAudioTranscriptionResponse response;

  bool operator==(const ChunkTranscription&) const = default;
};

// The fallback over the normalized candidates. Result: the first answer with
// text; none when no model failed and every one answered with empty text;
// else "All meeting transcription candidates failed: " and "{model}: {error}"
// for each failure, then "{model}: empty transcript" for each empty answer,
// joined by "; ". One attempt is recorded per model tried, in order; a
// failure to record one ends the fallback with the recorder's text.
Result<std::optional<ChunkTranscription>> transcribe_chunk_with_fallback(
    MeetingAudioTranscriptionClient& client, const std::optional<std::filesystem::path>& chunk_path,
    std::string_view chunk_bytes, const std::vector<std::string>& candidates,
    const std::optional<std::string>& language, TranscriptionAttemptRecorder* recorder,
    const platform::CancellationToken& cancel);

// The fallback with the chunk's path: local models read the file itself.
Result<std::optional<ChunkTranscription>> transcribe_chunk_file_with_fallback(
    MeetingAudioTranscriptionClient& client, const std::filesystem::path& chunk_path, std::string_view chunk_bytes,
    const std::vector<std::string>& candidates, const std::optional<std::string>& language,
    TranscriptionAttemptRecorder* recorder, const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::meetings::transcription
