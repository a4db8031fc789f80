#pragma once
// Request and outcome logs of chat completions, for diagnosis. Off unless
// TARVIK_CHAT_SESSION_LOGS is exactly "1". Files go to "logs/llm" in the
// user data directory, one pretty-printed JSON object each, named
// "{log id}.log". They hold meeting transcripts, so the directory is made
// 0700 and every file 0600. The model's reasoning is redacted unless
// TARVIK_LLM_REASONING_RAW_LOGS is "1" or "true" (any case). Headers, and
// with them the API key, are never logged.
//
// Files are written on detached threads (temporary file, then rename), so a
// completion never waits for the disk; failures are debug events of the
// target "llm::client" and never reach the caller.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/core/llm/error.h"
#include "desktop/core/llm/protocol.h"
#include "json/json.h"

namespace tarvik::desktop::llm {

inline constexpr std::string_view log_target = "llm::client";

// Read from the environment at each call, never trimmed.
bool llm_logs_enabled();
bool raw_reasoning_logs();

// ASCII letters, digits, "-", "." and "_" stay; every other character
// (however many bytes it takes) becomes one "_".
std::string sanitize_file_id(std::string_view id);

// "res_" and the sanitized provider id, or "res_unknown" when nothing is left.
std::string response_id_for_provider(std::string_view provider_id);

// Every "reasoning" member, at any depth, becomes {"redacted":true}; every
// "reasoning_details" array holds its elements' redacted summaries instead
// (any other "reasoning_details" value becomes {"redacted":true}).
json::Value redact_reasoning_fields(const json::Value& value);
// The value as it is when raw reasoning is asked for, else redacted.
json::Value redacted_llm_value(const json::Value& value);

// The label of the error's kind in an error log.
std::string_view log_kind_label(const LlmError& error);

// Serializes `content` here and writes it as `file_name` in the log
// directory on a new thread; does nothing while logging is off.
void write_json_log_file(std::string file_name, const json::Value& content);
// The writing itself: the directory (0700) with its parents, a hidden unique
// temporary file (0600), the bytes, the rename over the final name.
void write_json_log_file_blocking(const std::filesystem::path& dir, const std::string& file_name,
                                  const std::string& bytes);

void write_llm_request_log(const std::string& request_id, const LlmChatRequest& request);
void write_error_response_log(const std::string& request_id, std::string_view status, const LlmError& error);

// Waits until every log write started so far has ended; false when some are
// still running after `timeout`. For tests, whose temporary homes must
// outlive the writers.
bool wait_for_llm_log_writes(std::chrono::milliseconds timeout);

// Logs the outcome of one chat completion once: success, error ("error" or
// "timeout"), or, when the call was abandoned before either, "dropped" when
// the guard is destroyed. A guard made while logging was off stays silent.
class LoggedChatCompletionGuard {
 public:
  explicit LoggedChatCompletionGuard(std::string request_id);
  LoggedChatCompletionGuard(const LoggedChatCompletionGuard&) = delete;
  LoggedChatCompletionGuard& operator=(const LoggedChatCompletionGuard&) = delete;
  ~LoggedChatCompletionGuard();

  void finalize_llm_success(const LlmChatResponse& response);
  void finalize_error(std::string_view status, const LlmError& error);

 private:
  // True once: when logging is on and no outcome was handled yet.
  bool take_outcome();

  std::string request_id_;
  bool finished_ = false;
  bool enabled_;
};

}  // namespace tarvik::desktop::llm
