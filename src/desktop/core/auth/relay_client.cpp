/*
 * Turns the desktop's sign-in and refresh steps into JSON POSTs to the auth relay and sorts the
 * outcomes into replies, refusals and contact failures. Each token call takes a base URL, fills a
 * RelayPost and hands it to post_to_relay, which sends it with a fresh client. A failure status is
 * read twice there: in full for the caller, and as a masked excerpt for logs. The two sign-in
 * calls reduce failures to message texts, while the refresh keeps the outcomes apart in a variant.
 * No state is kept between calls.
 */
#include "desktop/core/auth/relay_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/env.h"
#include "base/text.h"
#include "json/json.h"
#include "platform/https_base_url.h"
#include "platform/log.h"

namespace tarvik::desktop::auth {

namespace {

using platform::CancellationToken;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;

constexpr std::string_view local_dev_setting = "WORKFORCE_AUTH_BASE_URL";
constexpr std::string_view employee_setting = "TARVIK_EMPLOYEE_AUTH_RELAY_BASE_URL";
// Shared by the start and the exchange, so a cancelled sign-in reads the same whichever call was
// under way.
constexpr std::string_view cancelled_text = "Google sign-in was cancelled";

// Carries over the cause's message but not its kind, so it suits callers that need just the text.
Error with_cause(std::string_view text, const Error& cause) {
  return make_error(fmt::format("{}: {}", text, cause.message));
}

bool is_loopback_development_host(std::string_view host) {
  constexpr std::array<std::string_view, 4> hosts{"127.0.0.1", "localhost", "[::1]", "::1"};
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// The checks run in order and the first broken rule gives the message, prefixed with the setting's
// name. The built-in endpoint goes through the same checks as a configured value.
Result<std::string> local_dev_base_url() {
  const std::string configured = env_setting(local_dev_setting).value_or(std::string(built_in_auth_relay_base_url));
  const auto refuse = [](std::string_view what) {
    return make_error(fmt::format("{} must {}", local_dev_setting, what));
  };
  auto url = platform::Url::parse(configured);
  if (!url) return with_cause(fmt::format("{} must be a valid absolute URL", local_dev_setting), url.error());
  if (url->has_credentials()) return refuse("not include embedded credentials");
  if (url->host().empty()) return refuse("include a host");
  const bool secure = url->scheme() == "https";
  // With http, host "localhost" sets this flag and passes; http with a host outside the list, or a
  // scheme such as ftp, leaves both flags false and is refused.
  const bool loopback_http = url->scheme() == "http" && is_loopback_development_host(url->host());
  if (!secure && !loopback_http) return refuse("use https, except for loopback development URLs");
  // relay_url appends paths as plain text, so after a fragment they would become part of it and
  // not reach the server.
  if (url->fragment()) return refuse("not include a fragment");
  return std::string(platform::trim_trailing_slash(url->text()));
}

// parse_error_response_details's text with its detail (the relay's error,
// else the body) a short redacted excerpt.
std::string refusal_log_text(const HttpResponse& response, const RelayPost& post) {
  const std::optional<std::string> member = relay_error_member(response.bytes());
  // A view into `member` or the response, so both must stay alive until the excerpt is made.
  const std::string_view detail = member ? std::string_view(*member) : std::string_view(response.bytes());
  return fmt::format("{} failed ({}): {}", post.refusal_label, platform::status_text(response.status()),
                     platform::log::redacted_excerpt(detail, post.secrets));
}

}  // namespace

// Local-dev returns before the employee value is looked at, so a build value has no effect there.
Result<std::string> workforce_auth_base_url(DesktopDistribution distribution, std::string_view employee_build_value) {
  if (distribution == DesktopDistribution::local_dev) return local_dev_base_url();
  std::string_view configured = trim_whitespace(employee_build_value);
  if (configured.empty()) configured = built_in_auth_relay_base_url;
  return platform::validate_https_base_url(configured, employee_setting);
}

// post_to_relay gets its client here, so a change to these options reaches every token call in
// this file.
platform::HttpClient http_client() {
  return platform::HttpClient(
      platform::HttpClientOptions{.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(auth_http_timeout),
                                  .follow_cross_origin_redirects = false});
}

std::string relay_url(std::string_view base, std::string_view path) {
  return std::string(platform::trim_trailing_slash(base)) + std::string(path);
}

// A body that does not read as an ErrorResponse gives none instead of a failure, which leaves the
// fallback to each caller.
std::optional<std::string> relay_error_member(std::string_view body) {
  auto reply = json::from_text<ErrorResponse>(body);
  if (!reply) return std::nullopt;
  return std::move(reply->error);
}

// Status 401 with {"error":"no_account"} and label "X" gives the message "X failed (401
// Unauthorized): no_account" and the code "no_account". A plain text body of "no_account" with a
// newline gives the same code, but its message keeps the newline.
ParsedErrorResponse parse_error_response_body(int http_status, std::string_view body, std::string_view label) {
  const std::string status = platform::status_text(http_status);
  if (auto member = relay_error_member(body)) return {fmt::format("{} failed ({}): {}", label, status, *member), member};
  std::optional<std::string> code;
  if (const std::string_view trimmed = trim_whitespace(body); !trimmed.empty()) code = std::string(trimmed);
  return {fmt::format("{} failed ({}): {}", label, status, body), std::move(code)};
}

ParsedErrorResponse parse_error_response_details(const HttpResponse& response, std::string_view label) {
  auto text = response.text();
  // For a body that is not UTF-8 the placeholder also ends up as the code, since it is not JSON
  // and not blank.
  const std::string body = text ? std::move(*text) : std::string("<unreadable response body>");
  return parse_error_response_body(response.status(), body, label);
}

Result<HttpResponse, RelayPostError> post_to_relay(std::string_view relay_base_url, RelayPost post,
                                                  const CancellationToken* cancel) {
  // This empties post.body; the later steps use just the labels and secrets of `post`.
  const HttpRequest request = HttpRequest::post(relay_url(relay_base_url, post.path)).json_text(std::move(post.body));
  auto response = cancel ? http_client().send(request, *cancel) : http_client().send(request);
  if (!response) {
    RelayPostError failure;
    failure.message = fmt::format("{}: {}", post.contact_failure, response.error().message);
    // Keeps the kind so that callers can tell a cancelled call from other contact failures with
    // is(ErrorKind::cancelled).
    failure.kind = response.error().Error::kind;
    return failure;
  }
  if (response->is_success()) return std::move(*response);
  // The initialisers follow the member order of RelayRefusal: status, reply, log text.
  RelayRefusal refusal{response->status(), parse_error_response_details(*response, post.refusal_label),
                       refusal_log_text(*response, post)};
  RelayPostError failure;
  // Assigns just the Error part of `failure`. It must come before `refusal` is moved, because it
  // reads the message from it.
  static_cast<Error&>(failure) = make_status_error(refusal.reply.message, refusal.http_status);
  failure.refusal = std::move(refusal);
  return failure;
}

Result<DesktopBrowserLaunch> start_desktop_google_sign_in(std::string_view relay_base_url,
                                                          const DesktopAuthStartRequest& request,
                                                          const CancellationToken& cancel) {
  auto response = post_to_relay(relay_base_url,
                                {.path = relay_start_path,
                                 .body = json::to_string(request),
                                 .contact_failure = "failed to start desktop Google sign-in",
                                 .refusal_label = "Google sign-in start",
                                 .secrets = {request.state}},
                                &cancel);
  // Checked before TRY, which would otherwise return the "failed to start desktop Google sign-in"
  // text for a cancelled call.
  if (!response && response.error().is(ErrorKind::cancelled)) return make_error(std::string(cancelled_text));
  const HttpResponse reply = TRY(std::move(response));
  const DesktopAuthStartResponse launch = TRY(read_relay_json<DesktopAuthStartResponse>(reply, "invalid desktop browser launch JSON"));
  auto url = platform::Url::parse(launch.url);
  if (!url) return with_cause("auth service returned invalid browser launch URL", url.error());
  return DesktopBrowserLaunch{std::move(*url), launch.expires_at};
}

Result<TarvikAccessTokenExchangeResponse> exchange_desktop_handoff_code(std::string_view relay_base_url,
                                                                        const DesktopExchangeRequest& request,
                                                                        const CancellationToken& cancel) {
  auto response = post_to_relay(relay_base_url,
                                {.path = relay_exchange_path,
                                 .body = json::to_string(request),
                                 .contact_failure = "failed to exchange desktop auth handoff code",
                                 .refusal_label = "desktop auth handoff exchange",
                                 .secrets = {request.code, request.code_verifier}},
                                &cancel);
  if (!response) {
    const RelayPostError& failure = response.error();
    if (failure.is(ErrorKind::cancelled)) return make_error(std::string(cancelled_text));
    // Must precede TRY as well: the bare code is returned here, whereas TRY would pass on the full
    // "desktop auth handoff exchange failed (...)" message.
    if (failure.refusal && failure.refusal->reply.code == "no_account") return make_error("no_account");
  }
  const HttpResponse reply = TRY(std::move(response));
  return read_relay_json<TarvikAccessTokenExchangeResponse>(reply, "invalid desktop auth exchange JSON");
}

DesktopRefreshReply request_desktop_refresh(std::string_view relay_base_url, std::string_view refresh_token,
                                            const CancellationToken& cancel) {
  const DesktopRefreshRequest body{std::string(refresh_token)};
  auto response = post_to_relay(relay_base_url,
                                {.path = relay_refresh_path,
                                 .body = json::to_string(body),
                                 .contact_failure = "failed to refresh desktop auth session",
                                 .refusal_label = "desktop auth refresh",
                                 .secrets = {refresh_token}},
                                &cancel);
  if (!response) {
    RelayPostError failure = std::move(response).error();
    // The refusal is taken out first, because the cast below keeps just the Error part and would
    // drop it. A cancelled refresh has no refusal and so becomes RelayUnreachable, with its kind
    // still set.
    if (failure.refusal) return std::move(*failure.refusal);
    return RelayUnreachable{static_cast<Error&&>(std::move(failure))};
  }
  auto tokens = read_relay_json<TarvikAccessTokenExchangeResponse>(*response, "invalid desktop auth refresh JSON");
  // The relay did answer with a success status here, so this outcome stays distinct from a refusal
  // or a failed contact.
  if (!tokens) return RelayInvalidReply{std::move(tokens).error()};
  return std::move(*tokens);
}

}  // namespace tarvik::desktop::auth
