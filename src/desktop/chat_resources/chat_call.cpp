/*
 * Runs the request builder between finding the base URL and authenticating, so a failure in any
 * step before the send returns with nothing sent.
 */
#include "desktop/chat_resources/chat_call.h"

#include "desktop/control_plane/request.h"

namespace tarvik::desktop::chat_resources {

Result<ControlPlaneReply> send_chat_request(AppState& state, const ChatRequestBuilder& build) {
  const std::string base = TRY(state.control_plane_base_url());
  const platform::HttpClient client = TRY(http_client_with_timeout(chat_request_timeout));
  platform::HttpRequest request = TRY(build(base));
  // Authentication takes over the finished request; `request` is moved from here, and only `ready`
  // may be sent.
  const platform::HttpRequest ready = TRY(with_control_plane_auth(state, std::move(request)));
  return send_control_plane_request(client, ready);
}

}  // namespace tarvik::desktop::chat_resources
