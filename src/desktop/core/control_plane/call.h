#pragma once
// The one control-plane call: a request value, and the calls that send it
// and read the reply as a record, an optional record, nothing, or a stream.
// Every step's failure is the command's error: the base URL's, the client's,
// the session refresh's, or one of the reply policy's three texts. No retry.
//
//   const ControlPlaneRequest request{
//       .method = HttpMethod::post,
//       .path = control_plane_path("/v2/chat/sessions/{sessionId}/reset", {{"sessionId", id}}),
//       .label = "reset chat session",
//   };
//   return call_empty(context.state, request);
//
// Thin commands do not write this by hand: they are rows of their family's
// table (command_row.h).

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "desktop/core/control_plane/reply.h"
#include "desktop/core/control_plane/request.h"
#include "desktop/core/app/app_state.h"
#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/http_error.h"
#include "platform/http_message.h"
#include "platform/timer.h"

namespace tarvik::desktop {

// The client time-out of a call that names none.
inline constexpr std::chrono::seconds default_control_plane_timeout{60};

// A path under the control plane's base URL, made only by control_plane_path:
// literal parts as written, every id one percent-encoded segment.
using PathIds = std::span<const std::pair<std::string_view, std::string_view>>;

class ControlPlanePath {
 public:
  const std::string& text() const { return text_; }

