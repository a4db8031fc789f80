#include "desktop/llm/error.h"

#include <fmt/format.h>

namespace tarvik::desktop::llm {

namespace {

constexpr std::string_view timeout_prefix = "request timed out after ";

LlmApiErrorKind transport_kind(platform::HttpErrorKind kind) {
  switch (kind) {
    case platform::HttpErrorKind::timeout: return LlmApiErrorKind::timed_out;
    case platform::HttpErrorKind::connect:
    case platform::HttpErrorKind::tls: return LlmApiErrorKind::connect_failed;
    case platform::HttpErrorKind::body:
    case platform::HttpErrorKind::cancelled:
    case platform::HttpErrorKind::other: break;
  }
  return LlmApiErrorKind::network;
}

}  // namespace

std::string ApiErrorRecord::display_text() const {
  std::string out = type ? *type + ": " + message : message;
  if (param) out += fmt::format(" (param: {})", *param);
  if (code) out += fmt::format(" (code: {})", *code);
  return out;
}

LlmError LlmError::transport(platform::HttpError error) {
  LlmError out(LlmErrorKind::transport, {});
  out.http_ = std::move(error);
  return out;
}

LlmError LlmError::api(ApiErrorRecord record) {
  LlmError out(LlmErrorKind::api_error, {});
  out.api_ = std::move(record);
  return out;
}

LlmError LlmError::undecodable_error_body(std::string reader_error, std::string body) {
  LlmError out(LlmErrorKind::undecodable_error_body, std::move(reader_error));
  out.body_ = std::move(body);
  return out;
}

LlmError LlmError::invalid_argument(std::string text) { return LlmError(LlmErrorKind::invalid_argument, std::move(text)); }

std::string LlmError::display_text() const {
  switch (kind_) {
    case LlmErrorKind::transport: return fmt::format("http error: {}", http_.message);
    case LlmErrorKind::api_error: return api_.display_text();
    case LlmErrorKind::undecodable_error_body:
      return fmt::format("failed to deserialize api response: error:{} content:{}", text_, body_);
    case LlmErrorKind::invalid_argument: return fmt::format("invalid args: {}", text_);
    case LlmErrorKind::file_save: return fmt::format("failed to save file: {}", text_);
    case LlmErrorKind::file_read: return fmt::format("failed to read file: {}", text_);
    case LlmErrorKind::stream: return fmt::format("stream failed: {}", text_);
  }
  return text_;
}

LlmError timeout_error(std::chrono::nanoseconds timeout) {
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return LlmError::invalid_argument(fmt::format("{}{}ms", timeout_prefix, whole_ms));
}

bool is_timeout_error(const LlmError& error) {
  return error.kind() == LlmErrorKind::invalid_argument && error.text().starts_with(timeout_prefix);
}

AgentError to_agent_error(const LlmError& error) {
  switch (error.kind()) {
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
