#pragma once
// The error of the language-model client's operations, with the display
// texts the logs record, and its translation into the AgentError that the
// meeting pipeline shows to the user.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/core/common/errors.h"
#include "platform/http_error.h"

namespace tarvik::desktop::llm {

// The error reply of the API. Displayed as the parts present, joined by
// blanks: "{type}:", the message, "(param: {})", "(code: {})".
struct ApiErrorRecord {
  std::string message;
  std::optional<std::string> type;
  std::optional<std::string> param;
  std::optional<std::string> code;

  bool operator==(const ApiErrorRecord&) const = default;
  std::string display_text() const;
};

enum class LlmErrorKind {
  transport,               // sending, the connection, the body, or a success body that is no reply
  api_error,               // a failure status with a JSON body
  undecodable_error_body,  // a failure status whose body is not JSON
  invalid_argument,        // the time-out of a chat completion
  file_save,
  file_read,
  stream,
};

// An Error whose message is its display text and whose kind, where one
// applies, is the transport's or, for a failure status, ErrorKind::http_status
// with the status.
class LlmError : public Error {
 public:
  static LlmError transport(platform::HttpError error);
  static LlmError api(ApiErrorRecord record, std::optional<int> status = std::nullopt);
  static LlmError undecodable_error_body(std::string reader_error, std::string body,
                                         std::optional<int> status = std::nullopt);
  static LlmError invalid_argument(std::string text);
  static LlmError file_save(std::string text);
  static LlmError file_read(std::string text);
  static LlmError stream(std::string text);

  LlmErrorKind llm_kind() const { return llm_kind_; }
  // Transport only.
  const platform::HttpError& http_error() const { return http_; }
  // API error only.
  const ApiErrorRecord& api_error() const { return api_; }
  // The invalid-argument, file and stream texts; the reader's error of an
  // undecodable body.
  const std::string& text() const { return text_; }
  // Undecodable error body only.
  const std::string& body() const { return body_; }

  // "http error: {}", the record's text, "failed to deserialize api
  // response: error:{} content:{}", "invalid args: {}", "failed to save
  // file: {}", "failed to read file: {}", "stream failed: {}".
  const std::string& display_text() const { return message; }

 private:
  LlmError(LlmErrorKind kind, std::string text) : llm_kind_(kind), text_(std::move(text)) {}
  // Sets the message from the parts, once they are all in place.
  LlmError displayed() &&;
  // The reply's failure status, as the Error's kind.
  LlmError with_status(std::optional<int> status) &&;

  LlmErrorKind llm_kind_;
  platform::HttpError http_;
  ApiErrorRecord api_;
  std::string text_;
  std::string body_;
};

template <class T>
using LlmResult = Result<T, LlmError>;

// "request timed out after {}ms", whole milliseconds rounded down, as an
// invalid argument of kind ErrorKind::timeout.
LlmError timeout_error(std::chrono::nanoseconds timeout);
// Whether the error is a chat completion's time-out, known by its kind.
bool is_timeout_error(const LlmError& error);

// The language-model kind of AgentError: time-outs, refused connections and
// other transport failures, the provider's message, the decoder's text of an
// undecodable body, the invalid argument's text.
AgentError to_agent_error(const LlmError& error);

}  // namespace tarvik::desktop::llm
