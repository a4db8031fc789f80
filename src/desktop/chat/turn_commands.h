#pragma once
// The chat turn commands: send a user turn into a session, steer or
// interrupt the running turn, and execute an action offered on an item.
// Each has a hand-written body over the control-plane call (call.h): the
// body or the time-out is made here, or the call is timed.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/chat_contract/actions.h"
#include "desktop/chat_contract/turn.h"
#include "desktop/core/router.h"
#include "platform/http_error.h"

namespace tarvik::desktop::chat {

inline constexpr std::string_view turn_timeout_text =
    "Tarvik is taking longer than expected. Your message may still be processing; refresh the chat to check before "
    "sending it again.";
inline constexpr std::string_view turn_unreachable_text =
    "Tarvik couldn't reach the service. Check your connection and try again.";

// POST "/v2/chat/sessions/{id}/turns" with the request as sent; timed. When
// no reply comes back the error says so in a sentence of its own (a time-out
// or another failure), not the client's text.
Result<chat_contract::ChatTurnCreateResponse> create_turn(const CommandContext& context, std::string session_id,
                                                          chat_contract::ChatTurnCreateRequest request);

// The error of a turn that got no reply (logged with the client's text): a
// sentence for the user, saying whether the turn may still be under way
// (after the client's time-out) or did not get through.
Error turn_send_failure(const platform::HttpError& failure, std::string_view session_id);

// POST "/v2/chat/sessions/{id}/turns/{turn}/input" with the text as input
// for the current turn, no attachments and no skills.
Result<chat_contract::ChatTurnInputResponse> steer_turn(const CommandContext& context, std::string session_id,
                                                        std::string turn_id, std::string input_text);

// POST "/v2/chat/sessions/{id}/turns/{turn}/interrupt" with
// {"mode":"stop","reason":"user_requested"}.
Result<chat_contract::ChatTurnInterruptResponse> interrupt_turn(const CommandContext& context,
                                                                std::string session_id, std::string turn_id);

// The client time-out of an action: the publishing actions 900 s, approving
// external actions 330 s, any other 60 s (by exact name).
std::chrono::seconds action_timeout(std::string_view action_id);

// POST "/v2/chat/actions" with the request as sent.
Result<chat_contract::ChatActionResponse> execute_action(const CommandContext& context,
                                                         chat_contract::ChatActionRequest request);

}  // namespace tarvik::desktop::chat
