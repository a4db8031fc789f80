#pragma once
// The HTTP client over libcurl. A client is cheap to copy (copies share one
// pool of connections) and may be used from several threads at once: each
// call takes an idle connection of the client or opens a new one, and gives
// it back for the next call. Proxies come from the usual environment
// variables (http_proxy, https_proxy, no_proxy, all_proxy). Nothing is
// logged: headers and bodies may hold secrets.
//
// At most max_requests_in_flight() requests of the whole process (every
// client together, streams included) are under way at once, each holding a
// connection and three descriptors (its socket and libcurl's wake-up pair);
// one more waits for a request to end, within its time-out and
// cancellation. So a burst of calls cannot run the process out of
// descriptors; when the system refuses one all the same, the failure says
// "too many open files".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/cancellation.h"
#include "platform/http_error.h"
#include "platform/http_message.h"

namespace tarvik::platform {

// Browsers keep a pool of 256 sockets; the widest bursts of the product
// (connection checks, meeting syncs) stay well below it.
inline constexpr std::size_t most_requests_in_flight = 256;

// The process's bound on requests under way, fixed at its first request:
// the smaller of most_requests_in_flight and a quarter of the soft limit of
// open files then in force less the reserve kept for GLib (descriptors.h):
// three descriptors for each request, the rest for the rest of the
// process. At least one.
std::size_t max_requests_in_flight();

// The longest URL, query included, the client sends: far beyond what
// servers take (8 to 64 KiB), so a longer one is a mistake of the caller.
inline constexpr std::size_t max_url_bytes = 64 * 1024;

// The most bytes a reply body from the program's own services (the control
// plane, the language model) may carry unless a call names its own limit:
// far above any reply they send, yet a runaway one cannot take the
// process's memory.
inline constexpr std::size_t default_max_reply_body_bytes = 64 * 1024 * 1024;

// How much of a URL a failure text shows: longer ones are cut there and end
// in "...".
inline constexpr std::size_t shown_url_chars = shown_value_chars;

namespace http_detail {
class Pool;
class Transfer;
}  // namespace http_detail

// Connections for host:port go to address:target_port instead, while the URL,
// the Host header and certificate checks keep the host (tests serve fixed
// HTTPS hosts from 127.0.0.1 this way).
struct HostRoute {
  std::string host;
  int port = 443;
  std::string address;
  int target_port = 443;

  bool operator==(const HostRoute&) const = default;
};

struct HttpClientOptions {
  // The total time for connecting, sending and reading the whole body; none
  // for clients that read streams. The product uses 5 s to 900 s.
  std::optional<std::chrono::milliseconds> timeout{};
  // Redirects followed before failing with "error following redirect"; with
  // 0 a redirect reply is returned as it is.
  int max_redirects = 10;
  // False: a redirect to another origin (scheme, host and port) is not
  // followed; its reply is returned as it is, for the caller to fail on its
  // status. Redirects within the origin are followed as ever.
  bool follow_cross_origin_redirects = true;
  // The most body bytes a response may carry: a larger declared
  // Content-Length fails before the body is read, and a body that would grow
  // past it stops being read; both fail as "request or response body error:
  // the reply body is larger than {limit} bytes". Exactly the limit is
  // accepted. None: no limit.
  std::optional<std::size_t> max_body_bytes{};
  // Headers that, like Authorization and Cookie, are sent only to the
  // request's own origin (scheme, host and port): a redirect elsewhere is
  // followed without them. Names compare without regard to case.
  std::vector<std::string> origin_bound_headers{};
  // The User-Agent of every request; none is sent when empty.
  std::string user_agent{};
  // Test seams, empty in the product: the CA certificates trusted instead of
  // the system's, and routes to local peers.
  std::string ca_bundle_path{};
  std::vector<HostRoute> routes{};

  bool operator==(const HttpClientOptions&) const = default;
};

// A response whose body is read as it arrives, line by line.
class HttpStream {
 public:
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  int status() const;
  const HttpHeaders& headers() const;

  // The next line of the body without its LF or CR LF; none once the body has
  // ended (a last line without a line feed comes before that). Waits without
  // a time-out of its own; fails with "request cancelled" soon after the
  // stream's token fires, and with "request or response body error" when the
  // body breaks off (lines received before the break come first).
  HttpResult<std::optional<std::string>> next_line();
  // The bytes of the body that arrived since the last read, as soon as there
  // are any; none once the body has ended. Waits and is cancelled as
  // next_line() is; when the body breaks off, the bytes received before the
  // break (a line cut short included) come first, then the failure.
  HttpResult<std::optional<std::string>> next_chunk();
  // Everything not read yet, e.g. the text of a failure reply.
  HttpResult<std::string> read_rest();

 private:
  friend class HttpClient;
  explicit HttpStream(std::unique_ptr<http_detail::Transfer> transfer);

  std::unique_ptr<http_detail::Transfer> transfer_;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  static HttpClient with_timeout(std::chrono::milliseconds timeout);

  // Sends the request and reads the whole response. Any status is a
  // response; failures are HttpErrors, one line each: "error sending request
  // for url ({url})" when no response head arrived (connect, tls, timeout,
  // other; with ": too many open files" when the system refused the
  // descriptors), "request or response body error" while the body is read
  // (body, timeout), "error following redirect for url ({url})", "builder
  // error: {why}" (a request the client refuses: a bad URL or header, a URL
  // over max_url_bytes), "request cancelled". {url} is the request's URL with
  // its query, without user name or password, cut after shown_url_chars.
  HttpResult<HttpResponse> send(const HttpRequest& request) const;
  // The same, abandoned soon after `cancel` fires.
  HttpResult<HttpResponse> send(const HttpRequest& request, const CancellationToken& cancel) const;

  // Sends the request and returns once the final response's headers are in;
  // the body is then read from the stream. `while_sent`, when given, is
  // called once on this thread before the first wait for the reply (the
  // request written on a kept connection, a new one still connecting): work
  // the caller does while the request travels. It is not called when the
  // transfer ended before that.
  HttpResult<HttpStream> open_stream(const HttpRequest& request, const CancellationToken& cancel,
                                     const std::function<void()>& while_sent = {}) const;

 private:
  HttpResult<HttpResponse> send(const HttpRequest& request, const CancellationToken* cancel) const;

  std::shared_ptr<http_detail::Pool> pool_;
};

}  // namespace tarvik::platform
