#pragma once
// The chat-completion records exchanged with the language-model API, in two
// written forms: compact JSON (the request body, keys in declared order) and
// the JSON-value form used by the logs (a json::Value, so every object's
// members come out sorted by name). Absent optionals and empty skipped lists
// are left out when written; on reading, absent or null optionals are none,
// absent lists are empty and a list given as null fails.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop::llm {

enum class LlmMessageRole { system, user, assistant, tool };
enum class LlmFinishReason { stop, length, tool_calls, content_filter, function_call };

}  // namespace tarvik::desktop::llm

template <>
struct tarvik::json::EnumNames<tarvik::desktop::llm::LlmMessageRole> {
  static constexpr std::array<std::string_view, 4> names{"system", "user", "assistant", "tool"};
};
template <>
struct tarvik::json::EnumNames<tarvik::desktop::llm::LlmFinishReason> {
  static constexpr std::array<std::string_view, 5> names{"stop", "length", "tool_calls", "content_filter",
                                                         "function_call"};
};

namespace tarvik::desktop::llm {

template <class T>
bool is_empty_list(const std::vector<T>& list) {
  return list.empty();
}

// One tool offered to the model, written unchanged; its content is the caller's.
using LlmToolDefinition = json::Value;

struct LlmToolFunction {
  std::string name;
  // The text of a JSON document, never parsed here.
  std::string arguments;

  bool operator==(const LlmToolFunction&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmToolFunction>("LlmToolFunction")
        .field("name", &LlmToolFunction::name)
        .field("arguments", &LlmToolFunction::arguments);
  }
};

struct LlmToolCall {
  std::string id;
  std::string type;
  LlmToolFunction function;

  bool operator==(const LlmToolCall&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmToolCall>("LlmToolCall")
        .field("id", &LlmToolCall::id)
        .field("type", &LlmToolCall::type)
        .field("function", &LlmToolCall::function);
  }
};

// A structured reasoning block as the API sent it, to be sent back
// unchanged with its assistant message. The source model is ours alone: no
// JSON form carries it, and a detail that was read has none until the
// client stamps it.
struct LlmReasoningDetail {
  json::Value value;
  std::optional<std::string> source_model;

  bool operator==(const LlmReasoningDetail&) const = default;
  // {"redacted":true,"type":kind}, naming the detail's kind without its content.
  json::Value redacted_summary() const;
};

// The kind of a reasoning detail as logs show it: its "type" when that is a
// string, else its "format" when that is a string, else "unknown".
json::Value redacted_summary(const json::Value& detail);

// Token accounting. The four counts are read from the top level only; every
// other member (costs, nested details) is kept in `extra` and written back
// beside them.
struct LlmUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
  std::map<std::string, json::Value> extra;

  bool operator==(const LlmUsage&) const = default;
  // The four counts; the codec keeps every other member in `extra`.
  static json::RecordSchema counts_schema();
};

}  // namespace tarvik::desktop::llm

// Reasoning details are free JSON values on the wire.
template <>
struct tarvik::json::Codec<tarvik::desktop::llm::LlmReasoningDetail> {
  using Detail = tarvik::desktop::llm::LlmReasoningDetail;
  static bool read(TextReader& r, Detail& out) { return Codec<Value>::read(r, out.value); }
  static bool read(TreeReader& t, const Value& v, Detail& out) { return Codec<Value>::read(t, v, out.value); }
  static void write(Writer& w, const Detail& detail) { w.value(detail.value); }
};

// The usage object: its counts through the record codec, the rest kept.
template <>
struct tarvik::json::Codec<tarvik::desktop::llm::LlmUsage> {
  using Usage = tarvik::desktop::llm::LlmUsage;
  static bool read(TextReader& r, Usage& out);
  static bool read(TreeReader& t, const Value& v, Usage& out);
  static void write(Writer& w, const Usage& usage);
};

namespace tarvik::desktop::llm {

struct LlmReasoningRequest {
  std::optional<bool> enabled;
  std::optional<std::string> effort;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> exclude;

