#include "platform/http_transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "platform/descriptors.h"

namespace tarvik::platform::http_detail {
namespace {

// Idle slots kept per client: enough for the widest burst of parallel calls
// the product makes; more are closed when they come back.
constexpr size_t max_idle_slots = 32;
// Room for the header fields of a response: most bring fewer. Sixteen
// fields would take 1 KiB, where glibc's malloc first merges every small
// block freed since its last such request: a cost on every response.
constexpr size_t expected_header_fields = 15;
// Line data already handed out is dropped from the buffer past this size.
constexpr size_t compact_threshold = 64 * 1024;
// The most body bytes reserved ahead from a declared Content-Length when the
// client sets no smaller limit: a larger body grows as it arrives.
constexpr size_t max_reserved_body_bytes = 64 * 1024 * 1024;
// What libcurl reads from the socket a turn (16 KiB unless asked): a reply
// of megabytes would otherwise take hundreds of turns of read, callback and
// poll. Each slot keeps a buffer of this size.
constexpr long receive_buffer_bytes = 128 * 1024;

// The kinds of failure as the client words them; only a failed send names
// the URL.
constexpr std::string_view sending_failed = "error sending request";
constexpr std::string_view body_failed = "request or response body error";
constexpr std::string_view redirect_failed = "error following redirect";

bool global_init_ok() {
  // Once per process, before any handle; never cleaned up.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Refuses what would change the request's framing: a name that is not an
// HTTP token, or a CR, LF or NUL in a value (header injection). Says why,
// without the value, which may be a secret, or the name when it is no token.
std::optional<std::string> header_refusal(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); }))
    return "a header name that is not an HTTP token";
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return fmt::format("a line break or NUL in the value of header `{}`", name);
  return std::nullopt;
}

// A request the client refuses, saying why.
HttpError builder_error(std::string why) {
  return make_http_error(std::nullopt, fmt::format("builder error: {}", why), why);
}

// `cause`, when given, is why the system refused the send ("too many open
// files"); a failed connection or a time-out has none in the text.
HttpError send_failure(std::optional<ErrorKind> kind, std::string_view shown_url, std::string detail,
                       std::string_view cause = {}) {
  std::string message = fmt::format("{} for url ({})", sending_failed, shown_url);
  if (!cause.empty()) message += fmt::format(": {}", cause);
  return make_http_error(kind, std::move(message), std::move(detail));
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL as failure texts show it: without user name or password, cut
// after shown_url_chars. A URL libcurl cannot read is shown as given: it
// fails as a builder error before anything could show it.
std::string shown_url_of(const std::string& url) {
  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return cut_for_text(url, shown_url_chars);
  if (curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK)
    return cut_for_text(url, shown_url_chars);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return cut_for_text(url, shown_url_chars);
  std::string shown(text);
  curl_free(text);
  return cut_for_text(shown, shown_url_chars);
}

bool has_http_scheme(std::string_view url) {
  // Without a lower-case copy: every request asks.
  const auto starts_with = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char lower, char c) {
             return lower == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
  };
  return starts_with("http://") || starts_with("https://");
}

HttpError too_long_url() { return builder_error(fmt::format("URL longer than {} bytes", max_url_bytes)); }

// The URL with the request's query appended; none when it has no query.
HttpResult<std::optional<std::string>> compose_url(const HttpRequest& request) {
  // libcurl would guess a scheme for "host/path"; that is the caller's mistake.
  if (!has_http_scheme(request.url())) return builder_error("URL without http or https scheme");
  // Measured before libcurl reads it: it would copy a URL of megabytes more
  // than once on the way.
  if (request.url().size() + request.encoded_query().size() > max_url_bytes) return too_long_url();
  if (request.encoded_query().empty()) return std::optional<std::string>();
  CurlUrl url(curl_url(), &curl_url_cleanup);
  if (!url) return builder_error("out of memory");
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url().c_str(), 0); rc != CURLUE_OK)
    return builder_error(curl_url_strerror(rc));
  char* text = nullptr;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK)
    return builder_error(curl_url_strerror(rc));
  std::string composed(text);
  curl_free(text);
  // libcurl would rewrite the escapes of a query set through it in lower
  // case; the encoded query goes into the text, before any fragment.
  const std::size_t hash = std::min(composed.find('#'), composed.size());
  std::string rest = composed.substr(hash);
  composed.resize(hash);
  const std::size_t question = composed.find('?');
  if (question == std::string::npos)
    composed += '?';
  else if (question + 1 < composed.size() && composed.back() != '&')
    composed += '&';
  composed += request.encoded_query() + rest;
  if (composed.size() > max_url_bytes) return too_long_url();
  return std::optional<std::string>(std::move(composed));
}

