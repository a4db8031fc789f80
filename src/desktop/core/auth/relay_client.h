#pragma once
// The auth relay client: the relay's base URL, the auth HTTP client, the
// relay's one call (post_to_relay) with the reading of refused replies, and
// the relay's token calls (the start and hand-off code exchange of the
// browser sign-in, and the session refresh). Nothing here
// logs: requests and replies carry tokens and codes; what callers may log of
// a refusal is its log_text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "base/distribution.h"
#include "base/result.h"
#include "base/time.h"
#include "desktop/core/auth/relay_records.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/url.h"

namespace tarvik::desktop::auth {

// The relay endpoint used when nothing else is configured.
inline constexpr std::string_view built_in_auth_relay_base_url = "https://auth.tarvik.app";

inline constexpr std::string_view relay_start_path = "/tarvik/desktop/start";
inline constexpr std::string_view relay_exchange_path = "/tarvik/desktop/exchange";
inline constexpr std::string_view relay_email_code_request_path = "/tarvik/desktop/email-code/request";
inline constexpr std::string_view relay_email_code_exchange_path = "/tarvik/desktop/email-code/exchange";
inline constexpr std::string_view relay_refresh_path = "/tarvik/desktop/refresh";

inline constexpr std::chrono::seconds auth_http_timeout{20};

// The relay base URL without a trailing "/". Employee: `employee_build_value`
// (the build setting TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL), trimmed, the
// built-in endpoint when empty, checked as an HTTPS base URL; no environment
// is read. Local-dev: WORKFORCE_AUTH_BASE_URL, read at each call, else the
// built-in endpoint; https, or http for 127.0.0.1, localhost and [::1] only.
Result<std::string> workforce_auth_base_url(DesktopDistribution distribution, std::string_view employee_build_value);

// A new client with the 20-second time-out for each request that follows
// no redirect to another origin: its status fails the call, and no code or
// token is sent on. Building one cannot fail: what could go wrong in
// libcurl's set-up surfaces as the failure of the first request.
platform::HttpClient http_client();

// `base` with its trailing "/"s removed, followed by `path`.
std::string relay_url(std::string_view base, std::string_view path);

struct ParsedErrorResponse {
  std::string message;              // "{label} failed ({status}): {detail}"
  std::optional<std::string> code;  // the relay's error code, if any

  bool operator==(const ParsedErrorResponse&) const = default;
};

// The relay's own word for a refusal: the string "error" of a body that is
// an ErrorResponse, as sign-in and the connectors' relay both send it.
std::optional<std::string> relay_error_member(std::string_view body);

// The detail and code are the "error" of an ErrorResponse body; otherwise
// the body as received, and as code the body trimmed (none when empty).
// The status reads "401 Unauthorized" or "{code} <unknown status code>".
ParsedErrorResponse parse_error_response_body(int http_status, std::string_view body, std::string_view label);

// The same for a refused reply; a body that is not UTF-8 is read as the
// text "<unreadable response body>".
ParsedErrorResponse parse_error_response_details(const platform::HttpResponse& response, std::string_view label);

// Outcomes of a relay call other than a reply: the relay refused, or no
// reply came.
struct RelayRefusal {
  int http_status = 0;
  ParsedErrorResponse reply;  // read with the call's refusal label
  // For logs: the reply's text with only a short redacted excerpt of the
  // body (platform::log::redacted_excerpt, the post's secrets masked too),
  // "{label} failed ({status}): {excerpt}".
  std::string log_text;
};

// One POST of a JSON body to the relay, with a new http_client().
struct RelayPost {
  std::string_view path;
  std::string body;
  // "{contact_failure}: {the client's text}" when no reply came.
  std::string_view contact_failure;
  // A failure status is read by parse_error_response_details with it.
  std::string_view refusal_label;
  // What the body carries that no log may show (codes, tokens): masked in
  // the refusal's log_text wherever the relay repeats it.
  std::vector<std::string_view> secrets = {};
};

// Why a relay POST has no 2xx reply: the relay's refusal (its message the
// refusal's, ErrorKind::http_status), or the contact failure (the client's
// kind kept: a cancelled call is ErrorKind::cancelled).
struct RelayPostError : Error {
  std::optional<RelayRefusal> refusal;
};

// The relay's one call: sign-in, the e-mailed code and the refresh all send
// through it. Without `cancel` the call runs to the client's time-out.
Result<platform::HttpResponse, RelayPostError> post_to_relay(std::string_view relay_base_url, RelayPost post,
                                                            const platform::CancellationToken* cancel = nullptr);

// The record of a relay reply, or "{invalid_json}: {the reader's text}".
template <class T>
Result<T> read_relay_json(const platform::HttpResponse& response, std::string_view invalid_json) {
  auto record = response.json<T>();
  if (!record) return make_error(std::string(invalid_json) + ": " + record.error().message);
  return record;
}

// The browser launch of a started sign-in.
struct DesktopBrowserLaunch {
  platform::Url url;
  Timestamp expires_at;
};

// POST "{base}/tarvik/desktop/start". Failures: "failed to start desktop
// Google sign-in: {}", the relay's refusal ("Google sign-in start failed
// (...): ..."), "invalid desktop browser launch JSON: {}", "auth service
// returned invalid browser launch URL: {}", and "Google sign-in was
// cancelled" once `cancel` fires.
Result<DesktopBrowserLaunch> start_desktop_google_sign_in(std::string_view relay_base_url,
                                                          const DesktopAuthStartRequest& request,
                                                          const platform::CancellationToken& cancel);

// POST "{base}/tarvik/desktop/exchange". Failures: "failed to exchange
// desktop auth handoff code: {}", exactly "no_account" when the relay
// refuses with that code, else its refusal ("desktop auth handoff exchange
// failed (...): ..."), "invalid desktop auth exchange JSON: {}", and "Google
// sign-in was cancelled" once `cancel` fires.
Result<TarvikAccessTokenExchangeResponse> exchange_desktop_handoff_code(std::string_view relay_base_url,
                                                                        const DesktopExchangeRequest& request,
                                                                        const platform::CancellationToken& cancel);

// Outcomes of POST "{base}/tarvik/desktop/refresh" other than new tokens:
// a RelayRefusal read with the label "desktop auth refresh", or
struct RelayUnreachable {
  Error error;  // "failed to refresh desktop auth session: {}"
};
struct RelayInvalidReply {
  Error error;  // "invalid desktop auth refresh JSON: {}"
};
using DesktopRefreshReply =
    std::variant<TarvikAccessTokenExchangeResponse, RelayRefusal, RelayUnreachable, RelayInvalidReply>;

// Sends the refresh token (no bearer token, no other header of ours); the
// request is abandoned when `cancel` fires (an unreachable outcome).
DesktopRefreshReply request_desktop_refresh(std::string_view relay_base_url, std::string_view refresh_token,
                                            const platform::CancellationToken& cancel);

}  // namespace tarvik::desktop::auth
