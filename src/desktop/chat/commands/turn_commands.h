#pragma once
// The chat turn commands: send a user turn into a session, steer or
// interrupt the running turn, and execute an action offered on an item; the
// rows of one table.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/chat_contract/actions.h"
#include "desktop/core/chat_contract/turn.h"
#include "desktop/core/control_plane/command_row.h"
#include "platform/http_error.h"

namespace tarvik::desktop::chat {

inline constexpr std::string_view turn_timeout_text =
    "Tarvik is taking longer than expected. Your message may still be processing; refresh the chat to check before "
    "sending it again.";
inline constexpr std::string_view turn_unreachable_text =
    "Tarvik couldn't reach the service. Check your connection and try again.";

// The rows: create a turn (POST "/v2/chat/sessions/{id}/turns" with the
// request as sent; timed, and when no reply comes back the error is
// turn_send_failure's), steer the running turn (POST
// ".../turns/{turn}/input" with the text as input for the current turn, no
// attachments and no skills), interrupt it (POST ".../turns/{turn}/interrupt"
// with {"mode":"stop","reason":"user_requested"}) and execute an action
// (POST "/v2/chat/actions" with the request as sent, its time-out
// action_timeout's).
ControlPlaneTable chat_turn_table();

// The error of a turn that got no reply (logged with the client's text): a
// sentence for the user, saying whether the turn may still be under way
// (after the client's time-out) or did not get through.
Error turn_send_failure(const platform::HttpError& failure, std::string_view session_id);

// The client time-out of an action: the publishing actions 900 s, approving
// external actions 330 s, any other 60 s (by exact name).
std::chrono::seconds action_timeout(std::string_view action_id);

}  // namespace tarvik::desktop::chat
