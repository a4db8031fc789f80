/*
 * Puts a notes or rolling-summary request to one of two back ends and brings either outcome back
 * as a chat response or a user-facing failure. The live client picks the route anew on each call:
 * the control-plane route reduces the request to its one user message and sends it while the
 * application handle is held in use, the language-model route makes a client from the factory and
 * passes the request on whole. The calls share no changing state here; the handle, factory and
 * time-outs are set at construction.
 */
#include "desktop/meetings/completion/completion_clients.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

#include "base/text.h"
#include "desktop/core/control_plane/call.h"
#include "platform/http_message.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::completion {

using llm::LlmChatMessage;
using llm::LlmChatRequest;
using llm::LlmChatResponse;
using llm::LlmMessageRole;

namespace {

constexpr FailureTexts completion_failure_texts{
    .contact = "control-plane meeting completion request failed: {error}",
    .status = "control-plane meeting completion failed ({status}): {detail}",
    .json = "control-plane meeting completion returned invalid JSON: {error}",
};

// Blank content still counts as context here, while a user message without content is passed over.
// meeting_completion_context relies on both.
bool is_user_context(const LlmChatMessage& message) {
  return message.role == LlmMessageRole::user && message.content.has_value();
}

Error user_facing(const llm::LlmError& error) { return make_error(user_facing_message(llm::to_agent_error(error))); }

Result<LlmChatResponse> user_facing_result(llm::LlmResult<LlmChatResponse> outcome) {
  if (!outcome) return user_facing(outcome.error());
  return std::move(outcome).value();
}

// The failure of a reply outside 200 to 299, with its status.
Error completion_status_failure(const ControlPlaneReply& reply) {
  // With status 502 and the body {"error":"busy"} the detail is "busy", giving "control-plane
  // meeting completion failed (502 Bad Gateway): busy". A reply without a body gets the fixed text
  // instead.
  const std::string message = reply.body ? meeting_completion_failure_message(utf8_lossy(*reply.body))
                                         : std::string(unreadable_error_body_text);
  return make_status_error(
      fmt::format(fmt::runtime(completion_failure_texts.status),
                  fmt::arg("status", platform::status_text(reply.status)), fmt::arg("detail", message)),
      reply.status);
}

Result<LlmChatResponse> send_completion(AppState& state, const ControlPlaneRequest& request,
                                        const platform::CancellationToken& cancel) {
  // Ends when the caller gives up or the application starts to exit.
  const platform::CancellationToken call_cancel = state.exit_token().child();
  // Ties the caller's token to call_cancel, already a child of the exit token, so that one token
  // carries both reasons to stop. The callback holds its own copy of call_cancel and does not
  // refer to this frame.
  const auto forward = cancel.on_cancel([call_cancel] { call_cancel.cancel(); });
  platform::HttpStream stream = TRY(send_control_plane_call(state, request, call_cancel));
  const ControlPlaneReply reply = read_whole_reply(stream);
  // The status is tested before decoding because a failure body is not the completion record;
  // decoded first, it would be reported as invalid JSON and lose its status.
  if (!reply.is_success()) return completion_status_failure(reply);
  auto decoded = decode_json_body<MeetingNotesCompletionResponse>(reply, JsonErrorStyle::http_client);
  if (!decoded) return json_failure(request, decoded.error().message);
  return llm_response_from_completion(*decoded);
}

enum class Route { control_plane, language_model };

// The application's route. Without one the control plane's, whose call then
// says it is not configured; once the application has shut down neither
// route starts anything.
Result<Route> completion_route(const ApplicationHandle& handle) {
  if (handle == nullptr) return Route::control_plane;
  // This is a snapshot. If the handle closes just afterwards, with_state() still refuses the
  // control-plane call, and the language-model route is never given the state.
  if (handle->is_closed()) return application_shutting_down_error();
  return handle->distribution() == DesktopDistribution::employee ? Route::control_plane : Route::language_model;
}

// A factory failure ends the call before anything is sent. The client lives only for this call,
// including the possible second attempt without a response format.
Result<LlmChatResponse> complete_with_language_model(const LlmClientFactory& make_llm_client, LlmChatRequest request,
                                                     std::chrono::nanoseconds timeout,
                                                     const platform::CancellationToken& cancel) {
  Result<llm::LlmClient, AgentError> client = make_llm_client();
  if (!client) return make_error(user_facing_message(client.error()));
  return chat_completion_with_format_fallback(*client, std::move(request), timeout, cancel);
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// ---- the control-plane route ---------------------------------------------------------------

Result<std::string> meeting_completion_context(const std::vector<LlmChatMessage>& messages) {
  // The first user message with content decides: if it is blank the call fails, even when a later
  // one holds text. Trimming serves the test only, so " notes " is returned with its spaces.
  auto first = std::find_if(messages.begin(), messages.end(), is_user_context);
  if (first == messages.end() || trim_whitespace(*first->content).empty())
    return make_error(std::string(missing_user_context_text));
  // std::next is valid because the check above has already ruled out the end iterator.
  if (std::any_of(std::next(first), messages.end(), is_user_context))
    return make_error(std::string(several_user_contexts_text));
  return *first->content;
}

LlmChatResponse llm_response_from_completion(const MeetingNotesCompletionResponse& reply) {
  LlmChatMessage message;
  message.role = LlmMessageRole::assistant;
  message.content = reply.content;
  llm::LlmChatChoice choice;
  choice.index = 0;
  choice.message = std::move(message);
  LlmChatResponse response;
  response.id = std::string(control_plane_response_id);
  response.model = reply.model;
  response.choices.push_back(std::move(choice));
  return response;
}

Result<LlmChatResponse> complete_via_control_plane(const ApplicationHandle& handle,
                                                   const ControlPlaneCompletionBody& body, std::string_view path,
                                                   std::chrono::nanoseconds timeout,
                                                   const platform::CancellationToken& cancel) {
  // Tested first, since the handle is dereferenced below; this is where a client made without an
  // application ends up.
  if (handle == nullptr) return make_error(std::string(no_control_plane_client_text));
  // The body is turned into JSON before the handle is taken, so bad or slow preparation never
  // keeps close() waiting. The visitor serves both record types, and a new alternative of the
  // variant needs only to work with json_body.
  const ControlPlaneRequest request{
      .method = platform::HttpMethod::post,
      .path = control_plane_path(path),
      .body = std::visit([](const auto& record) { return ControlPlaneBody(json_body(record)); }, body),
      .timeout = timeout,
      .label = "meeting completion",
      .policy = {.texts = completion_failure_texts, .json_style = JsonErrorStyle::http_client},
  };
  // The handle stays in use for the whole exchange, reading the reply included, and close() waits
  // that long. The lambda may capture by reference because with_state() runs it before returning.
  return handle->with_state<LlmChatResponse>([&](AppState& state) { return send_completion(state, request, cancel); });
}

Result<LlmChatResponse> ControlPlaneMeetingCompletionClient::complete_meeting_notes(
    LlmChatRequest request, const platform::CancellationToken& cancel) {
  std::string context = TRY(meeting_completion_context(request.messages));
  // The model name is not sent; it only selects the attempt. A request naming notes_fallback_model
  // goes out with "fallback", any other with "primary".
  const MeetingNotesCompletionRequest body{.context = std::move(context),
                                           .attempt = notes_completion_attempt_for_model(request.model)};
  return complete_via_control_plane(application_, body, notes_completion_path, timeouts_.notes, cancel);
}

Result<LlmChatResponse> ControlPlaneMeetingCompletionClient::complete_rolling_summary(
    LlmChatRequest request, const platform::CancellationToken& cancel) {
  std::string context = TRY(meeting_completion_context(request.messages));
  const MeetingRollingSummaryCompletionRequest body{.context = std::move(context)};
  return complete_via_control_plane(application_, body, rolling_summary_completion_path, timeouts_.rolling_summary,
                                    cancel);
}

// ---- the language-model route ---------------------------------------------------------------

bool response_format_was_rejected(const llm::LlmError& error) {
  // Must come before api_error() is read: failures of other kinds, such as a time-out, are not a
  // provider's reply and never lead to a second attempt.
  if (error.llm_kind() != llm::LlmErrorKind::api_error) return false;
  const llm::ApiErrorRecord& record = error.api_error();
  // A param settles the matter alone: "response_format.type" gives true, while "temperature" gives
  // false even if the message mentions json_schema.
  if (record.param) return record.param->starts_with("response_format");
  static constexpr std::array<std::string_view, 4> format_words{"response_format", "response format", "json_schema",
                                                                "structured output"};
  static constexpr std::array<std::string_view, 5> refusal_words{"unsupported", "not supported", "invalid",
                                                                 "unknown parameter", "unrecognized"};
  const std::string message = ascii_lowercase(record.message);
  // Both lists must match. "json_schema is not supported" qualifies, but "Invalid API key" names
  // no format and does not. The words are lower case, so the message has to be lowered first.
  return contains_any(message, format_words) && contains_any(message, refusal_words);
}

Result<LlmChatResponse> chat_completion_with_format_fallback(const llm::LlmClient& client, LlmChatRequest request,
                                                             std::chrono::nanoseconds timeout,
                                                             const platform::CancellationToken& cancel) {
  // Without a response format there is nothing to drop and so no second attempt, which is why the
  // request can be moved away here.
  if (!request.response_format)
    return user_facing_result(client.llm_chat_completion(std::move(request), timeout, cancel));
  // Passed as a copy, because the request may be needed again below.
  auto first = client.llm_chat_completion(request, timeout, cancel);
  if (first) return std::move(first).value();
  if (!response_format_was_rejected(first.error())) return user_facing(first.error());
  platform::log::warn(completion_log_target, response_format_retry_warning, {{"model", request.model}});
  // Everything else in the request stays the same. The second attempt is given the full time-out
  // again, so notes with a 120 s bound can take about 240 s over both.
  request.response_format.reset();
  return user_facing_result(client.llm_chat_completion(std::move(request), timeout, cancel));
}

// ---- the live clients ---------------------------------------------------------------------

LiveMeetingCompletionClient::LiveMeetingCompletionClient(ApplicationHandle application)
    : LiveMeetingCompletionClient(std::move(application), &llm::LlmClient::from_env, MeetingCompletionTimeouts{}) {}

// Shared ownership keeps the handle alive, not the application state behind it; the handle itself
// tells when that is gone.
LiveMeetingCompletionClient::LiveMeetingCompletionClient(ApplicationHandle application,
                                                         LlmClientFactory make_llm_client,
                                                         MeetingCompletionTimeouts timeouts)
    : application_(std::move(application)), make_llm_client_(std::move(make_llm_client)), timeouts_(timeouts) {}

Result<LlmChatResponse> LiveMeetingCompletionClient::complete_meeting_notes(LlmChatRequest request,
                                                                            const platform::CancellationToken& cancel) {
  // TRY returns the shutting-down error before either route starts. The control-plane client is a
  // temporary holding a shared pointer and two durations, and it lasts until the blocking call has
  // returned.
  if (TRY(completion_route(application_)) == Route::control_plane)
    return ControlPlaneMeetingCompletionClient(application_, timeouts_)
        .complete_meeting_notes(std::move(request), cancel);
  return complete_with_language_model(make_llm_client_, std::move(request), timeouts_.notes, cancel);
}

Result<LlmChatResponse> LiveMeetingCompletionClient::complete_rolling_summary(
    LlmChatRequest request, const platform::CancellationToken& cancel) {
  if (TRY(completion_route(application_)) == Route::control_plane)
    return ControlPlaneMeetingCompletionClient(application_, timeouts_)
        .complete_rolling_summary(std::move(request), cancel);
  // Differs from the notes call only in the time-out; the same format fallback applies.
  return complete_with_language_model(make_llm_client_, std::move(request), timeouts_.rolling_summary, cancel);
}

}  // namespace tarvik::desktop::meetings::completion
