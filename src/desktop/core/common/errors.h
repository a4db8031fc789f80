#pragma once
// Error types shared by the domain and language-model code: AgentError with
// its display texts and the message shown to the user, and the connector
// access refusal that callers recognise by its type.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop {

// ---- AgentError ---------------------------------------------------------------

enum class LlmApiErrorKind {
  timed_out,           // transport: the request timed out
  connect_failed,      // transport: no connection
  http_status,         // transport: an HTTP status came back
  network,             // any other transport failure
  api_error,           // the API's own error reply; detail is its message
  unexpected_format,   // the reply did not decode; detail is the decoder's text
  stream_interrupted,
  invalid_argument,    // detail is the argument's text
  file_save,
  file_read,
};

struct LlmApiError {
  LlmApiErrorKind kind = LlmApiErrorKind::network;
  std::string detail;
  std::optional<int> http_status;
};

enum class AgentErrorKind { config, workflow, database, memory, template_, llm_api, tool, step, agent, run, message };

// An Error whose message is its display text; a language-model failure that
// timed out, found no connection or got a failure status keeps that kind.
class AgentError : public Error {
 public:
  static AgentError config(std::string text) { return AgentError(AgentErrorKind::config, std::move(text)); }
  static AgentError of(AgentErrorKind kind, std::string text) { return AgentError(kind, std::move(text)); }
  static AgentError llm_api(LlmApiError error);
  // A free-form error: displays exactly `text`.
  static AgentError free_form(std::string text) { return AgentError(AgentErrorKind::message, std::move(text)); }

  AgentErrorKind agent_kind() const { return agent_kind_; }
  const std::optional<LlmApiError>& llm_error() const { return llm_; }

  // "Config: {}", "Workflow: {}" and so on; the free-form text as it is; for
  // the language-model kind, its user-facing text.
  const std::string& display_text() const { return message; }
  Error to_error() const { return *this; }

 private:
  AgentError(AgentErrorKind kind, std::string text);

  AgentErrorKind agent_kind_;
  std::optional<LlmApiError> llm_;
};

// What the front end is shown; never fails.
std::string user_facing_message(const AgentError& error);

// ---- Connector access -----------------------------------------------------------

enum class ConnectorAccessProvider { google, slack, asana, docusign };
enum class ConnectorAccessGoogleProduct { gmail, calendar, drive, docs, sheets, slides };
enum class ConnectorAccessState { disconnected, needs_reauth };

}  // namespace tarvik::desktop

template <>
struct tarvik::json::EnumNames<tarvik::desktop::ConnectorAccessProvider> {
  static constexpr std::array<std::string_view, 4> names{"google", "slack", "asana", "docusign"};
};
template <>
struct tarvik::json::EnumNames<tarvik::desktop::ConnectorAccessGoogleProduct> {
  static constexpr std::array<std::string_view, 6> names{"gmail", "calendar", "drive", "docs", "sheets", "slides"};
};
template <>
struct tarvik::json::EnumNames<tarvik::desktop::ConnectorAccessState> {
  static constexpr std::array<std::string_view, 2> names{"disconnected", "needs_reauth"};
};

namespace tarvik::desktop {

struct ConnectorAccessRequirement {
  ConnectorAccessProvider provider = ConnectorAccessProvider::google;
  std::optional<ConnectorAccessGoogleProduct> google_product;
  ConnectorAccessState state = ConnectorAccessState::disconnected;
  std::string message;

  bool operator==(const ConnectorAccessRequirement&) const = default;

  static json::RecordSchema json_schema() {
    return json::record<ConnectorAccessRequirement>("ConnectorAccessRequirement")
        .field("provider", &ConnectorAccessRequirement::provider)
        .field("google_product", &ConnectorAccessRequirement::google_product)
        .field("state", &ConnectorAccessRequirement::state)
        .field("message", &ConnectorAccessRequirement::message);
  }
};

// A refusal because an outside account is missing or must be linked again.
// Its text is the message alone.
struct ConnectorAccessError {
  ConnectorAccessRequirement requirement;

  const std::string& display_text() const { return requirement.message; }
  Error to_error() const { return make_error(requirement.message); }
};

// "Slack needs to reconnect. Open Connections and reconnect Slack. Original
// error: {}", and the same for the other providers.
std::string reconnect_message(ConnectorAccessProvider provider, std::string_view original_error);

// The provider's name as the messages write it ("Slack", "DocuSign").
std::string_view provider_display_name(ConnectorAccessProvider provider);

}  // namespace tarvik::desktop
