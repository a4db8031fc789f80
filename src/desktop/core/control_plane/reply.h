#pragma once
// A control-plane reply as the one call (call.h) reads it: the status, the
// headers and the whole body, kept apart so that a failure status survives a
// body that broke off.

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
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

// The body as a failure text shows it: all of it, untrimmed, invalid UTF-8
// replaced; unreadable_response_body when it did not arrive whole.
std::string failure_body_text(const ControlPlaneReply& reply);

// The body of the reply as one T; the error is the reading error alone, in
// the given style (a body that did not arrive gives the client's text).
template <class T>
Result<T> decode_json_body(const ControlPlaneReply& reply, JsonErrorStyle style) {
  if (!reply.body) return make_error(reply.body.error().message);
  auto decoded = json::from_text<T>(*reply.body);
  if (!decoded && style == JsonErrorStyle::http_client) return make_error(std::string(response_body_decode_error));
  return decoded;
}

}  // namespace tarvik::desktop
