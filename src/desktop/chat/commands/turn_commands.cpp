/*
 * Declares the turn commands as rows of data and supplies the few functions those rows point to:
 * request bodies, a time-out chosen per action, and the error for a turn that got no reply. The
 * table function only builds the rows; the hooks are stored as function pointers in them. Failure
 * details go to the log, while the user gets one of two fixed sentences.
 */
#include "desktop/chat/commands/turn_commands.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "desktop/chat/commands/commands.h"
#include "desktop/chat/commands/timing.h"
#include "platform/log.h"

namespace tarvik::desktop::chat {

namespace {
using platform::HttpMethod;

// A message "timed out" with detail "connect" becomes "timed out (connect)"; without a detail no
// empty brackets are added.
std::string debug_text(const platform::HttpError& failure) {
  if (failure.detail.empty()) return failure.message;
  return fmt::format("{} ({})", failure.message, failure.detail);
}

// The turn's path has its session id first.
Error turn_row_send_failure(const platform::HttpError& failure, PathIds ids) {
  // front() needs at least one id, so this hook fits only a row whose path takes one.
  return turn_send_failure(failure, ids.front().second);
}

// The steering input: the text alone, for the turn that is running.
struct SteerInput {
  // The steering row names this type as its request, so the bare inputText string is wrapped here
  // into the full input; fields not set keep their defaults.
  static chat_contract::ChatQueuedTurnInput from(std::string text) {
    chat_contract::ChatQueuedTurnInput input;
    input.input_text = std::move(text);
    input.delivery = chat_contract::ChatTurnInputDelivery::current_turn;
    return input;
  }
};

// Nothing in this body depends on the caller, so it is built once along with the table.
chat_contract::ChatTurnInterruptRequest stop_request() {
  chat_contract::ChatTurnInterruptRequest stop;
  stop.mode = chat_contract::ChatTurnInterruptMode::stop;
  stop.reason = chat_contract::ChatTurnInterruptReason::user_requested;
  return stop;
}

// Adapts the lookup by action id to the whole request, which is what the row's timed argument
// hands over.
std::chrono::nanoseconds action_request_timeout(const chat_contract::ChatActionRequest& request) {
  return action_timeout(request.action_id);
}
}  // namespace

ControlPlaneTable chat_turn_table() {
  using namespace chat_contract;
  // Only the row that creates a turn has a timing log and its own send failure; the other three
  // set neither.
  return {
      control_plane_command<ChatTurnCreateResponse, ChatTurnCreateRequest>(
          {.name = "chat_create_turn",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/turns",
           .label = "create chat turn",
           .timing_log = &log_chat_command_timing,
           .send_failure = &turn_row_send_failure},
          path_arg("sessionId"), input_arg<ChatTurnCreateRequest>("request")),
      control_plane_command<ChatTurnInputResponse, SteerInput>(
          {.name = "chat_steer_turn",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/turns/{turnId}/input",
           .label = "steer chat turn"},
          path_arg("sessionId"), path_arg("turnId"), body_arg<std::string>("inputText")),
      control_plane_command<ChatTurnInterruptResponse>(
          {.name = "chat_interrupt_turn",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/turns/{turnId}/interrupt",
           .label = "interrupt chat turn"},
          constant_body(stop_request()),
          path_arg("sessionId"), path_arg("turnId")),
      control_plane_command<ChatActionResponse, ChatActionRequest>(
          {.name = "chat_execute_action", .method = HttpMethod::post, .path = "/v2/chat/actions",
           .label = "execute chat action"},
          timed_input_arg<ChatActionRequest>("request", &action_request_timeout)),
  };
}

Error turn_send_failure(const platform::HttpError& failure, std::string_view session_id) {
  platform::log::warn(chat_log_target, "failed to send chat turn to control-plane",
                      {{"error", debug_text(failure)}, {"session_id", session_id}});
  // After a time-out the turn may well have reached the control plane.
  return make_error(
      std::string(failure.kind == ErrorKind::timeout ? turn_timeout_text : turn_unreachable_text));
}

std::chrono::seconds action_timeout(std::string_view action_id) {
  if (action_id == "publish_google_slides_source" || action_id == "publish_google_slides_new")
    return std::chrono::seconds(900);
  if (action_id == "approve_external_actions") return std::chrono::seconds(330);
  // An unknown or empty id ends up here, so a new slow action needs its own branch above.
  return default_control_plane_timeout;
}

}  // namespace tarvik::desktop::chat
