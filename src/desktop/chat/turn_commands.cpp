/*
 * Builds POST requests for four chat operations and hands them to the control-plane call helpers.
 * The functions that address a session or a turn check their ids first, so a bad id ends the
 * command before a request is built. Creating a turn goes through the timed call and supplies its
 * own handler for a missing reply; the others use the plain record call and pass on whatever that
 * returns. Nothing is kept between calls: all input comes from the context and the arguments.
 */
#include "desktop/chat/turn_commands.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/chat/commands.h"
#include "desktop/chat/timing.h"
#include "desktop/control_plane/call.h"
#include "platform/log.h"

namespace tarvik::desktop::chat {

namespace {
using platform::HttpMethod;

// Fills both placeholders of a turn's path. The keys here have to match the names in braces in the
// template, so a template passed in must use {sessionId} and {turnId}.
ControlPlanePath turn_path(std::string_view path_template, std::string_view session_id, std::string_view turn_id) {
  return control_plane_path(path_template, {{"sessionId", session_id}, {"turnId", turn_id}});
}

// Text for the log: message "timed out" with detail "after 60s" gives "timed out (after 60s)", and
// an empty detail leaves the message alone, without empty brackets.
std::string debug_text(const platform::HttpError& failure) {
  if (failure.detail.empty()) return failure.message;
  return fmt::format("{} ({})", failure.message, failure.detail);
}
}  // namespace

Result<chat_contract::ChatTurnCreateResponse> create_turn(const CommandContext& context, std::string session_id,
                                                          chat_contract::ChatTurnCreateRequest request) {
  TRY(require_path_id("sessionId", session_id));
  const ControlPlaneRequest call{
      .method = HttpMethod::post,
      .path = control_plane_path("/v2/chat/sessions/{sessionId}/turns", {{"sessionId", session_id}}),
      .body = json_body(request),
      .label = "create chat turn",
  };
  // The view in the timing data and the reference in the lambda both point at this function's
  // session_id. That holds because the timed call finishes before the function returns; deferring
  // it would leave them dangling.
  return timed_call_record<chat_contract::ChatTurnCreateResponse>(
      context.state, call, {.command = "chat_create_turn", .session_id = session_id},
      [&](const platform::HttpError& failure) { return turn_send_failure(failure, session_id); });
}

// The client's own text goes to the log and a fixed sentence goes to the user, so connection
// details stay out of the chat.
Error turn_send_failure(const platform::HttpError& failure, std::string_view session_id) {
  platform::log::warn(chat_log_target, "failed to send chat turn to control-plane",
                      {{"error", debug_text(failure)}, {"session_id", session_id}});
  // After a time-out the turn may well have reached the control plane.
  return make_error(
      std::string(failure.kind == ErrorKind::timeout ? turn_timeout_text : turn_unreachable_text));
}

Result<chat_contract::ChatTurnInputResponse> steer_turn(const CommandContext& context, std::string session_id,
                                                        std::string turn_id, std::string input_text) {
  // The ids are checked in order, so with two bad ids the error is about the session.
  TRY(require_path_id("sessionId", session_id));
  TRY(require_path_id("turnId", turn_id));
  // Text only, for the turn that is running.
  chat_contract::ChatQueuedTurnInput input;
  input.input_text = std::move(input_text);
  input.delivery = chat_contract::ChatTurnInputDelivery::current_turn;
  const ControlPlaneRequest call{
      .method = HttpMethod::post,
      .path = turn_path("/v2/chat/sessions/{sessionId}/turns/{turnId}/input", session_id, turn_id),
      .body = json_body(input),
      .label = "steer chat turn",
  };
  return call_record<chat_contract::ChatTurnInputResponse>(context.state, call);
}

Result<chat_contract::ChatTurnInterruptResponse> interrupt_turn(const CommandContext& context,
                                                                std::string session_id, std::string turn_id) {
  TRY(require_path_id("sessionId", session_id));
  TRY(require_path_id("turnId", turn_id));
  chat_contract::ChatTurnInterruptRequest stop;
  stop.mode = chat_contract::ChatTurnInterruptMode::stop;
  stop.reason = chat_contract::ChatTurnInterruptReason::user_requested;
  const ControlPlaneRequest call{
      .method = HttpMethod::post,
      .path = turn_path("/v2/chat/sessions/{sessionId}/turns/{turnId}/interrupt", session_id, turn_id),
      .body = json_body(stop),
      .label = "interrupt chat turn",
  };
  return call_record<chat_contract::ChatTurnInterruptResponse>(context.state, call);
}

// The comparison is exact, so a new slow action gets the default until its name is added here.
std::chrono::seconds action_timeout(std::string_view action_id) {
  if (action_id == "publish_google_slides_source" || action_id == "publish_google_slides_new")
    return std::chrono::seconds(900);
  if (action_id == "approve_external_actions") return std::chrono::seconds(330);
  return default_control_plane_timeout;
}

// The path has no placeholders, hence no id check. The action id in the request also picks the
// time-out.
Result<chat_contract::ChatActionResponse> execute_action(const CommandContext& context,
                                                         chat_contract::ChatActionRequest request) {
  const ControlPlaneRequest call{
      .method = HttpMethod::post,
      .path = control_plane_path("/v2/chat/actions"),
      .body = json_body(request),
      .timeout = action_timeout(request.action_id),
      .label = "execute chat action",
  };
  return call_record<chat_contract::ChatActionResponse>(context.state, call);
}

}  // namespace tarvik::desktop::chat
