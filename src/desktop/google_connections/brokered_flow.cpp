#include "desktop/google_connections/brokered_flow.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/control_plane/call.h"
#include "desktop/control_plane/reply.h"
#include "desktop/control_plane/request.h"
#include "platform/log.h"
#include "platform/url.h"

namespace tarvik::desktop::google {

namespace {

using platform::CancellationToken;

constexpr std::string_view start_label = "start Google authorization";
constexpr std::chrono::seconds flow_call_timeout{30};

// What one flow keeps for all its requests: the base URL and one client.
struct FlowClient {
  std::string base;
  platform::HttpClient client;
};

Result<FlowClient> flow_client(AppState& state) {
  std::string base = TRY(state.control_plane_base_url());
  platform::HttpClient client = TRY(http_client_with_timeout(flow_call_timeout));
  return FlowClient{std::move(base), std::move(client)};
}

Error contact_failure(const platform::HttpError& error) {
  Error failure = make_error(fmt::format("failed to contact control-plane: {}", error.message));
  failure.kind = error.Error::kind;
  return failure;
}

void log_retry(platform::log::Fields fields) {
  platform::log::warn(google_connections_log_target, "Google OAuth poll will retry", fields);
}

// The body as text, or none when it did not arrive whole.
std::optional<std::string> body_text(platform::HttpStream& reply, std::string& failure) {
  auto body = reply.read_rest();
  if (!body) {
    failure = body.error().message;
    return std::nullopt;
  }
  return std::move(*body);
}

bool is_retried_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

struct Started {
  std::string session_id;
  std::string authorization_url;
};

// The start call; none when the token fired first.
Result<std::optional<Started>> start_authorization(AppState& state, const FlowClient& flow,
                                                   const GoogleOAuthStartRequest& body,
                                                   const CancellationToken& cancel) {
  if (cancel.is_cancelled()) return std::optional<Started>();
  auto request = platform::HttpRequest::post(platform::join_url(flow.base, "/v1/connectors/google/oauth/start"))
                     .json(body);
  platform::HttpRequest ready = TRY(with_control_plane_auth(state, std::move(request)));
  if (cancel.is_cancelled()) return std::optional<Started>();
  auto reply = flow.client.open_stream(ready, cancel);
  if (!reply) {
    if (reply.error().is(ErrorKind::cancelled)) return std::optional<Started>();
    return contact_failure(reply.error());
  }
  // Reading the body is not raced against the token.
  std::string failure;
  const std::optional<std::string> text = body_text(*reply, failure);
  const int status = reply->status();
  if (status < 200 || status >= 300)
    return make_status_error(fmt::format("control-plane {} failed ({}): {}", start_label, platform::status_text(status),
                                         text.value_or(std::string(unreadable_response_body))),
                             status);
  if (!text) return make_error(fmt::format("invalid control-plane JSON for {}: {}", start_label, failure));
  auto started = json::from_text<GoogleOAuthStartResponse>(*text);
  if (!started)
    return make_error(fmt::format("invalid control-plane JSON for {}: {}", start_label, response_body_decode_error));
  return std::optional<Started>(Started{std::move(started->session_id), std::move(started->authorization_url)});
}

enum class PollVerdict { again, cancelled, completed };

struct PollOutcome {
  PollVerdict verdict = PollVerdict::again;
  std::string email;
};

// One poll: its decision, or the failure that ends the flow.
Result<PollOutcome> poll_once(AppState& state, const FlowClient& flow, const std::string& session_id,
                              const CancellationToken& cancel) {
  const ControlPlanePath path =
      control_plane_path("/v1/connectors/google/oauth/session/{sessionId}", {{"sessionId", session_id}});
  platform::HttpRequest ready =
      TRY(with_control_plane_auth(state, platform::HttpRequest::get(platform::join_url(flow.base, path.text()))));
  auto reply = flow.client.open_stream(ready, cancel);
  if (!reply) {
    if (reply.error().is(ErrorKind::cancelled)) return PollOutcome{.verdict = PollVerdict::cancelled, .email = {}};
    log_retry({{"error_class", "transport"}, {"error", reply.error().message}});
    return PollOutcome{};
  }
  // The body comes before the status is looked at.
  std::string failure;
  const std::optional<std::string> text = body_text(*reply, failure);
  if (!text) {
    log_retry({{"error_class", "response_body"}, {"error", failure}});
    return PollOutcome{};
  }
  const int status = reply->status();
  if (is_retried_status(status)) {
    log_retry({{"http_status", status}});
    return PollOutcome{};
  }
  if (status < 200 || status >= 300)
    return make_status_error(
        fmt::format("control-plane poll Google authorization failed ({}): {}", platform::status_text(status), *text),
        status);
  auto session = json::from_text<GoogleOAuthSessionResponse>(*text);
  if (!session) {
    log_retry({{"http_status", status}});
    return PollOutcome{};
  }
  if (session->status == "pending") return PollOutcome{};
  if (session->status == "completed") {
    if (!session->email) return make_error("Google authorization completed without an account email");
    return PollOutcome{PollVerdict::completed, std::move(*session->email)};
  }
  if (session->status == "failed") return make_error(google_oauth_failure_message(session->error_code));
  return make_error("Google authorization returned an invalid status");
}

}  // namespace

json::RecordSchema GoogleOAuthStartRequest::json_schema() {
  using R = GoogleOAuthStartRequest;
  return json::record<R>("GoogleOAuthStartRequest")
      .field("products", &R::products)
      .field("expectedEmail", &R::expected_email, json::null_when_none);
}

json::RecordSchema GoogleOAuthStartResponse::json_schema() {
  using R = GoogleOAuthStartResponse;
  return json::record<R>("GoogleOAuthStartResponse")
      .field("sessionId", &R::session_id)
      .field("authorizationUrl", &R::authorization_url);
}

json::RecordSchema GoogleOAuthSessionResponse::json_schema() {
  using R = GoogleOAuthSessionResponse;
  return json::record<R>("GoogleOAuthSessionResponse")
      .field("status", &R::status)
      .field("email", &R::email)
      .field("errorCode", &R::error_code);
}

Result<std::optional<std::string>> run_remote_google_connection_flow(
    const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
    std::optional<std::string> expected_email, const CancellationToken& cancel, const BrokeredFlowTiming& timing) {
  const FlowClient flow = TRY(flow_client(handle.state));
  const GoogleOAuthStartRequest body{std::move(products), std::move(expected_email)};
  const std::optional<Started> started = TRY(start_authorization(handle.state, flow, body, cancel));
  if (!started) return std::optional<std::string>();

  TRY(open_system_browser(handle, started->authorization_url));
  const platform::Deadline deadline = platform::Deadline::after(timing.deadline);
  for (;;) {
    if (deadline.expired()) return make_error("Google authorization timed out. Return to Tarvik and try again.");
    if (!platform::sleep_for(timing.poll_wait, cancel)) return std::optional<std::string>();
    const PollOutcome outcome = TRY(poll_once(handle.state, flow, started->session_id, cancel));
    switch (outcome.verdict) {
      case PollVerdict::again:
        continue;
      case PollVerdict::cancelled:
        return std::optional<std::string>();
      case PollVerdict::completed:
        return std::optional<std::string>(outcome.email);
    }
  }
}

void start_remote_google_connection_flow(const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
                                         std::optional<std::string> expected_email, GoogleAuthFlow flow,
                                         BrokeredFlowTiming timing) {
  auto outcome =
      run_remote_google_connection_flow(handle, products, std::move(expected_email), flow.cancel, timing);
  if (!outcome)
    finalize_google_auth_error(handle, flow.flow_id, products, std::move(outcome).error().message);
  else if (*outcome)
    finalize_remote_google_auth_success(handle, flow.flow_id, products, std::move(**outcome));
  else
    handle.slot.finish(flow.flow_id);
}

}  // namespace tarvik::desktop::google
