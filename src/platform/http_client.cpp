/*
 * Puts the public client and stream classes over Transfer, which carries one request, and Pool,
 * which copies of a client share. Both ways of sending start a Transfer on the pool: send reads it
 * to the end and returns the response, while open_stream waits for the headers and hands the
 * Transfer to an HttpStream, which forwards its reads to it.
 */
#include "platform/http_client.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/descriptors.h"
#include "platform/http_transfer.h"

namespace tarvik::platform {

std::size_t max_requests_in_flight() {
  // Computed once, even when several threads arrive together; a later change of the limit has no
  // effect.
  static const std::size_t bound = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most_requests_in_flight;
    // rlim_t is unsigned, so a plain subtraction would wrap to a huge number when the limit is
    // below the reserve.
    const rlim_t left = limit.rlim_cur > spare_descriptors_kept ? limit.rlim_cur - spare_descriptors_kept : 0;
    // 400 descriptors left allow 100 requests, 2000 are capped at 256, and 3 give 0, which is
    // raised to 1 so that requests can still run.
    return std::clamp<std::size_t>(left / 4, 1, most_requests_in_flight);
  }();
  return bound;
}

HttpStream::HttpStream(std::unique_ptr<http_detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
// Defaulted here because the header only declares Transfer, and unique_ptr needs the full type to
// delete it.
HttpStream::~HttpStream() = default;

int HttpStream::status() const { return transfer_->status(); }
const HttpHeaders& HttpStream::headers() const { return transfer_->headers(); }
HttpResult<std::optional<std::string>> HttpStream::next_line() { return transfer_->next_line(); }
HttpResult<std::optional<std::string>> HttpStream::next_chunk() { return transfer_->next_chunk(); }
HttpResult<std::string> HttpStream::read_rest() { return transfer_->read_rest(); }

HttpClient::HttpClient(HttpClientOptions options)
    : pool_(std::make_shared<http_detail::Pool>(std::move(options))) {}

HttpClient HttpClient::with_timeout(std::chrono::milliseconds timeout) {
  return HttpClient(HttpClientOptions{.timeout = timeout});
}

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const { return send(request, nullptr); }

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request, const CancellationToken& cancel) const {
  return send(request, &cancel);
}

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request, const CancellationToken* cancel) const {
  auto transfer = TRY(http_detail::Transfer::start(
      pool_, request, cancel ? std::optional<CancellationToken>(*cancel) : std::nullopt));
  return transfer->read_response();
}

HttpResult<HttpStream> HttpClient::open_stream(const HttpRequest& request, const CancellationToken& cancel,
                                               const std::function<void()>& while_sent) const {
  auto transfer = TRY(http_detail::Transfer::start(pool_, request, cancel));
  // On failure TRY returns early and the Transfer is destroyed, so a caller receives only streams
  // whose status and headers are in.
  TRY(transfer->wait_for_headers(while_sent));
  return HttpStream(std::move(transfer));
}

}  // namespace tarvik::platform
