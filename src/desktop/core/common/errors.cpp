/*
 * Turns error kinds into the texts the user sees and, for language-model failures, into the
 * general kind that code handling a plain Error can test. An AgentError's text is built once, at
 * construction, and stored in the inherited message, so the display functions just hand it back.
 * The connector functions build their reconnect text separately from AgentError.
 */
#include "desktop/core/common/errors.h"

#include <fmt/format.h>

namespace tarvik::desktop {

namespace {
std::string llm_message(const LlmApiError& e) {
  switch (e.kind) {
    case LlmApiErrorKind::timed_out: return "LLM API error: request timed out";
    case LlmApiErrorKind::connect_failed: return "LLM API error: connection failed";
    case LlmApiErrorKind::http_status:
      // The status is optional even for this kind; without one the text falls back to that of a
      // network error. A status of 503 gives "LLM API error: HTTP 503".
      if (e.http_status) return fmt::format("LLM API error: HTTP {}", *e.http_status);
      return "LLM API error: network error";
    case LlmApiErrorKind::network: return "LLM API error: network error";
    case LlmApiErrorKind::api_error: return fmt::format("LLM API error: {}", e.detail);
    case LlmApiErrorKind::unexpected_format: return fmt::format("LLM API error: unexpected response format ({})", e.detail);
    case LlmApiErrorKind::stream_interrupted: return "LLM API error: stream interrupted";
    case LlmApiErrorKind::invalid_argument: return fmt::format("LLM API error: invalid argument ({})", e.detail);
    // File failures share the generic text, and their detail is left out of it; it can still be
    // read through llm_error().
    case LlmApiErrorKind::file_save:
    case LlmApiErrorKind::file_read: return "LLM API error: unexpected error";
  }
  return "LLM API error: unexpected error";
}

std::string_view kind_prefix(AgentErrorKind kind) {
  switch (kind) {
    case AgentErrorKind::config: return "Config";
    case AgentErrorKind::workflow: return "Workflow";
    case AgentErrorKind::database: return "Database";
    case AgentErrorKind::memory: return "Memory";
    case AgentErrorKind::template_: return "Template";
    case AgentErrorKind::tool: return "Tool";
    case AgentErrorKind::step: return "Step";
    case AgentErrorKind::agent: return "Agent";
    case AgentErrorKind::run: return "Run";
    case AgentErrorKind::llm_api:
    // These two kinds have no prefix: the language-model text brings its own, and a free-form
    // message is shown unchanged.
    case AgentErrorKind::message: break;
  }
  return {};
}

// The general kind of a language-model failure, where one applies.
void set_llm_kind(Error& error, const LlmApiError& llm) {
  switch (llm.kind) {
    case LlmApiErrorKind::timed_out: error.kind = ErrorKind::timeout; break;
    case LlmApiErrorKind::connect_failed: error.kind = ErrorKind::connect; break;
    case LlmApiErrorKind::http_status:
      // Without a status the general kind stays as the Error was created, in step with the network
      // text chosen in llm_message.
      if (llm.http_status) {
        error.kind = ErrorKind::http_status;
        error.http_status = llm.http_status;
      }
      break;
    default: break;
  }
}
}  // namespace

AgentError::AgentError(AgentErrorKind kind, std::string text) : agent_kind_(kind) {
  // Config with "missing key" becomes "Config: missing key"; the message kind takes the text as it
  // is.
  message = kind == AgentErrorKind::message ? std::move(text) : fmt::format("{}: {}", kind_prefix(kind), text);
}

AgentError AgentError::llm_api(LlmApiError error) {
  // The constructor finds no prefix for this kind and leaves ": " as the message, so the next
  // assignment is needed to replace it.
  AgentError out(AgentErrorKind::llm_api, {});
  out.message = llm_message(error);
  set_llm_kind(out, error);
  // Must come last, because the text and the general kind are both read from error before it is
  // moved away.
  out.llm_ = std::move(error);
  return out;
}

std::string user_facing_message(const AgentError& error) { return error.display_text(); }

std::string_view provider_display_name(ConnectorAccessProvider provider) {
  switch (provider) {
    case ConnectorAccessProvider::google: return "Google";
    case ConnectorAccessProvider::slack: return "Slack";
    case ConnectorAccessProvider::asana: return "Asana";
    case ConnectorAccessProvider::docusign: return "DocuSign";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Google";
}

std::string reconnect_message(ConnectorAccessProvider provider, std::string_view original_error) {
  const std::string_view name = provider_display_name(provider);
  // The original error is passed as an argument, not as part of the format string, so braces in it
  // are printed as they stand.
  return fmt::format("{} needs to reconnect. Open Connections and reconnect {}. Original error: {}", name, name,
                     original_error);
}

}  // namespace tarvik::desktop