// "scheme://host:port" of an http(s) URL, port always written; none when
// libcurl cannot read it.
std::optional<std::string> origin_of(const std::string& url) {
  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string origin;
  for (const auto& [part, separator] : {std::pair{CURLUPART_SCHEME, "://"}, std::pair{CURLUPART_HOST, ":"},
                                        std::pair{CURLUPART_PORT, ""}}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    origin += ascii_lowercase(text);
    origin += separator;
    curl_free(text);
  }
  return origin;
}

// `reference` (a Location) read against the absolute `base`; none when
// libcurl cannot read it.
std::optional<std::string> resolved_against(const std::string& base, const std::string& reference) {
  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

bool names_any(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& listed) { return ascii_lowercase(listed) == ascii_lowercase(name); });
}

bool carries_origin_bound_header(const HttpRequest& request, const std::vector<std::string>& origin_bound) {
  const auto& entries = request.headers().entries();
  return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return names_any(origin_bound, entry.first); });
}

// The request of the next hop, as libcurl would send it: 303, and 301 or
// 302 after a POST, turn into a body-less GET; credentials and the
// origin-bound headers stay behind when the hop leaves the origin.
HttpRequest next_hop(const HttpRequest& sent, int status, std::string target, bool leaves_origin,
                     const std::vector<std::string>& origin_bound) {
  const bool to_get = (status == 303 && sent.method() != HttpMethod::get) ||
                      ((status == 301 || status == 302) && sent.method() == HttpMethod::post);
  HttpRequest next = HttpRequest::of(to_get ? HttpMethod::get : sent.method(), std::move(target));
  for (const auto& [name, value] : sent.headers().entries()) {
    if (leaves_origin && (names_any(origin_bound, name) || names_any({"Authorization", "Cookie"}, name))) continue;
    if (to_get && names_any({"Content-Type", "Content-Length"}, name)) continue;
    next.header(name, value);
  }
  if (!to_get && sent.body()) {
    const auto type = sent.headers().get("Content-Type");
    next.body(*sent.body(), type ? std::string(*type) : std::string());
  }
  return next;
}

bool append(Slist& list, const std::string& entry) {
  curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());  // `grown` is the same list, longer
  list.reset(grown);
  return true;
}

// No 100-continue round trip, and no form Content-Type that libcurl would
// add to a body given without one.
bool append_defaults(Slist& list, bool has_content_type) {
  return append(list, "Expect:") && (has_content_type || append(list, "Content-Type:"));
}

HttpResult<Slist> header_list(const HttpRequest& request) {
  Slist list;
  for (const auto& [name, value] : request.headers().entries()) {
    if (auto refusal = header_refusal(name, value)) return builder_error(std::move(*refusal));
    // "Name:" would remove a header of libcurl's; "Name;" sends it empty.
    if (!append(list, value.empty() ? name + ";" : fmt::format("{}: {}", name, value)))
      return builder_error("out of memory");
  }
  if (!append_defaults(list, request.headers().get("Content-Type").has_value())) return builder_error("out of memory");
  return list;
}

bool append_routes(Slist& list, const std::vector<HostRoute>& routes) {
  for (const auto& route : routes) {
    const bool ipv6 = route.address.find(':') != std::string::npos;
    const std::string address = ipv6 ? "[" + route.address + "]" : route.address;
    if (!append(list, fmt::format("{}:{}:{}:{}", route.host, route.port, address, route.target_port))) return false;
  }
  return true;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

bool is_connect_failure(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
         code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY;
}

}  // namespace

Slot::~Slot() {
  curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
}

Pool::Pool(HttpClientOptions options) : options_(std::move(options)) {
  if (!global_init_ok()) return;
  share_.reset(curl_share_init());
  if (!share_) return;
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Pool::lock_share);
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Pool::unlock_share);
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  ready_ = append_routes(routes_, options_.routes) && append_defaults(default_headers_, false);
}

