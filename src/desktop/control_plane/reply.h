#pragma once
// Control-plane replies and the three failure texts every control-plane call
// shares:
//
//   "failed to contact control-plane: {}"      no status came back
//   "control-plane {} failed ({}): {}"         label, "401 Unauthorized", body
//   "invalid control-plane JSON for {}: {}"    label, reading error
//
// A failure status is also carried as ErrorKind::http_status with the
// status itself: nothing reads it back out of the text.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "platform/http_client.h"
#include "platform/http_error.h"
#include "platform/http_message.h"

namespace tarvik::desktop {

inline constexpr std::string_view unreadable_response_body = "<unreadable response body>";
// The HTTP client's own text for a reply body that does not decode.
inline constexpr std::string_view response_body_decode_error = "error decoding response body";

// What a reply that does not decode is reported as.
enum class JsonErrorStyle {
  reader,       // the JSON reader's text, with its position
  http_client,  // response_body_decode_error
};

// A reply whose status arrived. The body may still have broken off (or run
// out of time) after that; the failure is kept in its place.
struct ControlPlaneReply {
  int status = 0;
  platform::HttpHeaders headers = {};
  platform::HttpResult<std::string> body = std::string();

  bool is_success() const { return status >= 200 && status < 300; }
};

// Sends the request and reads the whole reply. Only a failure before the
// status arrived is an error: the client's own, with its kind.
platform::HttpResult<ControlPlaneReply> send_for_reply(const platform::HttpClient& client,
                                                       const platform::HttpRequest& request);

std::string contact_failure_text(std::string_view transport_error);
// `status` written as "{code} {reason phrase}" or "{code} <unknown status code>".
std::string status_failure_text(std::string_view label, int status, std::string_view body_text);
std::string json_failure_text(std::string_view label, std::string_view reading_error);

// The body as a failure text shows it: all of it, untrimmed, invalid UTF-8
// replaced; unreadable_response_body when it did not arrive whole.
std::string failure_body_text(const ControlPlaneReply& reply);

// send_for_reply, failing with contact_failure_text.
Result<ControlPlaneReply> send_control_plane_request(const platform::HttpClient& client,
                                                     const platform::HttpRequest& request);

// Nothing for a status from 200 to 299, else status_failure_text with the
// status.
Status expect_success(const ControlPlaneReply& reply, std::string_view label);

// The body of the reply as one T; the error is the reading error alone, in
// the given style (a body that did not arrive gives the client's text).
template <class T>
Result<T> decode_json_body(const ControlPlaneReply& reply, JsonErrorStyle style) {
  if (!reply.body) return make_error(reply.body.error().message);
  auto decoded = json::from_text<T>(*reply.body);
  if (!decoded && style == JsonErrorStyle::http_client) return make_error(std::string(response_body_decode_error));
  return decoded;
}

// A success reply decoded as T, with the second and third failure forms.
template <class T>
Result<T> parse_json_response(const ControlPlaneReply& reply, std::string_view label, JsonErrorStyle style) {
  TRY(expect_success(reply, label));
  auto decoded = decode_json_body<T>(reply, style);
  if (!decoded) return make_error(json_failure_text(label, decoded.error().message));
  return decoded;
}

}  // namespace tarvik::desktop
