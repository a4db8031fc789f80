#include "desktop/control_plane/runtime_commands.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "desktop/control_plane/reply.h"
#include "desktop/control_plane/request.h"
#include "platform/url.h"

namespace tarvik::desktop {

namespace {
constexpr std::chrono::seconds request_timeout(20);

struct PreparedCall {
  platform::HttpClient client;
  platform::HttpRequest request;
};

// An authenticated GET of `path` under the control plane's base URL, with its
// client.
Result<PreparedCall> prepare_get(AppState& state, std::string_view path) {
  const std::string base = TRY(state.control_plane_base_url());
  auto client = TRY(http_client_with_timeout(request_timeout));
  auto request = TRY(with_control_plane_auth(state, platform::HttpRequest::get(platform::join_url(base, path))));
  return PreparedCall{std::move(client), std::move(request)};
}

Error events_failure(std::string_view reason) {
  return make_error(fmt::format("failed to load workflow events: {}", reason));
}
}  // namespace

Result<json::Value> runtime_identity(const CommandContext& context) {
  const PreparedCall call = TRY(prepare_get(context.state, "/v1/runtime/identity"));
  const ControlPlaneReply reply = TRY(send_control_plane_request(call.client, call.request));
  return parse_json_response<json::Value>(reply, "load runtime identity", JsonErrorStyle::http_client);
}

Result<json::Array> get_events(const CommandContext& context, std::string run_id) {
  const std::string path = fmt::format("/v1/runs/{}/events", path_segment(run_id));
  const PreparedCall call = TRY(prepare_get(context.state, path));
  auto reply = send_for_reply(call.client, call.request);
  if (!reply) return events_failure(reply.error().message);
  if (!reply->is_success())
    return make_error(fmt::format("workflow events request failed ({}): {}", platform::status_text(reply->status),
                                  failure_body_text(*reply)));
  auto events = decode_json_body<json::Array>(*reply, JsonErrorStyle::http_client);
  if (!events) return events_failure(events.error().message);
  return events;
}

std::vector<CommandEntry> runtime_commands() {
  return {
      command("runtime_identity", DispatchMode::async, &runtime_identity),
      command("get_events", DispatchMode::async, &get_events, arg<std::string>("runId")),
  };
}

}  // namespace tarvik::desktop