CURLcode Pool::configure_slot(Slot& slot) const {
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(slot.easy, option, value);
  };
  set(CURLOPT_SHARE, share_.get());
  set(CURLOPT_NOSIGNAL, 1L);
  // Never another scheme, not even from a redirect.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
  set(CURLOPT_HEADERDATA, &slot);
  set(CURLOPT_WRITEDATA, &slot);
  set(CURLOPT_OPENSOCKETDATA, &slot);
  set(CURLOPT_ERRORBUFFER, slot.error_buffer.data());
  // A stream without a time-out still notices a peer that vanished.
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  if (options_.max_body_bytes)
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options_.max_body_bytes));
  if (!options_.user_agent.empty()) set(CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (options_.max_redirects > 0) set(CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  if (!options_.ca_bundle_path.empty()) {
    set(CURLOPT_CAINFO, options_.ca_bundle_path.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (routes_) set(CURLOPT_CONNECT_TO, routes_.get());
  return rc;
}

void Pool::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<Pool*>(pool)->share_mutexes_[data].lock();
}

void Pool::unlock_share(CURL*, curl_lock_data data, void* pool) {
  static_cast<Pool*>(pool)->share_mutexes_[data].unlock();
}

std::size_t Pool::home_shard() {
  // Handed out in turn: thread ids would hash to few shards.
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % idle_shard_count;
  return shard;
}

HttpResult<std::unique_ptr<Slot>> Pool::take(const std::string& url) {
  // The own shard first, then the others: a slot idle anywhere is used
  // before a new connection is opened.
  const std::size_t home = home_shard();
  for (std::size_t i = 0; i < idle_shard_count && idle_count_.load(std::memory_order_relaxed) > 0; ++i) {
    auto idle = idle_[(home + i) % idle_shard_count].slots.lock();
    if (!idle) return send_failure(std::nullopt, shown_url_of(url), idle.error().message);
    auto& slots = **idle;
    if (slots.empty()) continue;
    const auto own = std::find_if(slots.rbegin(), slots.rend(),
                                  [](const Idle& idle) { return idle.last_user == std::this_thread::get_id(); });
    const auto chosen = own == slots.rend() ? slots.end() - 1 : std::next(own).base();
    std::unique_ptr<Slot> slot = std::move(chosen->slot);
    slots.erase(chosen);
    idle_count_.fetch_sub(1, std::memory_order_relaxed);
    return slot;
  }
  if (!ready_) return send_failure(std::nullopt, shown_url_of(url), "libcurl failed to start");
  CURL* easy = curl_easy_init();
  errno = 0;
  CURLM* multi = curl_multi_init();  // fails without descriptors for its wake-up pair
  const int multi_errno = errno;
  if (easy == nullptr || multi == nullptr) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    const std::string_view refusal = descriptor_refusal(multi_errno);
    return send_failure(std::nullopt, shown_url_of(url), refusal.empty() ? "out of memory" : std::string(refusal),
                        refusal);
  }
  auto slot = std::make_unique<Slot>(easy, multi);
  if (const CURLcode rc = configure_slot(*slot); rc != CURLE_OK) return builder_error(curl_easy_strerror(rc));
  return slot;
}

void Pool::give_back(std::unique_ptr<Slot> slot) {
  std::unique_ptr<Slot> dropped = std::move(slot);  // outlives the guard: closing a connection is slow
  if (idle_count_.fetch_add(1, std::memory_order_relaxed) >= max_idle_slots) {
    idle_count_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  auto idle = idle_[home_shard()].slots.lock();
  if (idle)
    (*idle)->push_back({std::this_thread::get_id(), std::move(dropped)});
  else
    idle_count_.fetch_sub(1, std::memory_order_relaxed);
}

Transfer::Transfer(std::shared_ptr<Pool> pool, Semaphore::Permit permit, Deadline deadline,
                   std::unique_ptr<Slot> slot, std::optional<CancellationToken> cancel, std::string url)
    : pool_(std::move(pool)),
      permit_(std::move(permit)),
      deadline_(deadline),
      slot_(std::move(slot)),
      cancel_(std::move(cancel)),
      url_(std::move(url)) {
  slot_->transfer = this;
  slot_->error_buffer[0] = '\0';  // libcurl writes it on failure only
}

namespace {

Semaphore& requests_in_flight() {
  static Semaphore permits(max_requests_in_flight());
  return permits;
}

// A permit of the process's requests in flight, waited for within the
// client's time-out and the caller's token.
HttpResult<Semaphore::Permit> request_permit(Deadline deadline, const std::optional<CancellationToken>& cancel,
                                             const std::string& url) {
  if (auto permit = requests_in_flight().try_acquire()) return std::move(*permit);
  auto permit = requests_in_flight().acquire(cancel ? *cancel : CancellationToken(), deadline);
  if (permit) return std::move(*permit);
  if (cancel && cancel->is_cancelled()) return make_http_error(ErrorKind::cancelled, "request cancelled");
  return send_failure(ErrorKind::timeout, shown_url_of(url),
                      fmt::format("none of the {} connections came free in time", max_requests_in_flight()));
}

}  // namespace

HttpResult<std::unique_ptr<Transfer>> Transfer::start(std::shared_ptr<Pool> pool, const HttpRequest& request,
                                                      std::optional<CancellationToken> cancel) {
  const auto composed = TRY(compose_url(request));
  std::string url = composed ? *composed : request.url();
  const auto& options = pool->options();
  const Deadline deadline = options.timeout ? Deadline::after(*options.timeout) : Deadline::never();
  auto permit = TRY(request_permit(deadline, cancel, url));
  auto slot = TRY(pool->take(url));
  std::unique_ptr<Transfer> transfer(new Transfer(std::move(pool), std::move(permit), deadline, std::move(slot),
                                                  std::move(cancel), std::move(url)));
  if (transfer->cancel_) {
    CURLM* multi = transfer->slot_->multi;
    transfer->wake_on_cancel_ = transfer->cancel_->on_cancel([multi] { curl_multi_wakeup(multi); });
  }
  // The transfer follows redirects itself when it has to drop headers on the
  // way or judge where a redirect goes.
  if (options.max_redirects > 0 && (!options.follow_cross_origin_redirects ||
                                    carries_origin_bound_header(request, options.origin_bound_headers)))
    transfer->redirecting_ = request;
  TRY(transfer->configure(request, composed));
  if (curl_multi_add_handle(transfer->slot_->multi, transfer->slot_->easy) != CURLM_OK)
    return transfer->sending_error("libcurl refused the transfer");
  transfer->attached_ = true;
  return transfer;
}

Transfer::~Transfer() {
  end_following(false);
  wake_on_cancel_ = CancellationToken::Registration();  // before the slot goes to another transfer
  detach();
  slot_->transfer = nullptr;
  pool_->give_back(std::move(slot_));
}

// The URL and the time-out are set for each request; every other option a
// request may change is set when it differs from the slot's last request:
// the slot is never reset.
HttpStatus Transfer::configure(const HttpRequest& request, const std::optional<std::string>& composed) {
  request_headers_.reset();  // a redirect's next hop may bring none
  if (!request.headers().entries().empty()) request_headers_ = TRY(header_list(request));
  request_body_ = request.body();
  long_body_ = request.long_body();

  // Copied by libcurl.
  CURLcode rc = curl_easy_setopt(slot_->easy, CURLOPT_URL, composed ? composed->c_str() : request.url().c_str());
  // What is left of the time-out after the wait for a permit and earlier
  // hops; libcurl reads 0 as no time-out at all.
  if (rc == CURLE_OK && !deadline_.is_never()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_.remaining());
    rc = curl_easy_setopt(slot_->easy, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left.count())));
  }
  const HttpMethod method = request.method();
  // A GET with a body is sent as libcurl's POST under the name GET.
  const bool get_with_body = method == HttpMethod::get && request_body_;
  const bool custom = (method != HttpMethod::get && method != HttpMethod::post) || get_with_body;
  const bool plain_get = (method == HttpMethod::get || method == HttpMethod::delete_) && !request_body_;
  // libcurl adds neither Expect nor a Content-Type without a body: such a
  // request needs no list, which libcurl would search for every field it
  // writes.
  curl_slist* const headers = request_headers_ ? request_headers_.get()
                              : plain_get      ? nullptr
                                               : pool_->default_headers();
  const RequestShape shape{
      .headers = headers,
      // libcurl follows redirects itself unless this transfer does (start());
      // it would send every custom header but credentials on, to any origin.
      .follows_location = pool_->options().max_redirects > 0 && !redirecting_,
      .custom_method = custom ? method_name(method).data() : nullptr,
      .plain_get = plain_get,
  };
  if (rc == CURLE_OK) rc = set_shape(shape);
  if (rc != CURLE_OK) return builder_error(curl_easy_strerror(rc));
  return {};
}

