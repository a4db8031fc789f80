/*
 * Finds the e-mail address behind a Google access token with one GET, passing the reply through a
 * chain of checks. The head is opened first, then the body is read and parsed, and only then are
 * the status, the record's shape and the address looked at. A cancelled request keeps its own
 * kind, so a caller can tell it from a failure.
 */
#include "desktop/connectors/google/connector/userinfo.h"

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/connectors/google/connector/config.h"
#include "desktop/connectors/google/connector/records.h"
#include "platform/http_client.h"

namespace tarvik::desktop::connectors::google {

Result<std::string> fetch_google_user_email(std::string_view access_token, const platform::CancellationToken& cancel) {
  const std::string url = TRY(google_userinfo_url());
  const platform::HttpClient client(connectors::connector_client_options({.timeout = userinfo_timeout}));
  // The head and the body apart: a body that breaks off or runs out of time
  // is a reading failure, not a failure to reach Google.
  auto reply = client.open_stream(platform::HttpRequest::get(url).bearer_auth(access_token), cancel);
  if (!reply) {
    if (reply.error().is(ErrorKind::cancelled)) return make_error(reply.error().message, ErrorKind::cancelled);
    return make_error("failed to fetch Google user profile");
  }
  auto body = reply->read_rest();
  if (!body && body.error().is(ErrorKind::cancelled)) return make_error(body.error().message, ErrorKind::cancelled);
  // A failed read is carried on as a failed parse, so both end in the one message below.
  auto value = body ? json::parse(*body) : Result<json::Value>(make_error(body.error().message));
  if (!value) return make_error("failed to parse Google user profile response");
  // A 401 with a JSON body gets here and has that JSON quoted; a 503 with an HTML page has already
  // failed as unparsable.
  if (reply->status() < 200 || reply->status() >= 300)
    return make_error(fmt::format("Google user profile request failed (HTTP {}): {}", platform::status_text(reply->status()),
                                  json::to_string(*value)));
  auto info = json::from_value<UserInfoResponse>(*value);
  if (!info) return make_error("Google user profile response is invalid");
  // An absent address and a blank one both become an empty view. The view points into `info`, so
  // the return copies it.
  const std::string_view email = trim_whitespace(info->email ? *info->email : std::string_view());
  if (email.empty()) return make_error("Google user profile response did not include an email");
  return std::string(email);
}

}  // namespace tarvik::desktop::connectors::google
