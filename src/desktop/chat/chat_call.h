#pragma once
// The chat control-plane call that every chat command makes: the base URL,
// a fresh client with the command's time-out, the request with its query and
// JSON body, the authentication step, one send, and the reply check. No
// retry; every failure is one of the three control-plane texts (or the text
// of the step that refused), passed on unchanged.
//
//   const ChatRequest request{.method = HttpMethod::post,
//                             .path = fmt::format("/v2/chat/sessions/{}/reset", path_segment(id))};
//   return chat_empty_call(state, request, "reset chat session");

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/control_plane/reply.h"
#include "desktop/core/app_state.h"
#include "platform/http_client.h"
#include "platform/http_error.h"
#include "platform/http_message.h"
#include "platform/timer.h"

namespace tarvik::desktop::chat {

// The target of the chat commands' log events.
inline constexpr std::string_view chat_log_target = "tarvik_brenvic::commands::chat";

// The client time-out of the chat commands, but for the long actions.
inline constexpr std::chrono::seconds chat_request_timeout{60};

// What a chat call sends, before the base URL is known.
struct ChatRequest {
  platform::HttpMethod method = platform::HttpMethod::get;
  // Under the base URL ("/v2/chat/…"), every id put in with path_segment.
  std::string path;
  // Form-encoded in this order; empty values are sent as "key=".
  platform::HttpPairs query = {};
  // Compact JSON, sent as application/json.
  std::optional<std::string> json_body = {};
  std::chrono::nanoseconds timeout = chat_request_timeout;
};

// A call ready to send, and how long the authentication step took.
struct PreparedChatCall {
  platform::HttpClient client;
  platform::HttpRequest request;
  platform::Clock::duration auth_elapsed{};
};

// Everything up to the send: the base URL ("Control plane is still starting
// up. Please wait..."), the client ("failed to configure HTTP client: {}"),
// the request, and with_control_plane_auth (its text unchanged).
Result<PreparedChatCall> prepare_chat_call(AppState& state, const ChatRequest& request);

// Sends the call and waits for the reply head only; the body is read, if at
// all, by the checks below. The failure keeps the client's class (time-out,
// connection, ...).
platform::HttpResult<platform::HttpStream> send_chat_call(const PreparedChatCall& call);

// The whole body of a reply whose head has arrived, with its status.
ControlPlaneReply read_whole_reply(platform::HttpStream& reply);

// The reply check of commands whose reply carries nothing: any status from
// 200 to 299 succeeds without the body being read; any other is
// "control-plane {label} failed ({status}): {body}".
Status parse_empty_response(platform::HttpStream& reply, std::string_view label);

// The reply check of commands that return a record: a success body decoded
// as T ("invalid control-plane JSON for {label}: error decoding response
// body", or the client's text when the body did not arrive whole), any other
// status as in parse_empty_response.
template <class T>
Result<T> parse_chat_json_response(platform::HttpStream& reply, std::string_view label) {
  return parse_json_response<T>(read_whole_reply(reply), label, JsonErrorStyle::http_client);
}

// send_chat_call with its failure as "failed to contact control-plane: {}".
Result<platform::HttpStream> send_or_contact_failure(const PreparedChatCall& call);

// Prepares, sends and checks a call whose reply carries nothing.
Status chat_empty_call(AppState& state, const ChatRequest& request, std::string_view label);

// Prepares, sends and decodes the reply as T.
template <class T>
Result<T> chat_json_call(AppState& state, const ChatRequest& request, std::string_view label) {
  const PreparedChatCall call = TRY(prepare_chat_call(state, request));
  platform::HttpStream reply = TRY(send_or_contact_failure(call));
  return parse_chat_json_response<T>(reply, label);
}

}  // namespace tarvik::desktop::chat