CURLcode Transfer::set_shape(const RequestShape& shape) {
  // Unknown until every option below is set.
  const std::optional<RequestShape> last = std::exchange(slot_->shape, std::nullopt);
  CURLcode rc = CURLE_OK;
  const auto set = [&](bool changed, CURLoption option, auto value) {
    if (rc == CURLE_OK && changed) rc = curl_easy_setopt(slot_->easy, option, value);
  };
  // libcurl keeps the pointers it is given: the same pointer is the same
  // option, even to a list made anew at the address of the last one.
  set(!last || last->headers != shape.headers, CURLOPT_HTTPHEADER, shape.headers);
  set(!last || last->follows_location != shape.follows_location, CURLOPT_FOLLOWLOCATION,
      shape.follows_location ? 1L : 0L);
  set(!last || last->custom_method != shape.custom_method, CURLOPT_CUSTOMREQUEST, shape.custom_method);
  if (shape.plain_get) {
    set(!last || !last->plain_get, CURLOPT_HTTPGET, 1L);
  } else {
    // The body is this request's. A body-less POST, PUT or PATCH still sends
    // "Content-Length: 0".
    const std::string_view body = request_body_ ? std::string_view(*request_body_) : std::string_view("");
    set(true, CURLOPT_POST, 1L);
    set(true, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(true, CURLOPT_POSTFIELDS, body.data());
  }
  if (rc == CURLE_OK) slot_->shape = shape;
  return rc;
}

template <class Ready>
HttpStatus Transfer::run_until(Ready ready, const std::function<void()>& before_wait) {
  bool waited = false;
  while (!done_ && !ready()) {
    if (cancel_ && cancel_->is_cancelled()) {
      abandon(make_http_error(ErrorKind::cancelled, "request cancelled"));
      break;
    }
    int running = 0;
    if (const CURLMcode rc = curl_multi_perform(slot_->multi, &running); rc != CURLM_OK) {
      abandon(sending_error(curl_multi_strerror(rc)));
      break;
    }
    collect_finished();
    if (done_ || ready()) break;
    if (!std::exchange(waited, true) && before_wait) before_wait();
    // The token wakes the wait as soon as it fires (wake_on_cancel_).
    if (const CURLMcode rc = curl_multi_poll(slot_->multi, nullptr, 0, 1000, nullptr); rc != CURLM_OK) {
      abandon(sending_error(curl_multi_strerror(rc)));
      break;
    }
  }
  if (failure_) return *failure_;
  return {};
}

void Transfer::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(slot_->multi, &queued)) {
    if (message->msg == CURLMSG_DONE) finish(message->data.result);
  }
}

