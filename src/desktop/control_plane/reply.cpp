#include "desktop/control_plane/reply.h"

#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/cancellation.h"

namespace tarvik::desktop {

platform::HttpResult<ControlPlaneReply> send_for_reply(const platform::HttpClient& client,
                                                       const platform::HttpRequest& request) {
  // Opened as a stream so that the status survives a body that breaks off:
  // a 401 must stay a 401 even when its body never arrives whole. The
  // client's time-out still bounds the whole exchange.
  auto stream = TRY(client.open_stream(request, platform::CancellationToken()));
  ControlPlaneReply reply{.status = stream.status(), .headers = stream.headers(), .body = stream.read_rest()};
  return reply;
}

std::string contact_failure_text(std::string_view transport_error) {
  return fmt::format("failed to contact control-plane: {}", transport_error);
}

std::string status_failure_text(std::string_view label, int status, std::string_view body_text) {
  return fmt::format("control-plane {} failed ({}): {}", label, platform::status_text(status), body_text);
}

std::string json_failure_text(std::string_view label, std::string_view reading_error) {
  return fmt::format("invalid control-plane JSON for {}: {}", label, reading_error);
}

std::string failure_body_text(const ControlPlaneReply& reply) {
  if (!reply.body) return std::string(unreadable_response_body);
  return utf8_lossy(*reply.body);
}

Result<ControlPlaneReply> send_control_plane_request(const platform::HttpClient& client,
                                                     const platform::HttpRequest& request) {
  auto reply = send_for_reply(client, request);
  if (!reply) return Error{contact_failure_text(reply.error().message), std::nullopt, reply.error().Error::kind};
  return std::move(*reply);
}

Status expect_success(const ControlPlaneReply& reply, std::string_view label) {
  if (reply.is_success()) return ok();
  return make_status_error(status_failure_text(label, reply.status, failure_body_text(reply)), reply.status);
}

}  // namespace tarvik::desktop
