#pragma once
// The steps that make a control-plane request ready to send: the client, the explicit empty body of a body-less POST, the trust header of
// loopback requests in local-dev, and the desktop session's bearer token.
// Commands do not use them directly: the one call (call.h) takes them in
// order, from a ControlPlaneRequest.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/distribution.h"
#include "base/result.h"
#include "desktop/core/app/app_state.h"
#include "platform/http_client.h"
#include "platform/http_message.h"
#include "platform/url.h"

namespace tarvik::desktop {

// The most bytes a control-plane reply body may carry unless its call names
// its own limit.
inline constexpr std::size_t default_control_plane_max_body_bytes = platform::default_max_reply_body_bytes;

// A new client (calls keep one of each kind, ControlPlaneClients), whose time-out bounds each request from
// connecting until its body has been read; redirects within the request's
// origin are followed up to 10 times, one to another origin is handed back
// as the reply (whose status then fails the call), so neither the bearer,
// the loopback trust header nor a body leaves the control plane.
// `max_body_bytes` bounds every reply body (see HttpClientOptions). Fails
// with "failed to configure HTTP client: {}".
Result<platform::HttpClient> http_client_with_timeout(
    std::chrono::nanoseconds timeout, std::size_t max_body_bytes = default_control_plane_max_body_bytes);

// A client without any time-out or body limit, for streams, with the same
// redirect rule; else "failed to configure streaming HTTP client: {}".
Result<platform::HttpClient> streaming_http_client();

// A POST without a body gets "Content-Length: 0" and an explicitly empty
// body, for servers that insist on a length; every other request passes
// unchanged.
platform::HttpRequest with_explicit_empty_post_body(platform::HttpRequest request);

// In local-dev, a request to "localhost" (any case) or a loopback address
// (127.0.0.0/8, ::1) carries the header "x-tarvik-requested-by" with the
// marker the local control plane expects. Employee requests, other hosts and
// URLs that do not parse (their error surfaces when sent) pass unchanged.
platform::HttpRequest with_trusted_loopback_header_for_distribution(platform::HttpRequest request,
                                                                    DesktopDistribution distribution);

// The request ready to send, in this order: the empty body of a body-less
// POST, the loopback header, the session refresh, then the bearer token the
// refresh settles on (none when signed out). A terminal refresh failure
// fails with its text; after a non-terminal one (logged as a warning) the
// token stored at that moment is sent, if any. Sends nothing.
Result<platform::HttpRequest> with_control_plane_auth(AppState& state, platform::HttpRequest request);

// An id put into a control-plane path, percent-encoded as one segment: an id
// holding "/", "?" or "#" cannot reach another path (with the user's bearer
// token) or start a query. Controls, space, DEL, non-ASCII bytes and
// `"` `#` `%` `/` `<` `>` `?` `\` `` ` `` `{` `}` become upper-case %XX; every
// other character ("@", ":", "=", "+", "[", ...) is kept. "." and ".." are
// escaped whole: the URL parser would otherwise remove them as dot segments
// and reach the parent path. With `SegmentColon::escaped` ":" becomes %3A too,
// for a peer that reads a colon in a segment as its own.
enum class SegmentColon { kept, escaped };
std::string path_segment(std::string_view id, SegmentColon colon = SegmentColon::kept);

// An id that names one thing in a path: an empty or blank one would name
// the collection itself, or leave "//", and is refused before any request
// with "{argument} must not be empty" (`argument` its camelCase key).
Status require_path_id(std::string_view argument, std::string_view id);

// The stored access token; none when signed out.
Result<std::optional<std::string>> control_plane_access_token(AppState& state);

}  // namespace tarvik::desktop