void Transfer::finish(CURLcode code) {
  if (code == CURLE_OK && awaiting_redirect_) {
    if (follow_redirect()) return;  // the next hop is under way; else failure_ says why not
  } else if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(slot_->easy, CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    headers_final_ = true;
  } else {
    failure_ = failure_for(code);
  }
  done_ = true;
  detach();
}

void Transfer::abandon(HttpError failure) {
  done_ = true;
  failure_ = std::move(failure);
  detach();  // closes the connection of an unfinished transfer
}

void Transfer::detach() {
  if (!attached_) return;
  curl_multi_remove_handle(slot_->multi, slot_->easy);
  attached_ = false;
}

bool Transfer::follow_redirect() {
  const auto refuse = [&](std::string detail) {
    failure_ = make_http_error(std::nullopt, fmt::format("{} for url ({})", redirect_failed, shown_url()),
                               std::move(detail));
    return false;
  };
  if (++redirects_followed_ > pool_->options().max_redirects) return refuse("too many redirects");
  char* target = nullptr;
  curl_easy_getinfo(slot_->easy, CURLINFO_REDIRECT_URL, &target);
  if (target == nullptr || !has_http_scheme(target)) return refuse("redirect to a URL that is not http or https");
  char* current = nullptr;
  curl_easy_getinfo(slot_->easy, CURLINFO_EFFECTIVE_URL, &current);
  const std::optional<std::string> from = current ? origin_of(current) : std::nullopt;
  const bool leaves_origin = !from || origin_of(target) != from;
  HttpRequest next = next_hop(*redirecting_, status_, target, leaves_origin, pool_->options().origin_bound_headers);

  detach();
  end_following(false);
  status_ = 0;
  headers_ = HttpHeaders();
  headers_final_ = awaiting_redirect_ = false;
  body_.clear();
  line_start_ = searched_ = 0;
  slot_->error_buffer[0] = '\0';
  if (HttpStatus configured = configure(next, std::nullopt); !configured) {
    failure_ = std::move(configured).error();
    return false;
  }
  redirecting_ = std::move(next);
  if (curl_multi_add_handle(slot_->multi, slot_->easy) != CURLM_OK) {
    failure_ = sending_error("libcurl refused the transfer");
    return false;
  }
  attached_ = true;
  return true;
}

