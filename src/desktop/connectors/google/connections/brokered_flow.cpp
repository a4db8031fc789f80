/*
 * Connects a Google account through the control plane: it starts an authorization there, opens the
 * returned URL in the system browser and polls the session until it completes, fails, times out or
 * is cancelled. Cancellation travels as an empty optional, apart from errors, from the start call
 * up to the outermost function. That function turns the three possible endings into a success, an
 * error or a plain release of the flow's slot.
 */
#include "desktop/connectors/google/connections/brokered_flow.h"

#include <utility>

#include "desktop/core/control_plane/call.h"
#include "desktop/core/control_plane/reply.h"
#include "platform/log.h"

namespace tarvik::desktop::connectors::google {

namespace {

using platform::CancellationToken;

// Limits one call, not the flow; the wait for the user is bounded by the deadline in
// BrokeredFlowTiming.
constexpr std::chrono::seconds flow_call_timeout{30};

// Leaves the body unset: polls have none, and start_authorization adds its own.
ControlPlaneRequest flow_request(platform::HttpMethod method, ControlPlanePath path, std::string_view label) {
  return {.method = method, .path = std::move(path), .timeout = flow_call_timeout, .label = label};
}

// The message is the same for every cause; the fields tell a transport error, an unreadable body
// and a bad status or reply apart.
void log_retry(platform::log::Fields fields) {
  platform::log::warn(google_connections_log_target, "Google OAuth poll will retry", fields);
}

// Statuses taken as passing trouble: 429 and 503 poll again, while 404 ends the flow.
bool is_retried_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

struct Started {
  std::string session_id;
  std::string authorization_url;
};

// The start call; none when the token fired first. The reply's body is read
// whole, not raced against the token.
Result<std::optional<Started>> start_authorization(AppState& state, const GoogleOAuthStartRequest& body,
                                                   const CancellationToken& cancel) {
  if (cancel.is_cancelled()) return std::optional<Started>();
  ControlPlaneRequest request = flow_request(
      platform::HttpMethod::post, control_plane_path("/v1/connectors/google/oauth/start"), "start Google authorization");
  request.body = json_body(body);
  const PreparedControlPlaneCall call = TRY(prepare_control_plane_call(state, request));
  // Preparing the call does not take the token, so it is checked again before anything is sent.
  if (cancel.is_cancelled()) return std::optional<Started>();
  auto reply = open_control_plane_call(call, cancel);
  if (!reply) {
    // Cancellation comes back as an error of its own kind and must be picked out first, or the
    // user would be shown a contact failure. Other transport errors end the flow here, whereas a
    // poll retries them.
    if (reply.error().is(ErrorKind::cancelled)) return std::optional<Started>();
    return contact_failure(request, reply.error());
  }
  GoogleOAuthStartResponse started = TRY(read_record_reply<GoogleOAuthStartResponse>(request, *reply));
  return std::optional<Started>(Started{std::move(started.session_id), std::move(started.authorization_url)});
}

// `again` is the default verdict, so a bare PollOutcome{} below means "wait and poll once more".
// The email is filled only with `completed`.
enum class PollVerdict { again, cancelled, completed };

struct PollOutcome {
  PollVerdict verdict = PollVerdict::again;
  std::string email;
};

// One poll: its decision, or the failure that ends the flow.
Result<PollOutcome> poll_once(AppState& state, const std::string& session_id, const CancellationToken& cancel) {
  const ControlPlaneRequest request = flow_request(
      platform::HttpMethod::get,
      control_plane_path("/v1/connectors/google/oauth/session/{sessionId}", {{"sessionId", session_id}}),
      "poll Google authorization");
  // A failure to prepare the call ends the flow, unlike a failure to send it.
  const PreparedControlPlaneCall call = TRY(prepare_control_plane_call(state, request));
  auto stream = open_control_plane_call(call, cancel);
  if (!stream) {
    // Tested before the log line, so that a cancelled poll is not reported as a retry.
    if (stream.error().is(ErrorKind::cancelled)) return PollOutcome{.verdict = PollVerdict::cancelled, .email = {}};
    log_retry({{"error_class", "transport"}, {"error", stream.error().message}});
    return PollOutcome{};
  }
  // The body comes before the status is looked at.
  const ControlPlaneReply reply = read_whole_reply(*stream);
  // Because this precedes the status check, a 404 whose body breaks off is retried, while a 404
  // read whole ends the flow.
  if (!reply.body) {
    log_retry({{"error_class", "response_body"}, {"error", reply.body.error().message}});
    return PollOutcome{};
  }
  // Must come before the is_success test, which would end the flow on a 503.
  if (is_retried_status(reply.status)) {
    log_retry({{"http_status", reply.status}});
    return PollOutcome{};
  }
  if (!reply.is_success()) return status_failure(request, reply);
  auto session = json::from_text<GoogleOAuthSessionResponse>(*reply.body);
  // A success reply that does not decode is retried too, not treated as a final answer.
  if (!session) {
    log_retry({{"http_status", reply.status}});
    return PollOutcome{};
  }
  // The normal state while the user is still in the browser, so it is not logged.
  if (session->status == "pending") return PollOutcome{};
  if (session->status == "completed") {
    // The email is the flow's result, so a completed session without one is an error, not a
    // success with an empty address.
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

// Three endings: an error, an empty optional when cancelled, or the connected account's email.
Result<std::optional<std::string>> run_remote_google_connection_flow(
    const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
    std::optional<std::string> expected_email, const CancellationToken& cancel, const BrokeredFlowTiming& timing) {
  const GoogleOAuthStartRequest body{std::move(products), std::move(expected_email)};
  const std::optional<Started> started = TRY(start_authorization(handle.state, body, cancel));
  if (!started) return std::optional<std::string>();

  TRY(open_system_browser(handle, started->authorization_url));
  // The clock starts once the browser has been opened, so a slow start call takes nothing from the
  // user's time.
  const platform::Deadline deadline = platform::Deadline::after(timing.deadline);
  for (;;) {
    // Checked only here, before the wait: with a 60 s deadline and a 2 s wait, a check at 59 s
    // passes and its poll starts at about 61 s.
    if (deadline.expired()) return make_error("Google authorization timed out. Return to Tarvik and try again.");
    // The wait comes before the first poll as well. It returns false when the token fires, which
    // ends the flow without an error.
    if (!platform::sleep_for(timing.poll_wait, cancel)) return std::optional<std::string>();
    const PollOutcome outcome = TRY(poll_once(handle.state, started->session_id, cancel));
    switch (outcome.verdict) {
      case PollVerdict::again:
        // Continues the outer loop, not the switch, so the deadline is checked again.
        continue;
      case PollVerdict::cancelled:
        return std::optional<std::string>();
      case PollVerdict::completed:
        return std::optional<std::string>(outcome.email);
    }
  }
}

// Blocks until the flow is over, so it needs a thread that can wait. It returns nothing: the
// ending is reported through the finalizers or the slot, under the flow's id.
void start_remote_google_connection_flow(const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
                                         std::optional<std::string> expected_email, GoogleAuthFlow flow,
                                         BrokeredFlowTiming timing) {
  // `products` is copied, not moved, because the finalizers below need it again.
  auto outcome =
      run_remote_google_connection_flow(handle, products, std::move(expected_email), flow.cancel, timing);
  // Error first, then an email, and last the empty optional of a cancelled flow, which only
  // releases the slot and reports nothing.
  if (!outcome)
    finalize_google_auth_error(handle, flow.flow_id, products, std::move(outcome).error().message);
  else if (*outcome)
    finalize_remote_google_auth_success(handle, flow.flow_id, products, std::move(**outcome));
  else
    handle.slot.finish(flow.flow_id);
}

}  // namespace tarvik::desktop::connectors::google
