#pragma once
// The e-mail address of the Google account a fresh access token belongs to,
// from Google's userinfo endpoint (google_userinfo_url()). The token goes
// only into the request's Authorization header.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::connectors::google {

// The whole request, body included.
inline constexpr std::chrono::seconds userinfo_timeout{20};

// The address trimmed. Failures, in the order they can arise: the
// endpoint's setting text, "failed to fetch Google user profile" (not sent,
// no reply head), "failed to parse Google user profile response" (the body
// did not arrive or is not JSON: read before the status is looked at),
// "Google user profile request failed (HTTP {status}): {compact JSON}",
// "Google user profile response is invalid", "Google user profile response
// did not include an email". A fired token gives ErrorKind::cancelled.
Result<std::string> fetch_google_user_email(std::string_view access_token, const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::connectors::google