bool Transfer::follows_redirect_to(std::string_view location) const {
  if (pool_->options().follow_cross_origin_redirects) return true;
  char* current = nullptr;
  curl_easy_getinfo(slot_->easy, CURLINFO_EFFECTIVE_URL, &current);
  if (current == nullptr) return false;
  const std::optional<std::string> from = origin_of(current);
  const std::optional<std::string> target = resolved_against(current, std::string(location));
  return from && target && origin_of(*target) == from;
}

std::string Transfer::shown_url() const { return shown_url_of(url_); }

HttpError Transfer::sending_error(std::string detail, std::optional<ErrorKind> kind) const {
  return send_failure(kind, shown_url(), std::move(detail));
}

// A time-out keeps its kind, so callers can tell it apart, but not its own
// text: before the response head it is a failed send like any other.
HttpError Transfer::failure_for(CURLcode code) const {
  const auto& error_buffer = slot_->error_buffer;
  std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);
  long redirects = 0;
  curl_easy_getinfo(slot_->easy, CURLINFO_REDIRECT_COUNT, &redirects);
  const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
  if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
    return make_http_error(std::nullopt, fmt::format("{} for url ({})", redirect_failed, shown_url()),
                           std::move(detail));
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) return builder_error(std::move(detail));
  // A declared body over the limit is refused while the head is read; it is
  // a body failure all the same.
  const bool over_limit = over_body_limit_ || code == CURLE_FILESIZE_EXCEEDED;
  if (headers_final_ || over_limit) {
    std::string message(body_failed);
    if (over_limit)
      message += fmt::format(": the reply body is larger than {} bytes", *pool_->options().max_body_bytes);
    HttpError error =
        make_http_error(timed_out ? ErrorKind::timeout : ErrorKind::body, std::move(message), std::move(detail));
    error.during_body = true;
    return error;
  }
  std::optional<ErrorKind> kind;
  if (timed_out)
    kind = ErrorKind::timeout;
  else if (is_tls_failure(code))
    kind = ErrorKind::tls;
  else if (is_connect_failure(code))
    kind = ErrorKind::connect;
  std::string_view refusal = descriptor_refusal(socket_errno_);
  if (refusal.empty() && !timed_out && kind != ErrorKind::tls) refusal = descriptor_refusal_now();
  return send_failure(kind, shown_url(), std::move(detail), refusal);
}

HttpStatus Transfer::wait_for_headers(const std::function<void()>& while_sent) {
  HttpStatus status = run_until([this] { return headers_final_; }, while_sent);
  // A body that broke off at once still opens: its lines come first. So
  // does one refused for the length its head declared.
  if (headers_final_ || (!status && status.error().during_body)) return {};
  return status;
}

HttpResult<std::string> Transfer::read_rest() {
  HttpStatus read = run_until([] { return false; });
  end_following(static_cast<bool>(read));
  TRY(std::move(read));
  return take_rest();
}

HttpResult<HttpResponse> Transfer::read_response() {
  std::string body = TRY(read_rest());
  return HttpResponse(status_, std::move(headers_), std::move(body));
}

HttpResult<std::optional<std::string>> Transfer::next_line() {
  HttpStatus status = run_until([this] { return has_line(); });
  // Lines that arrived before a failure come first.
  if (auto line = take_line()) return line;
  if (!status) return std::move(status).error();
  if (line_start_ < body_.size()) return std::optional<std::string>(take_rest());
  return std::optional<std::string>();
}

HttpResult<std::optional<std::string>> Transfer::next_chunk() {
  HttpStatus status = run_until([this] { return line_start_ < body_.size(); });
  // Bytes that arrived before a failure come first.
  if (line_start_ < body_.size()) return std::optional<std::string>(take_rest());
  if (!status) return std::move(status).error();
  return std::optional<std::string>();
}

bool Transfer::has_line() {
  const size_t lf = body_.find('\n', searched_);
  searched_ = lf == std::string::npos ? body_.size() : lf;
  return lf != std::string::npos;
}

