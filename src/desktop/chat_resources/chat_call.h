#pragma once
// The chat control-plane call of these commands: the base URL, a fresh
// client with the 60-second time-out, the request built under the base URL,
// the authentication step, one send and the reply; the first failure's text
// is the command's error, unchanged. A success reply that does not decode
// gives the client's generic "error decoding response body".

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/control_plane/reply.h"
#include "desktop/core/app_state.h"
#include "platform/http_message.h"

namespace tarvik::desktop::chat_resources {

inline constexpr std::chrono::seconds chat_request_timeout{60};

// Builds the request from the base URL (without a trailing '/').
using ChatRequestBuilder = std::function<Result<platform::HttpRequest>(const std::string& base_url)>;

// The reply of any status; only a failure before the status is an error.
Result<ControlPlaneReply> send_chat_request(AppState& state, const ChatRequestBuilder& build);

// A 2xx reply decoded as T; any other status fails with the status text.
template <class T>
Result<T> chat_record_call(AppState& state, std::string_view label, const ChatRequestBuilder& build) {
  const ControlPlaneReply reply = TRY(send_chat_request(state, build));
  return parse_json_response<T>(reply, label, JsonErrorStyle::http_client);
}

}  // namespace tarvik::desktop::chat_resources
