/*
 * Pins the exact texts that desktop errors show to users and the general error they turn into. The
 * AgentErrorText tests push tables of errors through the display, user-facing and general views
 * and compare each with a literal string, so a change of wording fails here. The ConnectorAccess
 * tests do the same for connection problems and also follow their enumerations through JSON in
 * both directions. The tests share no state and need no order.
 */
#include "desktop/core/common/errors.h"

#include <gtest/gtest.h>

namespace tarvik::desktop {
namespace {

TEST(AgentErrorText, KindsDisplayWithTheirPrefix) {
  // For these errors all three views give one text: a prefix for the kind, a colon and the detail.
  // The free-form error has no prefix, so its sentence comes out exactly as written.
  const std::pair<AgentError, const char*> cases[] = {
      {AgentError::config("OPENROUTER_API_KEY not set"), "Config: OPENROUTER_API_KEY not set"},
      {AgentError::of(AgentErrorKind::workflow, "w"), "Workflow: w"},
      {AgentError::of(AgentErrorKind::database, "d"), "Database: d"},
      {AgentError::of(AgentErrorKind::memory, "m"), "Memory: m"},
      {AgentError::of(AgentErrorKind::template_, "t"), "Template: t"},
      {AgentError::of(AgentErrorKind::tool, "t"), "Tool: t"},
      {AgentError::of(AgentErrorKind::step, "s"), "Step: s"},
      {AgentError::of(AgentErrorKind::agent, "a"), "Agent: a"},
      {AgentError::of(AgentErrorKind::run, "r"), "Run: r"},
      {AgentError::free_form("The PDF has no text layer."), "The PDF has no text layer."},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.display_text(), expected);
    EXPECT_EQ(user_facing_message(error), expected);
    EXPECT_EQ(error.to_error().message, expected);
  }
}

TEST(AgentErrorText, LanguageModelFailuresHaveFixedUserTexts) {
  using K = LlmApiErrorKind;
  // Each row gives kind, detail and HTTP status. The detail reaches the user only for api_error,
  // unexpected_format and invalid_argument; "refused", "reset", "disk full" and "gone" are
  // dropped. An http_status failure without a number falls back to the network error text.
  const std::pair<LlmApiError, const char*> cases[] = {
      {{K::timed_out, "", std::nullopt}, "LLM API error: request timed out"},
      {{K::connect_failed, "refused", std::nullopt}, "LLM API error: connection failed"},
      {{K::http_status, "", 429}, "LLM API error: HTTP 429"},
      {{K::http_status, "", std::nullopt}, "LLM API error: network error"},
      {{K::network, "reset", std::nullopt}, "LLM API error: network error"},
      {{K::api_error, "model overloaded", std::nullopt}, "LLM API error: model overloaded"},
      {{K::unexpected_format, "missing field `choices`", std::nullopt},
       "LLM API error: unexpected response format (missing field `choices`)"},
      {{K::stream_interrupted, "", std::nullopt}, "LLM API error: stream interrupted"},
      {{K::invalid_argument, "request timed out after 1500ms", std::nullopt},
       "LLM API error: invalid argument (request timed out after 1500ms)"},
      {{K::file_save, "disk full", std::nullopt}, "LLM API error: unexpected error"},
      {{K::file_read, "gone", std::nullopt}, "LLM API error: unexpected error"},
  };
  for (const auto& [llm, expected] : cases) EXPECT_EQ(user_facing_message(AgentError::llm_api(llm)), expected);
}

TEST(AgentErrorText, LanguageModelFailuresKeepTheirGeneralKind) {
  using K = LlmApiErrorKind;
  // An empty kind means that the failure has no general counterpart. The http_status kind depends
  // on the number: with 429 it keeps both kind and status, without one it keeps neither.
  const struct {
    LlmApiError llm;
    std::optional<ErrorKind> kind;
    std::optional<int> status;
  } cases[] = {
      {{K::timed_out, "", std::nullopt}, ErrorKind::timeout, {}},
      {{K::connect_failed, "refused", std::nullopt}, ErrorKind::connect, {}},
      {{K::http_status, "", 429}, ErrorKind::http_status, 429},
      {{K::http_status, "", std::nullopt}, {}, {}},
      {{K::api_error, "model overloaded", std::nullopt}, {}, {}},
  };
  for (const auto& c : cases) {
    // The Error is initialised straight from the AgentError, without calling to_error, so this
    // also covers the implicit conversion. Kind and status must survive it along with the text.
    const Error error = AgentError::llm_api(c.llm);
    EXPECT_EQ(error.message, user_facing_message(AgentError::llm_api(c.llm)));
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_EQ(error.http_status, c.status) << error.message;
  }
  EXPECT_EQ(AgentError::config("x").kind, std::nullopt);
}

TEST(ConnectorAccess, ReconnectMessagesNameTheProviderTwice) {
  // The display name differs from the wire name: docusign is written DocuSign here. The reason is
  // appended unchanged after "Original error:".
  EXPECT_EQ(reconnect_message(ConnectorAccessProvider::slack, "invalid_auth"),
            "Slack needs to reconnect. Open Connections and reconnect Slack. Original error: invalid_auth");
  EXPECT_EQ(reconnect_message(ConnectorAccessProvider::docusign, "expired"),
            "DocuSign needs to reconnect. Open Connections and reconnect DocuSign. Original error: expired");
}

TEST(ConnectorAccess, ErrorShowsTheMessageAlone) {
  // The whole error must equal one made from the message alone, so provider and state leave no
  // trace in it.
  const ConnectorAccessError error{{ConnectorAccessProvider::asana, std::nullopt, ConnectorAccessState::disconnected,
                                    "No Asana account is connected yet. Open Connections and connect Asana first."}};
  EXPECT_EQ(error.to_error(), make_error(error.requirement.message));
}

TEST(ConnectorAccess, EnumerationsReadBareOrAsAOneKeyObject) {
  // A name is accepted bare or as the single key of an object whose value is null. Case matters,
  // so "Slack" is refused, and so is a key with a payload such as 1.
  const std::pair<const char*, bool> providers[] = {
      {R"("google")", true}, {R"("docusign")", true}, {R"({"slack":null})", true},
      {R"("Slack")", false}, {R"(null)", false},      {R"(3)", false},
      {R"({"slack":1})", false},
  };
  for (const auto& [text, accepted] : providers)
    EXPECT_EQ(json::from_text<ConnectorAccessProvider>(text).has_value(), accepted) << text;
  // The column counts from 1 and points at the closing quote: the five letters of teams plus two
  // quotes make 7.
  EXPECT_EQ(json::from_text<ConnectorAccessProvider>(R"("teams")").error().message,
            "unknown variant `teams`, expected one of `google`, `slack`, `asana`, `docusign` at line 1 column 7");

  // Reading takes the object form of the provider, but writing below gives the bare string, so the
  // text does not come back unchanged. A null product reads as no value.
  auto requirement = json::from_text<ConnectorAccessRequirement>(
      R"({"provider":{"google":null},"google_product":null,"state":"needs_reauth","message":"m"})");
  ASSERT_TRUE(requirement) << requirement.error().message;
  EXPECT_EQ(requirement->google_product, std::nullopt);
  EXPECT_EQ(requirement->state, ConnectorAccessState::needs_reauth);
  requirement->google_product = ConnectorAccessGoogleProduct::slides;
  EXPECT_EQ(json::to_string(*requirement),
            R"({"provider":"google","google_product":"slides","state":"needs_reauth","message":"m"})");
}

}  // namespace
}  // namespace tarvik::desktop