std::optional<std::string> Transfer::take_line() {
  if (!has_line()) return std::nullopt;
  end_following(false);
  const size_t lf = searched_;
  const size_t end = lf > line_start_ && body_[lf - 1] == '\r' ? lf - 1 : lf;
  std::string line = body_.substr(line_start_, end - line_start_);
  line_start_ = searched_ = lf + 1;
  if (line_start_ == body_.size()) {
    body_.clear();
    line_start_ = searched_ = 0;
  } else if (line_start_ > compact_threshold) {
    body_.erase(0, line_start_);
    searched_ -= line_start_;
    line_start_ = 0;
  }
  return line;
}

std::string Transfer::take_rest() {
  end_following(false);
  std::string rest = line_start_ == 0 ? std::move(body_) : body_.substr(line_start_);
  body_.clear();
  line_start_ = searched_ = 0;
  return rest;
}

void Transfer::on_header_line(std::string_view line) {
  if (headers_final_) return;  // trailers after the body
  if (line.starts_with("HTTP/")) {
    // A new response: an interim one or a redirect came before it.
    headers_ = HttpHeaders();
    headers_.reserve(expected_header_fields);
    const size_t space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos)
      std::from_chars(line.data() + space + 1, line.data() + std::min(line.size(), space + 4), status);
    status_ = status;
    return;
  }
  if (line.empty()) {
    // libcurl follows a 3xx reply with a Location when redirects are on;
    // this transfer judges where it goes when it follows them itself.
    const bool interim = status_ < 200;
    const bool redirect = pool_->options().max_redirects > 0 && status_ >= 300 && status_ < 400;
    const auto location = redirect ? headers_.get("Location") : std::nullopt;
    const bool followed = location && (!redirecting_ || follows_redirect_to(*location));
    headers_final_ = !interim && !followed;
    // Its body is not the response's: it is dropped, and the next hop sent.
    awaiting_redirect_ = followed && redirecting_;
    if (headers_final_) reserve_declared_body();
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers_.add(std::string(line.substr(0, colon)), std::string(value));
}

void Transfer::reserve_declared_body() {
  const auto declared = headers_.get("Content-Length");
  if (!declared || !body_.empty()) return;
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
  if (error != std::errc() || end != declared->data() + declared->size()) return;
  // A length over the limit fails before the body is read.
  const std::size_t limit = std::min(pool_->options().max_body_bytes.value_or(max_reserved_body_bytes),
                                     max_reserved_body_bytes);
  if (length > limit) return;
  body_.reserve(length);
  if (long_body_.follower && length >= long_body_.bytes) {
    following_ = long_body_.follower;
    following_->began(length);
  }
}

void Transfer::end_following(bool whole) {
  if (const auto follower = std::exchange(following_, nullptr)) follower->ended(whole);
}

// Both callbacks run inside libcurl: an exception must not cross it, and a
// short count makes libcurl end the transfer instead.
size_t Transfer::header_callback(char* data, size_t size, size_t count, void* slot) {
  std::string_view line(data, size * count);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  try {
    static_cast<Slot*>(slot)->transfer->on_header_line(line);
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

size_t Transfer::write_callback(char* data, size_t size, size_t count, void* slot) {
  Transfer* transfer = static_cast<Slot*>(slot)->transfer;
  if (transfer->awaiting_redirect_) return size * count;
  transfer->headers_final_ = true;
  // libcurl refuses a declared length over the limit itself; a body without
  // one is stopped here, before the chunk that would pass it is kept.
  const std::optional<std::size_t>& limit = transfer->pool_->options().max_body_bytes;
  if (limit && size * count > *limit - transfer->body_received_) {
    transfer->over_body_limit_ = true;
    return 0;
  }
  transfer->body_received_ += size * count;
  // A body longer than declared would move: its follower is told first.
  if (transfer->body_.size() + size * count > transfer->body_.capacity()) transfer->end_following(false);
  try {
    transfer->body_.append(data, size * count);
    if (transfer->following_) transfer->following_->arrived(transfer->body_);
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

curl_socket_t Transfer::open_socket(void* slot, curlsocktype, curl_sockaddr* address) {
  // Close-on-exec: a child the process starts keeps none of its connections.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  static_cast<Slot*>(slot)->transfer->socket_errno_ = fd < 0 ? errno : 0;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace tarvik::platform::http_detail
