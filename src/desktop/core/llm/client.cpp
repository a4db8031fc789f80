/*
 * Builds and sends the JSON requests of a language-model API and turns each outcome into a typed
 * reply or an LlmError. The factories funnel into with_config, which checks the header values
 * before the private constructor stores them; post then puts those headers on each request. A chat
 * completion wraps exchange in a race against cancellation and a deadline and logs the request and
 * its outcome, while a transcription sends directly. Both read a refusal through
 * openrouter_error_from_response and a success through decode_reply.
 */
#include "desktop/core/llm/client.h"

#include <utility>

#include "base/encoding.h"
#include "base/env.h"
#include "base/text.h"
#include "base/uuid.h"
#include "desktop/core/llm/llm_logs.h"
#include "desktop/core/llm/model_profile.h"
#include "platform/timer.h"

namespace tarvik::desktop::llm {

namespace {

using platform::CancellationToken;
using platform::HttpResponse;

// Tab and visible bytes only, as HTTP field values allow.
bool is_header_value(std::string_view text) {
  // The cast to unsigned matters: where char is signed, a byte such as 0xC3 would be negative,
  // compare below 0x20 and be refused. CR and LF are refused, so a value cannot start a second
  // header line. Empty text passes.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// A variable's value when it is set and UTF-8, else "".
std::string env_text(std::string_view name) {
  // Text that is not UTF-8 counts as unset, so with_config leaves that header out instead of
  // failing.
  std::optional<std::string> value = env_raw(name);
  return value && is_valid_utf8(*value) ? std::move(*value) : std::string();
}

// The body as UTF-8 text, each invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length, tested from the highest range down; 0 marks a
    // continuation byte that starts nothing. substr stops at the end of the input, so a cut-off
    // sequence fails the check: a final E2 82 becomes two U+FFFD, one for each byte, while C3 A9
    // is copied whole.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length > 0 && is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// A member of another type counts as absent, so "param": null gives no value rather than an error.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// A number as its JSON text, a string as it is; anything else is no code.
std::optional<std::string> code_member(const json::Value& object) {
  // For example 429 becomes "429", "rate_limited" stays as it is, and null gives none.
  const json::Value* code = object.find("code");
  if (code == nullptr) return std::nullopt;
  if (code->is_string()) return code->as_string();
  if (code->is_number()) return json::to_string(*code);
  return std::nullopt;
}

// A success reply that cannot be decoded is reported as a transport error of kind body, not as an
// API error.
LlmError decoding_error(const Error& reader_error) {
  return LlmError::transport(
      platform::make_http_error(ErrorKind::body, "error decoding response body: " + reader_error.message));
}

template <class T>
LlmResult<T> decode_reply(const HttpResponse& response) {
  Result<T> decoded = json::from_text<T>(response.bytes());
  if (!decoded) return decoding_error(decoded.error());
  return std::move(decoded).value();
}

LlmError cancelled_error() {
  return LlmError::transport(platform::make_http_error(ErrorKind::cancelled, "request cancelled"));
}

}  // namespace

// The bytes are encoded without a look at their content, so the caller vouches for the format. The
// four bytes "RIFF" alone would give "UklGRg==".
OpenRouterAudioTranscriptionInput wav_audio_input(std::string_view wav_bytes) {
  return {base64_encode(wav_bytes), "wav"};
}

// ---- Construction ---------------------------------------------------------------

Result<LlmClient, AgentError> LlmClient::from_env() {
  std::optional<std::string> key = env_raw("OPENROUTER_API_KEY");
  if (!key || !is_valid_utf8(*key)) return AgentError::config("OPENROUTER_API_KEY not set");
  return with_openrouter_config(std::move(*key), std::string(openrouter_api_base));
}

Result<LlmClient, AgentError> LlmClient::with_openrouter_config(std::string api_key, std::string api_base) {
  return with_config({std::move(api_key), std::move(api_base), env_text("OPENAI_ORG_ID"), env_text("OPENAI_PROJECT_ID")});
}

Result<LlmClient, AgentError> LlmClient::with_config(LlmClientConfig config) {
  if (!is_header_value(config.api_key)) return AgentError::config("the API key is not a valid HTTP header value");
  if (!is_header_value(config.organization))
    return AgentError::config("the organization id is not a valid HTTP header value");
  if (!is_header_value(config.project)) return AgentError::config("the project id is not a valid HTTP header value");
  while (config.api_base.ends_with('/')) config.api_base.pop_back();

  platform::HttpHeaders headers;
  headers.add("Authorization", "Bearer " + config.api_key);
  if (!config.organization.empty()) headers.add("OpenAI-Organization", std::move(config.organization));
  if (!config.project.empty()) headers.add("OpenAI-Project", std::move(config.project));
  return LlmClient(std::move(headers), std::move(config.api_base));
}

LlmClient::LlmClient(platform::HttpHeaders headers, std::string api_base)
    : headers_(std::move(headers)),
      api_base_(std::move(api_base)),
      // A redirect elsewhere fails on its status: the key and the prompt stay
      // with the API.
      http_(platform::HttpClientOptions{.follow_cross_origin_redirects = false,
                                        .max_body_bytes = platform::default_max_reply_body_bytes}) {}

// Copies the stored headers into a fresh request, leaving the client unchanged, which lets threads
// share it.
platform::HttpRequest LlmClient::post(std::string url, std::string body) const {
  platform::HttpRequest request = platform::HttpRequest::post(std::move(url));
  for (const auto& [name, value] : headers_.entries()) request.header(name, value);
  request.json_text(std::move(body));
  return request;
}

// ---- Chat completion ----------------------------------------------------------------

LlmResult<LlmChatResponse> LlmClient::llm_chat_completion(LlmChatRequest request,
                                                          std::optional<std::chrono::nanoseconds> timeout) const {
  // A default token stands for a caller that never cancels; only the time-out can then cut the
  // call short.
  return llm_chat_completion(std::move(request), timeout, CancellationToken());
}

LlmResult<LlmChatResponse> LlmClient::llm_chat_completion(LlmChatRequest request,
                                                          std::optional<std::chrono::nanoseconds> timeout,
                                                          const CancellationToken& cancel) const {
  // The id ties the request's log to its outcome. The guard exists before the exchange starts, so
  // a return that finalizes nothing still leaves an outcome in the log.
  const std::string request_id = new_request_id();
  write_llm_request_log(request_id, request);
  LoggedChatCompletionGuard guard(request_id);

  const platform::Deadline deadline = timeout ? platform::Deadline::after(*timeout) : platform::Deadline::never();
  // The exchange runs under the token that race passes in, not under `cancel` itself; handing on
  // `cancel` here would bypass the race.
  auto raced = platform::race(cancel, deadline,
                              [&](const CancellationToken& token) { return exchange(request, token); });
  switch (raced.outcome) {
    case platform::RaceOutcome::timed_out: {
      // Reading *timeout is sound here: without a time-out the deadline is never(), which cannot
      // expire.
      LlmError error = timeout_error(*timeout);
      guard.finalize_error("timeout", error);
      return error;
    }
    case platform::RaceOutcome::cancelled:
      return cancelled_error();  // the guard logs the call as dropped
    case platform::RaceOutcome::completed: break;
  }
  // The outcome is logged before the value is moved out to the caller, since the guard reads it.
  if (raced.value)
    guard.finalize_llm_success(*raced.value);
  else
    guard.finalize_error("error", raced.value.error());
  return std::move(raced.value);
}

// Three failures are told apart in order: nothing usable came back, the status was not a success,
// or the body did not decode. Logging is left to the caller.
LlmResult<LlmChatResponse> LlmClient::exchange(const LlmChatRequest& request, const CancellationToken& cancel) const {
  auto sent = http_.send(post(chat_completions_url(), json::to_string(request)), cancel);
  if (!sent) return LlmError::transport(std::move(sent).error());
  if (!sent->is_success()) return openrouter_error_from_response(*sent);
  LlmResult<LlmChatResponse> reply = decode_reply<LlmChatResponse>(*sent);
  // Stamped only on a decoded reply, with the model that was requested rather than one the reply
  // may name.
  if (reply)
    for (LlmChatChoice& choice : reply->choices) record_reasoning_source_model(choice.message.reasoning_details, request.model);
  return reply;
}

// ---- Audio transcription ---------------------------------------------------------------

LlmResult<OpenRouterAudioTranscriptionResponse> LlmClient::send_and_decode_audio_transcription(
    const OpenRouterAudioTranscriptionRequest& request) const {
  return send_and_decode_audio_transcription(request, CancellationToken());
}

LlmResult<OpenRouterAudioTranscriptionResponse> LlmClient::send_and_decode_audio_transcription(
    const OpenRouterAudioTranscriptionRequest& request, const CancellationToken& cancel) const {
  // The same steps as exchange, but with the caller's token used directly, as no race surrounds
  // this call.
  auto sent = http_.send(post(audio_transcriptions_url(), json::to_string(request)), cancel);
  if (!sent) return LlmError::transport(std::move(sent).error());
  if (!sent->is_success()) return openrouter_error_from_response(*sent);
  return decode_reply<OpenRouterAudioTranscriptionResponse>(*sent);
}

// ---- Helpers ---------------------------------------------------------------------

std::string new_request_id() { return "req_" + Uuid::new_v4().to_string(); }

LlmError openrouter_error_from_response(const HttpResponse& response) {
  // Made valid UTF-8 first, so that a damaged body can still be parsed or quoted in the error.
  const std::string text = lossy_utf8(response.bytes());
  Result<json::Value> body = json::parse(text);
  if (!body) return LlmError::undecodable_error_body(body.error().message, text, response.status());

  const json::Value* error_member = body->find("error");
  // Both shapes are read: {"error":{"message":"slow down","code":429}} and {"message":"slow
  // down","code":429} give the same message and the code "429".
  const json::Value& error = error_member != nullptr ? *error_member : *body;
  ApiErrorRecord record;
  // The message is the one field that must have text, so it falls back to the status; type, param
  // and code may stay empty.
  record.message = string_member(error, "message")
                       .value_or("OpenRouter request failed with HTTP " + platform::status_text(response.status()));
  record.type = string_member(error, "type");
  record.param = string_member(error, "param");
  record.code = code_member(error);
  return LlmError::api(std::move(record), response.status());
}

void record_reasoning_source_model(std::vector<LlmReasoningDetail>& details, std::string_view model) {
  // Normalized once, before the loop, as each detail gets the same id. An earlier source model is
  // overwritten.
  const std::string source = normalized_model_id(model);
  for (LlmReasoningDetail& detail : details) detail.source_model = source;
}

}  // namespace tarvik::desktop::llm
