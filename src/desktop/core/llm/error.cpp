/*
 * Builds the errors of language-model calls and translates them for the agent. Each factory fills
 * the parts its kind needs, adds a status where there is one, and finishes with displayed, which
 * composes the message from those parts. A time-out is an invalid-argument error with its kind
 * changed afterwards, and is_timeout_error recognizes that pair. to_agent_error chooses by
 * LlmErrorKind and passes on the parts rather than the composed message.
 */
#include "desktop/core/llm/error.h"

#include <fmt/format.h>

namespace tarvik::desktop::llm {

namespace {

constexpr std::string_view timeout_prefix = "request timed out after ";

LlmApiErrorKind transport_kind(std::optional<ErrorKind> kind) {
  // An absent kind equals none of these and ends as network, as does any kind not named here.
  if (kind == ErrorKind::timeout) return LlmApiErrorKind::timed_out;
  if (kind == ErrorKind::connect || kind == ErrorKind::tls) return LlmApiErrorKind::connect_failed;
  return LlmApiErrorKind::network;
}

}  // namespace

// With type "bad_request", message "no such model", param "model" and code "404" this gives
// "bad_request: no such model (param: model) (code: 404)". Absent parts leave no trace.
std::string ApiErrorRecord::display_text() const {
  std::string out = type ? *type + ": " + message : message;
  if (param) out += fmt::format(" (param: {})", *param);
  if (code) out += fmt::format(" (code: {})", *code);
  return out;
}

// Kind and status are copied up before the error is moved into http_, so callers can test them
// without looking inside.
LlmError LlmError::transport(platform::HttpError error) {
  LlmError out(LlmErrorKind::transport, {});
  out.kind = error.kind;
  out.http_status = error.http_status;
  out.http_ = std::move(error);
  return std::move(out).displayed();
}

LlmError LlmError::api(ApiErrorRecord record, std::optional<int> status) {
  LlmError out(LlmErrorKind::api_error, {});
  out.api_ = std::move(record);
  return std::move(out).with_status(status).displayed();
}

LlmError LlmError::undecodable_error_body(std::string reader_error, std::string body, std::optional<int> status) {
  LlmError out(LlmErrorKind::undecodable_error_body, std::move(reader_error));
  out.body_ = std::move(body);
  return std::move(out).with_status(status).displayed();
}

LlmError LlmError::invalid_argument(std::string text) {
  return LlmError(LlmErrorKind::invalid_argument, std::move(text)).displayed();
}
LlmError LlmError::file_save(std::string text) { return LlmError(LlmErrorKind::file_save, std::move(text)).displayed(); }
LlmError LlmError::file_read(std::string text) { return LlmError(LlmErrorKind::file_read, std::move(text)).displayed(); }
LlmError LlmError::stream(std::string text) { return LlmError(LlmErrorKind::stream, std::move(text)).displayed(); }

// Without a status the kind stays as it was. It consumes the object, so calls chain on a moved
// value.
LlmError LlmError::with_status(std::optional<int> status) && {
  if (status) {
    kind = ErrorKind::http_status;
    http_status = status;
  }
  return std::move(*this);
}

// Must come last in a factory: the message is built from http_, api_, text_ and body_ as they
// stand now, and later changes to them do not reach it.
LlmError LlmError::displayed() && {
  message = [&] {
    switch (llm_kind_) {
      case LlmErrorKind::transport: return fmt::format("http error: {}", http_.message);
      case LlmErrorKind::api_error: return api_.display_text();
      case LlmErrorKind::undecodable_error_body:
        return fmt::format("failed to deserialize api response: error:{} content:{}", text_, body_);
      case LlmErrorKind::invalid_argument: return fmt::format("invalid args: {}", text_);
      case LlmErrorKind::file_save: return fmt::format("failed to save file: {}", text_);
      case LlmErrorKind::file_read: return fmt::format("failed to read file: {}", text_);
      case LlmErrorKind::stream: return fmt::format("stream failed: {}", text_);
    }
    // Reached only by a value outside the listed kinds.
    return text_;
  }();
  return std::move(*this);
}

LlmError timeout_error(std::chrono::nanoseconds timeout) {
  // Fractions of a millisecond are cut off: 120 s reads "request timed out after 120000ms", and
  // 1.9 ms reads "1ms".
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  LlmError error = LlmError::invalid_argument(fmt::format("{}{}ms", timeout_prefix, whole_ms));
  // Set after construction, this kind is what separates a time-out from other invalid arguments.
  error.kind = ErrorKind::timeout;
  return error;
}

bool is_timeout_error(const LlmError& error) {
  // Both tests are needed: a transport error can carry the timeout kind too, and it does not count
  // here.
  return error.llm_kind() == LlmErrorKind::invalid_argument && error.is(ErrorKind::timeout);
}

AgentError to_agent_error(const LlmError& error) {
  switch (error.llm_kind()) {
    case LlmErrorKind::transport:
      return AgentError::llm_api({transport_kind(error.http_error().kind), error.http_error().message, std::nullopt});
    case LlmErrorKind::api_error:
      return AgentError::llm_api({LlmApiErrorKind::api_error, error.api_error().message, std::nullopt});
    case LlmErrorKind::undecodable_error_body:
      return AgentError::llm_api({LlmApiErrorKind::unexpected_format, error.text(), std::nullopt});
    case LlmErrorKind::invalid_argument:
      return AgentError::llm_api({LlmApiErrorKind::invalid_argument, error.text(), std::nullopt});
    case LlmErrorKind::file_save: return AgentError::llm_api({LlmApiErrorKind::file_save, error.text(), std::nullopt});
    case LlmErrorKind::file_read: return AgentError::llm_api({LlmApiErrorKind::file_read, error.text(), std::nullopt});
    case LlmErrorKind::stream:
      return AgentError::llm_api({LlmApiErrorKind::stream_interrupted, error.text(), std::nullopt});
  }
  return AgentError::llm_api({LlmApiErrorKind::network, error.display_text(), std::nullopt});
}

}  // namespace tarvik::desktop::llm
