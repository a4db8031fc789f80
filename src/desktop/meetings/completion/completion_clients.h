#pragma once
// The live meeting completion clients, each made with the handle of the
// application it serves (app_handle.h). The route is chosen on every call
// from that application's distribution:
//
// - employee: the control plane's meeting completion endpoints
//   (completion_records.h), which get only the request's one user message,
//   through the application's control-plane call (its base URL, session and
//   loopback header);
// - local-dev: the language-model client, a fresh one per call from the
//   factory (LlmClient::from_env in the program), with the request as built;
//   when the provider rejects its response_format the request is sent once
//   more without it, never a third time.
//
// A client made without an application cannot know the route and every call
// fails as the unconfigured control-plane route does: "meeting completion
// control-plane client is not configured". Once its application has shut
// down (its handle closed) every call fails with "the application is
// shutting down" on either route.
//
// Time-outs: 120 s for notes and 60 s for rolling summaries, on both routes;
// tests shorten them through MeetingCompletionTimeouts.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "desktop/core/common/errors.h"
#include "desktop/core/llm/client.h"
#include "desktop/core/llm/error.h"
#include "desktop/core/llm/protocol.h"
#include "desktop/meetings/completion/app_handle.h"
#include "desktop/meetings/completion/completion_client.h"
#include "desktop/meetings/completion/completion_records.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::completion {

inline constexpr std::string_view completion_log_target = "tarvik_brenvic::commands::meeting_capture::completion";
inline constexpr std::string_view missing_user_context_text = "meeting completion request is missing user context";
inline constexpr std::string_view several_user_contexts_text =
    "meeting completion request must contain exactly one user context";
inline constexpr std::string_view unreadable_error_body_text = "control plane returned an unreadable error";
inline constexpr std::string_view response_format_retry_warning =
    "meeting LLM response_format was rejected; retrying without response_format";
// The id of every response made from a control-plane reply.
inline constexpr std::string_view control_plane_response_id = "meeting-control-plane-completion";

struct MeetingCompletionTimeouts {
  std::chrono::nanoseconds notes = notes_completion_timeout;
  std::chrono::nanoseconds rolling_summary = rolling_summary_completion_timeout;
};

using LlmClientFactory = std::function<Result<llm::LlmClient, AgentError>()>;
// The application a client serves; null: none.
using ApplicationHandle = std::shared_ptr<MeetingCompletionAppHandle>;

// ---- the control-plane route ---------------------------------------------------------------

// Both completions over the control plane, through the application's handle.
// Failure texts, besides the context's and the handle's:
//   "control-plane meeting completion request failed: {}"       no reply head (time-out included)
//   "control-plane meeting completion returned invalid JSON: {}" a 2xx reply that is not the record
//   "control-plane meeting completion failed ({}): {}"          any other status ("502 Bad Gateway"),
//       then the body's string "error" member, else the whole body, else unreadable_error_body_text
// and the base URL's, the HTTP client's and the session refresh's own.
class ControlPlaneMeetingCompletionClient final : public MeetingNotesCompletionClient,
                                                  public MeetingRollingSummaryCompletionClient {
 public:
  explicit ControlPlaneMeetingCompletionClient(ApplicationHandle application, MeetingCompletionTimeouts timeouts = {})
      : application_(std::move(application)), timeouts_(timeouts) {}

  // {"context", "attempt"} to notes_completion_path.
  Result<llm::LlmChatResponse> complete_meeting_notes(llm::LlmChatRequest request,
                                                      const platform::CancellationToken& cancel) override;
  // {"context"} to rolling_summary_completion_path.
  Result<llm::LlmChatResponse> complete_rolling_summary(llm::LlmChatRequest request,
                                                        const platform::CancellationToken& cancel) override;

 private:
  ApplicationHandle application_;
  MeetingCompletionTimeouts timeouts_;
};

using ControlPlaneCompletionBody = std::variant<MeetingNotesCompletionRequest, MeetingRollingSummaryCompletionRequest>;

// One control-plane completion of `application`: the body as compact JSON
// POSTed to the base URL (trailing "/" removed) followed by `path`, bounded
// by `timeout` and by `cancel` and the application's exit.
Result<llm::LlmChatResponse> complete_via_control_plane(const ApplicationHandle& application,
                                                        const ControlPlaneCompletionBody& body, std::string_view path,
                                                        std::chrono::nanoseconds timeout,
                                                        const platform::CancellationToken& cancel);

// The content of the request's first user message that has content, as it
// is (not trimmed). Fails with missing_user_context_text when there is none
// or it is blank (Unicode white space), with several_user_contexts_text when
// a later user message has content too (blank or not).
Result<std::string> meeting_completion_context(const std::vector<llm::LlmChatMessage>& messages);

// The reply as a chat response: id control_plane_response_id, the reply's
// model, no usage, one choice (index 0, no finish reason) holding an
// assistant message with the reply's content and nothing else.
llm::LlmChatResponse llm_response_from_completion(const MeetingNotesCompletionResponse& reply);

// ---- the language-model route ---------------------------------------------------------------

// One completion with the response-format rule: a request carrying a
// response_format that the provider rejects (response_format_was_rejected)
// is sent once more without it, after a warning naming the model; the
// second outcome is final. Every failure is its user-facing text.
Result<llm::LlmChatResponse> chat_completion_with_format_fallback(const llm::LlmClient& client,
                                                                  llm::LlmChatRequest request,
                                                                  std::chrono::nanoseconds timeout,
                                                                  const platform::CancellationToken& cancel);

// Whether a failure is the provider refusing the response format: its own
// error reply whose param begins with "response_format", or, without a
// param, whose message (ASCII lower-cased) names the format ("response_format",
// "response format", "json_schema", "structured output") and a refusal
// ("unsupported", "not supported", "invalid", "unknown parameter",
// "unrecognized").
bool response_format_was_rejected(const llm::LlmError& error);

// ---- the live clients ---------------------------------------------------------------------

// Both completions on the route of the application's distribution.
class LiveMeetingCompletionClient final : public MeetingNotesCompletionClient,
                                          public MeetingRollingSummaryCompletionClient {
 public:
  // The program's: LlmClient::from_env and the 120 s and 60 s bounds.
  explicit LiveMeetingCompletionClient(ApplicationHandle application);
  // Tests point the factory at a local peer and shorten the bounds.
  LiveMeetingCompletionClient(ApplicationHandle application, LlmClientFactory make_llm_client,
                              MeetingCompletionTimeouts timeouts);

  Result<llm::LlmChatResponse> complete_meeting_notes(llm::LlmChatRequest request,
                                                      const platform::CancellationToken& cancel) override;
  Result<llm::LlmChatResponse> complete_rolling_summary(llm::LlmChatRequest request,
                                                        const platform::CancellationToken& cancel) override;

 private:
  ApplicationHandle application_;
  LlmClientFactory make_llm_client_;
  MeetingCompletionTimeouts timeouts_;
};

}  // namespace tarvik::desktop::meetings::completion
