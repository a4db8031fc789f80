#include "desktop/chat/chat_call.h"

#include <utility>

#include "desktop/control_plane/request.h"
#include "platform/cancellation.h"
#include "platform/url.h"

namespace tarvik::desktop::chat {

namespace {
platform::HttpRequest request_of(platform::HttpMethod method, std::string url) {
  using platform::HttpMethod;
  using platform::HttpRequest;
  switch (method) {
    case HttpMethod::get:
      return HttpRequest::get(std::move(url));
    case HttpMethod::post:
      return HttpRequest::post(std::move(url));
    case HttpMethod::put:
      return HttpRequest::put(std::move(url));
    case HttpMethod::patch:
      return HttpRequest::patch(std::move(url));
    case HttpMethod::delete_:
      break;
  }
  return HttpRequest::delete_(std::move(url));
}
}  // namespace

Result<PreparedChatCall> prepare_chat_call(AppState& state, const ChatRequest& request) {
  const std::string base = TRY(state.control_plane_base_url());
  auto client = TRY(http_client_with_timeout(request.timeout));
  platform::HttpRequest built = request_of(request.method, platform::join_url(base, request.path));
  if (!request.query.empty()) built.query(request.query);
  if (request.json_body) built.json_text(*request.json_body);
  const auto auth_started = platform::Clock::now();
  auto ready = TRY(with_control_plane_auth(state, std::move(built)));
  return PreparedChatCall{std::move(client), std::move(ready), platform::Clock::now() - auth_started};
}

platform::HttpResult<platform::HttpStream> send_chat_call(const PreparedChatCall& call) {
  // Opened as a stream: the status is known before the body, which a check
  // may then leave unread. The client's time-out still bounds it all.
  return call.client.open_stream(call.request, platform::CancellationToken());
}

Result<platform::HttpStream> send_or_contact_failure(const PreparedChatCall& call) {
  auto reply = send_chat_call(call);
  if (!reply) return make_error(contact_failure_text(reply.error().message));
  return std::move(*reply);
}

ControlPlaneReply read_whole_reply(platform::HttpStream& reply) {
  return ControlPlaneReply{.status = reply.status(), .headers = reply.headers(), .body = reply.read_rest()};
}

Status parse_empty_response(platform::HttpStream& reply, std::string_view label) {
  if (reply.status() >= 200 && reply.status() < 300) return ok();
  return expect_success(read_whole_reply(reply), label);
}

Status chat_empty_call(AppState& state, const ChatRequest& request, std::string_view label) {
  const PreparedChatCall call = TRY(prepare_chat_call(state, request));
  platform::HttpStream reply = TRY(send_or_contact_failure(call));
  return parse_empty_response(reply, label);
}

}  // namespace tarvik::desktop::chat
