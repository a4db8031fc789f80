#include "desktop/chat/turn_commands.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/chat/chat_call.h"
#include "desktop/chat/timing.h"
#include "desktop/control_plane/request.h"
#include "platform/log.h"

namespace tarvik::desktop::chat {

namespace {
using platform::HttpMethod;

std::string turn_path(std::string_view session_id, std::string_view turn_id, std::string_view action) {
  return fmt::format("/v2/chat/sessions/{}/turns/{}/{}", path_segment(session_id), path_segment(turn_id), action);
}

std::string debug_text(const platform::HttpError& failure) {
  if (failure.detail.empty()) return failure.message;
  return fmt::format("{} ({})", failure.message, failure.detail);
}
}  // namespace

Result<chat_contract::ChatTurnCreateResponse> create_turn(const CommandContext& context, std::string session_id,
                                                          chat_contract::ChatTurnCreateRequest request) {
  const ChatRequest call{
      .method = HttpMethod::post,
      .path = fmt::format("/v2/chat/sessions/{}/turns", path_segment(session_id)),
      .json_body = json::to_string(request),
  };
  return timed_chat_json_call<chat_contract::ChatTurnCreateResponse>(
      context.state, call, "create chat turn", {.command = "chat_create_turn", .session_id = session_id},
      [&](const platform::HttpError& failure) { return turn_send_failure(failure, session_id); });
}

Error turn_send_failure(const platform::HttpError& failure, std::string_view session_id) {
  platform::log::warn(chat_log_target, "failed to send chat turn to control-plane",
                      {{"error", debug_text(failure)}, {"session_id", session_id}});
  // After a time-out the turn may well have reached the control plane.
  return make_error(
      std::string(failure.kind == ErrorKind::timeout ? turn_timeout_text : turn_unreachable_text));
}

Result<chat_contract::ChatTurnInputResponse> steer_turn(const CommandContext& context, std::string session_id,
                                                        std::string turn_id, std::string input_text) {
  // Text only, for the turn that is running.
  chat_contract::ChatQueuedTurnInput input;
  input.input_text = std::move(input_text);
  input.delivery = chat_contract::ChatTurnInputDelivery::current_turn;
  const ChatRequest call{
      .method = HttpMethod::post,
      .path = turn_path(session_id, turn_id, "input"),
      .json_body = json::to_string(input),
  };
  return chat_json_call<chat_contract::ChatTurnInputResponse>(context.state, call, "steer chat turn");
}

Result<chat_contract::ChatTurnInterruptResponse> interrupt_turn(const CommandContext& context,
                                                                std::string session_id, std::string turn_id) {
  chat_contract::ChatTurnInterruptRequest stop;
  stop.mode = chat_contract::ChatTurnInterruptMode::stop;
  stop.reason = chat_contract::ChatTurnInterruptReason::user_requested;
  const ChatRequest call{
      .method = HttpMethod::post,
      .path = turn_path(session_id, turn_id, "interrupt"),
      .json_body = json::to_string(stop),
  };
  return chat_json_call<chat_contract::ChatTurnInterruptResponse>(context.state, call, "interrupt chat turn");
}

std::chrono::seconds action_timeout(std::string_view action_id) {
  if (action_id == "publish_google_slides_source" || action_id == "publish_google_slides_new")
    return std::chrono::seconds(900);
  if (action_id == "approve_external_actions") return std::chrono::seconds(330);
  return chat_request_timeout;
}

Result<chat_contract::ChatActionResponse> execute_action(const CommandContext& context,
                                                         chat_contract::ChatActionRequest request) {
  const ChatRequest call{
      .method = HttpMethod::post,
      .path = "/v2/chat/actions",
      .json_body = json::to_string(request),
      .timeout = action_timeout(request.action_id),
  };
  return chat_json_call<chat_contract::ChatActionResponse>(context.state, call, "execute chat action");
}

}  // namespace tarvik::desktop::chat
