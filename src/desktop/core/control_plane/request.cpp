#include "desktop/core/control_plane/request.h"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/core/app/auth_session.h"
#include "desktop/core/app/loopback_trust.h"
#include "platform/log.h"
#include "platform/url.h"

namespace tarvik::desktop {

namespace {
constexpr std::string_view log_target = "tarvik_brenvic::commands::control_plane_http";

using Outcome = DesktopAuthRefreshOutcome;

// What one segment of an http(s) path must not hold as it is: whatever ends
// the segment or the path, starts an escape, or the URL parser would encode
// or drop itself. Every other character is sent unchanged.
bool escaped_in_segment(unsigned char c) {
  return c <= 0x20 || c >= 0x7F ||
         std::string_view("\"#%/<>?\\`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

// The trust marker, like the bearer, stays with the control plane's origin:
// a redirect elsewhere is followed without it.
std::vector<std::string> origin_bound() { return {std::string(requested_by_header)}; }

// A URL's scheme and authority, which alone decide its host: up to the
// first '/', '?', '#' or '\\' after "://"; empty when it has no "://".
std::string_view scheme_and_authority(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  return url.substr(0, url.find_first_of("/?#\\", scheme_end + 3));
}

bool goes_to_loopback(const platform::HttpRequest& request) {
  // The answer for the origin last asked about on this thread is kept: the
  // calls go to one control plane, and parsing each call's URL took some
  // ten microseconds of it.
  thread_local std::string last_origin;
  thread_local bool last_goes_to_loopback = false;
  const std::string_view origin = scheme_and_authority(request.url());
  if (!origin.empty() && origin == last_origin) return last_goes_to_loopback;
  auto url = platform::Url::parse(request.url());
  const bool loopback = url && url->is_loopback();
  if (url && !origin.empty()) {
    last_origin = origin;
    last_goes_to_loopback = loopback;
  }
  return loopback;
}

// The token a request carries after the refresh: the refreshed or current
// one, none when signed out, or the refresh's text when it failed for good.
Result<std::optional<std::string>> token_after_refresh(AppState& state, Outcome outcome) {
  return std::visit(
      [&](auto&& settled) -> Result<std::optional<std::string>> {
        using Settled = std::decay_t<decltype(settled)>;
        if constexpr (std::is_same_v<Settled, Outcome::TokenReady>) {
          return std::optional<std::string>(std::move(settled.access_token));
        } else if constexpr (std::is_same_v<Settled, Outcome::SignedOut>) {
          return std::optional<std::string>();
        } else if constexpr (std::is_same_v<Settled, Outcome::TerminalFailure>) {
          if (settled.http_status) return make_status_error(std::move(settled.message), *settled.http_status);
          return make_error(std::move(settled.message));
        } else {
          platform::log::warn(log_target, "non-terminal desktop auth refresh failed before control-plane request",
                              {{"error", settled.message}});
          return control_plane_access_token(state);
        }
      },
      std::move(outcome.value));
}
}  // namespace

Result<platform::HttpClient> http_client_with_timeout(std::chrono::nanoseconds timeout, std::size_t max_body_bytes) {
  try {
    // Rounded up: a time-out below a millisecond must not become none.
    return platform::HttpClient(
        platform::HttpClientOptions{.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout),
                                    .follow_cross_origin_redirects = false,
                                    .max_body_bytes = max_body_bytes,
                                    .origin_bound_headers = origin_bound()});
  } catch (const std::exception& e) {
    return make_error(fmt::format("failed to configure HTTP client: {}", e.what()));
  }
}

Result<platform::HttpClient> streaming_http_client() {
  try {
    return platform::HttpClient(
        platform::HttpClientOptions{.follow_cross_origin_redirects = false, .origin_bound_headers = origin_bound()});
  } catch (const std::exception& e) {
    return make_error(fmt::format("failed to configure streaming HTTP client: {}", e.what()));
  }
}

platform::HttpRequest with_explicit_empty_post_body(platform::HttpRequest request) {
  // The client sends a request without a body with no bytes after the
  // headers; the header says so to servers that require a length.
  if (request.method() == platform::HttpMethod::post && !request.body() &&
      !request.headers().get("Content-Length"))
    request.header("Content-Length", "0");
  return request;
}

platform::HttpRequest with_trusted_loopback_header_for_distribution(platform::HttpRequest request,
                                                                    DesktopDistribution distribution) {
  if (distribution == DesktopDistribution::local_dev && goes_to_loopback(request))
    request.header(std::string(requested_by_header), std::string(trusted_client_marker));
  return request;
}

std::string path_segment(std::string_view id, SegmentColon colon) {
  if (id == "." || id == "..") {
    std::string dots;
    for (std::size_t i = 0; i < id.size(); ++i) dots += "%2E";
    return dots;
  }
  std::string encoded;
  encoded.reserve(id.size());
  for (const char c : id) {
    if (escaped_in_segment(static_cast<unsigned char>(c)) || (c == ':' && colon == SegmentColon::escaped))
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      encoded += c;
  }
  return encoded;
}

Status require_path_id(std::string_view argument, std::string_view id) {
  if (trim_whitespace(id).empty()) return make_error(fmt::format("{} must not be empty", argument));
  return ok();
}

Result<platform::HttpRequest> with_control_plane_auth(AppState& state, platform::HttpRequest request) {
  request = with_explicit_empty_post_body(std::move(request));
  request = with_trusted_loopback_header_for_distribution(std::move(request), state.distribution());
  const std::optional<std::string> token =
      TRY(token_after_refresh(state, refresh_desktop_auth_session_with_outcome(state, std::nullopt, false)));
  if (token) request.bearer_auth(*token);
  return request;
}

Result<std::optional<std::string>> control_plane_access_token(AppState& state) {
  DesktopAuthSession session = TRY(state.auth_session_snapshot());
  return std::move(session.access_token);
}

}  // namespace tarvik::desktop