 private:
  friend ControlPlanePath control_plane_path(std::string_view path_template, PathIds ids, SegmentColon colon);
  explicit ControlPlanePath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// `path_template` with each "{name}" replaced by path_segment of the id of
// that name. A placeholder without an id, or an id without a placeholder, is
// a fault of the program and stops it.
ControlPlanePath control_plane_path(std::string_view path_template, PathIds ids,
                                    SegmentColon colon = SegmentColon::kept);
inline ControlPlanePath control_plane_path(
    std::string_view path_template, std::initializer_list<std::pair<std::string_view, std::string_view>> ids = {}) {
  return control_plane_path(path_template, PathIds(ids.begin(), ids.size()));
}

// The names of the placeholders of a path template, in order.
std::vector<std::string_view> path_placeholders(std::string_view path_template);

// A compact JSON body, sent as application/json.
struct JsonBody {
  std::string text;
};
template <class T>
JsonBody json_body(const T& record) {
  return {json::to_string(record)};
}
// An application/x-www-form-urlencoded body of the pairs in order.
struct FormBody {
  platform::HttpPairs pairs;
};
using ControlPlaneBody = std::variant<std::monostate, JsonBody, FormBody>;

// ---- reply policies ------------------------------------------------------------------------

// The three failure texts of a family, as format strings with named fields:
// every one may hold {label}; contact {error}; status {status} ("401
// Unauthorized") and {detail}; json {error}.
struct FailureTexts {
  std::string_view contact;
  std::string_view status;
  std::string_view json;
};

// The texts every control-plane call shares unless its family has its own.
inline constexpr FailureTexts shared_failure_texts{
    .contact = "failed to contact control-plane: {error}",
    .status = "control-plane {label} failed ({status}): {detail}",
    .json = "invalid control-plane JSON for {label}: {error}",
};

// How a failure status is worded.
enum class StatusFailureText {
  body,                 // the status text, its detail the whole body (failure_body_text)
  error_member_detail,  // the status text, its detail the body's string "error" member, else the whole body
  error_member_first,   // the body's string "error" member alone, else the status text with the whole body
};

// A family's error record read from a failure body, written as compact JSON;
// none when the body is not one.
using StructuredErrorReader = std::optional<std::string> (*)(std::string_view body);

template <class T>
std::optional<std::string> structured_error_record(std::string_view body) {
  auto record = json::from_text<T>(body);
  if (!record) return std::nullopt;
  return json::to_string(*record);
}

struct ReplyPolicy {
  FailureTexts texts = shared_failure_texts;
  JsonErrorStyle json_style = JsonErrorStyle::http_client;
  StatusFailureText status_text = StatusFailureText::body;
  // When set, a failure body that is the family's record rejects with it.
  StructuredErrorReader structured_error = nullptr;
  // When set (compact JSON), every other failure of the call rejects with
  // this record instead of its text: for families whose front end takes
  // records only.
  std::string_view failure_record = {};
};

// ---- the request ----------------------------------------------------------------------------

struct ControlPlaneRequest {
  platform::HttpMethod method = platform::HttpMethod::get;
  ControlPlanePath path;
  // Form-encoded in this order; empty values are sent as "key=".
  platform::HttpPairs query = {};
  ControlPlaneBody body = {};
  // Bounds the call from connecting until its body is read; none only for
  // streams, which run until they end or are cancelled.
  std::optional<std::chrono::nanoseconds> timeout = default_control_plane_timeout;
  // The most bytes a reply body may carry (timed calls only): a larger one
  // is refused before it is read ("request or response body error: the
  // reply body is larger than {} bytes", in the call's JSON text).
  std::size_t max_body_bytes = default_control_plane_max_body_bytes;
  // Names the call in its failure texts.
  std::string_view label = {};
  ReplyPolicy policy = {};
  // With the desktop session's bearer (with_control_plane_auth: refresh, then
  // the token). Without: only the empty body of a body-less POST and the
  // loopback header, plus `bearer_token` when the caller holds one already.
  bool session_bearer = true;
  std::optional<std::string> bearer_token = std::nullopt;
  // Parse the request URL (the URL Standard's reading) after the base URL
  // is taken and before the client is made: check_control_plane_url.
  bool check_url = false;
};

// A request URL that does not parse as an absolute URL fails with
// "invalid control-plane URL: {}" (the parser's text), one with an opaque
// path ("mailto:x/v2/...", which cannot take path segments) with
// "invalid control-plane URL".
Status check_control_plane_url(std::string_view url);

// ---- the calls ------------------------------------------------------------------------------

// The error with the policy's failure record when it has none of its own.
inline Error with_failure_record(const ControlPlaneRequest& request, Error error) {
  if (!request.policy.failure_record.empty() && !error.structured_json)
    error.structured_json = std::string(request.policy.failure_record);
  return error;
}

// Each call ends when `cancel` fires; without one, when the application
// starts to exit (the state's exit token), so no call outlives the exit.

// The reply decoded as T; any status but 200 to 299 fails.
template <class T>
Result<T> call_record(AppState& state, const ControlPlaneRequest& request, const platform::CancellationToken& cancel);
template <class T>
Result<T> call_record(AppState& state, const ControlPlaneRequest& request) {
  return call_record<T>(state, request, state.exit_token());
}

// As call_record, but a 404 answers none, its body unread.
template <class T>
Result<std::optional<T>> call_optional_record(AppState& state, const ControlPlaneRequest& request,
                                              const platform::CancellationToken& cancel);
template <class T>
Result<std::optional<T>> call_optional_record(AppState& state, const ControlPlaneRequest& request) {
  return call_optional_record<T>(state, request, state.exit_token());
}

// A reply that carries nothing: any status from 200 to 299 succeeds without
// its body being read.
Status call_empty(AppState& state, const ControlPlaneRequest& request, const platform::CancellationToken& cancel);
inline Status call_empty(AppState& state, const ControlPlaneRequest& request) {
  return call_empty(state, request, state.exit_token());
}

// The reply head of a stream, any status, for the caller to read. The outer
// failure is a step before the send; the inner one the client's own, with
// its kind and detail, when no head came back.
Result<platform::HttpResult<platform::HttpStream>> call_stream(AppState& state, const ControlPlaneRequest& request,
                                                               const platform::CancellationToken& cancel);

// ---- the steps, for bodies that time or word a call themselves -----------------------------

struct PreparedControlPlaneCall {
  platform::HttpClient client;
  platform::HttpRequest request;
  platform::Clock::duration auth_elapsed{};
  // For a reply read as a list: its check while it arrives (reply.h).
  std::shared_ptr<ArrivingListCheck> list_check = nullptr;
};

// Everything up to the send: the base URL, the URL check when asked for, the
// client ("failed to configure HTTP client: {}"; the run's kept client of
// the call's time-out and body limit, AppState::control_plane_clients), the
// request, and the authentication step.
Result<PreparedControlPlaneCall> prepare_control_plane_call(AppState& state, const ControlPlaneRequest& request);

// Sends and waits for the reply head only.
platform::HttpResult<platform::HttpStream> open_control_plane_call(const PreparedControlPlaneCall& call,
                                                                   const platform::CancellationToken& cancel);

// The policy's contact text; the client's kind kept.
Error contact_failure(const ControlPlaneRequest& request, const platform::HttpError& failure);
// The policy's status failure of a reply that came back, with
// ErrorKind::http_status and the status.
Error status_failure(const ControlPlaneRequest& request, const ControlPlaneReply& reply);

// The policy's JSON text, ErrorKind::body.
Error json_failure(const ControlPlaneRequest& request, std::string_view reading_error);

// The whole body of a reply whose head has arrived, with its status.
ControlPlaneReply read_whole_reply(platform::HttpStream& reply);

Status read_empty_reply(const ControlPlaneRequest& request, platform::HttpStream& reply);

template <class T>
Result<T> read_record_reply(const ControlPlaneRequest& request, platform::HttpStream& stream,
                            const ArrivingListCheck* arriving = nullptr) {
  ControlPlaneReply reply = read_whole_reply(stream);
  if (!reply.is_success()) return status_failure(request, reply);
  auto decoded = decode_json_body<T>(std::move(reply), request.policy.json_style, arriving);
  if (!decoded) return json_failure(request, decoded.error().message);
  return decoded;
}

// How long a call that got a reply took: authenticating, waiting for the
// reply head, reading the body, and in all.
struct CallTimes {
  int status = 0;
  platform::Clock::duration auth{};
  platform::Clock::duration send{};
  platform::Clock::duration parse{};
  platform::Clock::duration total{};
};

// call_record, timed: `on_send_failure` gives the error when no reply head
// came back, `on_times` gets the times of a call whose reply came and whether
// it read as a T. Calls that end before a reply came are not timed.
template <class T, class SendFailure, class OnTimes>
Result<T> timed_call_record(AppState& state, const ControlPlaneRequest& request, SendFailure on_send_failure,
                            OnTimes on_times) {
  const auto started = platform::Clock::now();
  const PreparedControlPlaneCall call = TRY(prepare_call_reading<T>(state, request));
  const auto send_started = platform::Clock::now();
  auto reply = open_control_plane_call(call, state.exit_token());
  const auto sent = platform::Clock::now();
  if (!reply) return with_failure_record(request, on_send_failure(reply.error()));
  Result<T> outcome = read_record_reply<T>(request, *reply, call.list_check.get());
  const auto parsed = platform::Clock::now();
  on_times(CallTimes{.status = reply->status(),
                     .auth = call.auth_elapsed,
                     .send = sent - send_started,
                     .parse = parsed - sent,
                     .total = parsed - started},
           outcome.has_value());
  if (!outcome) return with_failure_record(request, std::move(outcome).error());
  return outcome;
}

// prepare_control_plane_call and open_control_plane_call, with the contact
// failure.
Result<platform::HttpStream> send_control_plane_call(AppState& state, const ControlPlaneRequest& request,
                                                     const platform::CancellationToken& cancel);
// open_control_plane_call of a prepared call, with the contact failure.
Result<platform::HttpStream> send_prepared_call(const ControlPlaneRequest& request,
                                                const PreparedControlPlaneCall& call,
                                                const platform::CancellationToken& cancel);

// prepare_control_plane_call for a reply read as a T: a list reply long
// enough for it is checked while it arrives.
template <class T>
Result<PreparedControlPlaneCall> prepare_call_reading(AppState& state, const ControlPlaneRequest& request) {
  PreparedControlPlaneCall call = TRY(prepare_control_plane_call(state, request));
  if constexpr (IsTranscodedReply<T>::value) {
    if constexpr (may_hold_record_list<typename T::Record>)
      call.list_check = check_list_while_arriving(call.request, first_list_element<typename T::Record>());
  }
  return call;
}

// Sent and read as a T, or as none on a 404 when `none_on_404`.
template <class T>
Result<std::optional<T>> send_and_read(AppState& state, const ControlPlaneRequest& request,
                                       const platform::CancellationToken& cancel, bool none_on_404) {
  const PreparedControlPlaneCall call = TRY(prepare_call_reading<T>(state, request));
  auto reply = TRY(send_prepared_call(request, call, cancel));
  if (none_on_404 && reply.status() == 404) return std::optional<T>();
  auto record = read_record_reply<T>(request, reply, call.list_check.get());
  if (!record) return std::move(record).error();
  return std::optional<T>(std::move(*record));
}

template <class T>
Result<T> call_record(AppState& state, const ControlPlaneRequest& request, const platform::CancellationToken& cancel) {
  auto record = send_and_read<T>(state, request, cancel, false);
  if (!record) return with_failure_record(request, std::move(record).error());
  return std::move(**record);
}

template <class T>
Result<std::optional<T>> call_optional_record(AppState& state, const ControlPlaneRequest& request,
                                              const platform::CancellationToken& cancel) {
  auto record = send_and_read<T>(state, request, cancel, true);
  if (!record) return with_failure_record(request, std::move(record).error());
  return record;
}

}  // namespace tarvik::desktop
