#pragma once
// The desktop's client of the language-model API: chat completions (with an
// optional deadline, request and outcome logs and the provider's decoded
// errors) and audio transcriptions. A client is immutable once built; any
// number of threads may use one at once, sharing its connections. Calls
// block their thread: run them on a task (platform::spawn). A redirect to
// another origin is not followed: its status is the call's API error.
//
//   auto client = LlmClient::from_env();      // OPENROUTER_API_KEY
//   if (!client) return user_facing_message(client.error());
//   auto reply = client->llm_chat_completion(request, std::chrono::seconds(120));

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/common/errors.h"
#include "desktop/core/llm/error.h"
#include "desktop/core/llm/protocol.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/http_message.h"

namespace tarvik::desktop::llm {

// ---- Audio transcription records ----------------------------------------------

struct OpenRouterAudioTranscriptionInput {
  std::string data;    // the whole audio file in standard, padded base64
  std::string format;  // the container: "wav"

  static json::RecordSchema json_schema() {
    return json::record<OpenRouterAudioTranscriptionInput>("OpenRouterAudioTranscriptionInput")
        .field("data", &OpenRouterAudioTranscriptionInput::data)
        .field("format", &OpenRouterAudioTranscriptionInput::format);
  }
};

// The bytes of a WAV file as transcription input.
OpenRouterAudioTranscriptionInput wav_audio_input(std::string_view wav_bytes);

struct OpenRouterAudioTranscriptionRequest {
  OpenRouterAudioTranscriptionInput input_audio;
  std::string model;
  std::optional<std::string> language;
  std::optional<float> temperature;
  std::optional<json::Value> provider;

  static json::RecordSchema json_schema() {
    return json::record<OpenRouterAudioTranscriptionRequest>("OpenRouterAudioTranscriptionRequest")
        .field("input_audio", &OpenRouterAudioTranscriptionRequest::input_audio)
        .field("model", &OpenRouterAudioTranscriptionRequest::model)
        .field("language", &OpenRouterAudioTranscriptionRequest::language)
        .field("temperature", &OpenRouterAudioTranscriptionRequest::temperature)
        .field("provider", &OpenRouterAudioTranscriptionRequest::provider);
  }
};

struct OpenRouterAudioTranscriptionResponse {
  std::string text;
  std::optional<json::Value> usage;  // as reported, of any shape

  bool operator==(const OpenRouterAudioTranscriptionResponse&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<OpenRouterAudioTranscriptionResponse>("OpenRouterAudioTranscriptionResponse")
        .field("text", &OpenRouterAudioTranscriptionResponse::text)
        .field("usage", &OpenRouterAudioTranscriptionResponse::usage);
  }
};

// ---- The client ---------------------------------------------------------------

// The API every client built by from_env talks to; there is no setting for
// another.
inline constexpr std::string_view openrouter_api_base = "https://openrouter.ai/api/v1";

struct LlmClientConfig {
  std::string api_key;
  // Trailing "/" are removed.
  std::string api_base;
  // Sent as "OpenAI-Organization" and "OpenAI-Project" when not empty.
  std::string organization;
  std::string project;
};

class LlmClient {
 public:
  // The key from OPENROUTER_API_KEY (unset or not UTF-8: the configuration
  // error "OPENROUTER_API_KEY not set"; the empty text is a key), the
  // built-in API base.
  static Result<LlmClient, AgentError> from_env();
  // Organization and project from OPENAI_ORG_ID and OPENAI_PROJECT_ID.
  static Result<LlmClient, AgentError> with_openrouter_config(std::string api_key, std::string api_base);
  // A key, organization or project that is no valid header value (control
  // characters) is a configuration error naming which one, never its text.
  static Result<LlmClient, AgentError> with_config(LlmClientConfig config);

  std::string chat_completions_url() const { return api_base_ + "/chat/completions"; }
  std::string audio_transcriptions_url() const { return api_base_ + "/audio/transcriptions"; }

  // One completion. Past the time-out the exchange is abandoned with
  // timeout_error; without one it waits as long as the exchange takes. When
  // `cancel` fires first the call is abandoned ("request cancelled") and
  // logged as dropped. Reasoning details of every choice get the request
  // model's normalized id as their source model.
  LlmResult<LlmChatResponse> llm_chat_completion(LlmChatRequest request,
                                                 std::optional<std::chrono::nanoseconds> timeout) const;
  LlmResult<LlmChatResponse> llm_chat_completion(LlmChatRequest request,
                                                 std::optional<std::chrono::nanoseconds> timeout,
                                                 const platform::CancellationToken& cancel) const;

  // One transcription, without logs or time-out of its own: callers bound it
  // with `cancel` and report their expiry with timeout_error.
  LlmResult<OpenRouterAudioTranscriptionResponse> send_and_decode_audio_transcription(
      const OpenRouterAudioTranscriptionRequest& request) const;
  LlmResult<OpenRouterAudioTranscriptionResponse> send_and_decode_audio_transcription(
      const OpenRouterAudioTranscriptionRequest& request, const platform::CancellationToken& cancel) const;

 private:
  LlmClient(platform::HttpHeaders headers, std::string api_base);

  platform::HttpRequest post(std::string url, std::string body) const;
  LlmResult<LlmChatResponse> exchange(const LlmChatRequest& request, const platform::CancellationToken& cancel) const;

  // Authorization and the optional organization and project; never logged.
  platform::HttpHeaders headers_;
  std::string api_base_;
  platform::HttpClient http_;
};

// "req_" and a new random UUID.
std::string new_request_id();

// The error a reply with a status outside 200 to 299 stands for: the API's
// error record for a JSON body (its "error" member, else the body itself),
// the undecodable-body error for any other.
LlmError openrouter_error_from_response(const platform::HttpResponse& response);

// Stamps every detail with the normalized id of the model that was asked.
void record_reasoning_source_model(std::vector<LlmReasoningDetail>& details, std::string_view model);

}  // namespace tarvik::desktop::llm