  bool operator==(const LlmReasoningRequest&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmReasoningRequest>("LlmReasoningRequest")
        .field("enabled", &LlmReasoningRequest::enabled)
        .field("effort", &LlmReasoningRequest::effort)
        .field("max_tokens", &LlmReasoningRequest::max_tokens)
        .field("exclude", &LlmReasoningRequest::exclude);
  }
};

struct LlmChatMessage {
  LlmMessageRole role = LlmMessageRole::user;
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::vector<LlmToolCall> tool_calls;
  std::optional<LlmToolFunction> function_call;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> reasoning;
  std::vector<LlmReasoningDetail> reasoning_details;

  bool operator==(const LlmChatMessage&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmChatMessage>("LlmChatMessage")
        .field("role", &LlmChatMessage::role)
        .field("content", &LlmChatMessage::content)
        .field("refusal", &LlmChatMessage::refusal)
        .field("tool_calls", &LlmChatMessage::tool_calls, json::defaulted, json::omitted_when<&is_empty_list<LlmToolCall>>)
        .field("function_call", &LlmChatMessage::function_call)
        .field("tool_call_id", &LlmChatMessage::tool_call_id)
        .field("reasoning", &LlmChatMessage::reasoning)
        .field("reasoning_details", &LlmChatMessage::reasoning_details, json::defaulted,
               json::omitted_when<&is_empty_list<LlmReasoningDetail>>);
  }
};

struct LlmChatRequest {
  std::string model;
  std::vector<LlmChatMessage> messages;
  std::vector<LlmToolDefinition> tools;
  std::optional<json::Value> tool_choice;
  std::optional<bool> parallel_tool_calls;
  std::optional<json::Value> response_format;
  std::optional<json::Value> provider;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<LlmReasoningRequest> reasoning;
  bool stream = false;

  bool operator==(const LlmChatRequest&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmChatRequest>("LlmChatRequest")
        .field("model", &LlmChatRequest::model)
        .field("messages", &LlmChatRequest::messages)
        .field("tools", &LlmChatRequest::tools, json::defaulted, json::omitted_when<&is_empty_list<LlmToolDefinition>>)
        .field("tool_choice", &LlmChatRequest::tool_choice)
        .field("parallel_tool_calls", &LlmChatRequest::parallel_tool_calls)
        .field("response_format", &LlmChatRequest::response_format)
        .field("provider", &LlmChatRequest::provider)
        .field("temperature", &LlmChatRequest::temperature)
        .field("max_tokens", &LlmChatRequest::max_tokens)
        .field("reasoning", &LlmChatRequest::reasoning)
        .field("stream", &LlmChatRequest::stream);
  }
};

struct LlmChatChoice {
  std::uint32_t index = 0;
  LlmChatMessage message;
  std::optional<LlmFinishReason> finish_reason;

  bool operator==(const LlmChatChoice&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmChatChoice>("LlmChatChoice")
        .field("index", &LlmChatChoice::index)
        .field("message", &LlmChatChoice::message)
        .field("finish_reason", &LlmChatChoice::finish_reason);
  }
};

struct LlmChatResponse {
  std::string id;
  std::string model;
  std::vector<LlmChatChoice> choices;
  std::optional<LlmUsage> usage;

  bool operator==(const LlmChatResponse&) const = default;
  static json::RecordSchema json_schema() {
    return json::record<LlmChatResponse>("LlmChatResponse")
        .field("id", &LlmChatResponse::id)
        .field("model", &LlmChatResponse::model)
        .field("choices", &LlmChatResponse::choices, json::defaulted)
        .field("usage", &LlmChatResponse::usage);
  }
};

// The JSON-value forms, for the logs. 32-bit floats are widened to doubles
// here (a temperature of 0.2 shows as 0.20000000298023224); a record that
// cannot be turned into a value gives null.
json::Value to_json_value(const LlmChatRequest& request);
json::Value to_json_value(const LlmChatResponse& response);

// A reply body: exactly one JSON document, nothing but white space after it.
Result<LlmChatResponse> decode_chat_response(std::string_view body);

}  // namespace tarvik::desktop::llm
