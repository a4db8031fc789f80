#include "platform/http_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <string_view>

#include "base/text.h"

namespace tarvik::platform::http_detail {
namespace {

// Idle slots kept per client: enough for the widest burst of parallel calls
// the product makes; more are closed when they come back.
constexpr size_t max_idle_slots = 32;
// Line data already handed out is dropped from the buffer past this size.
constexpr size_t compact_threshold = 64 * 1024;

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
// HTTP token, or a CR, LF or NUL in a value (header injection).
bool is_valid_header(std::string_view name, std::string_view value) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); }) &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpError builder_error(std::string detail) {
  return make_http_error(std::nullopt, "builder error", std::move(detail));
}

HttpError send_failure(std::optional<ErrorKind> kind, std::string_view shown_url, std::string detail) {
  return make_http_error(kind, fmt::format("{} for url ({})", sending_failed, shown_url), std::move(detail));
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL as failure texts show it: without user name or password. A URL
// libcurl cannot read is shown as given: it fails as a builder error before
// anything could show it.
std::string url_without_credentials(const std::string& url) {
  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  if (curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK)
    return url;
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return url;
  std::string shown(text);
  curl_free(text);
  return shown;
}

bool has_http_scheme(std::string_view url) {
  const auto starts_with = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && ascii_lowercase(url.substr(0, scheme.size())) == scheme;
  };
  return starts_with("http://") || starts_with("https://");
}

// The URL with the request's query appended; none when it has no query.
HttpResult<std::optional<std::string>> compose_url(const HttpRequest& request) {
  // libcurl would guess a scheme for "host/path"; that is the caller's mistake.
  if (!has_http_scheme(request.url())) return builder_error("URL without http or https scheme");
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
    if (!is_valid_header(name, value)) return builder_error(fmt::format("invalid header `{}`", name));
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

CURLcode Pool::configure_slot(CURL* easy) const {
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_SHARE, share_.get());
  set(CURLOPT_NOSIGNAL, 1L);
  // Never another scheme, not even from a redirect.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  // A stream without a time-out still notices a peer that vanished.
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl reads 0 as no time-out at all.
  if (options_.timeout) set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(options_.timeout->count())));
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
    if (!idle) return send_failure(std::nullopt, url_without_credentials(url), idle.error().message);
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
  if (!ready_) return send_failure(std::nullopt, url_without_credentials(url), "libcurl failed to start");
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return send_failure(std::nullopt, url_without_credentials(url), "out of memory");
  }
  auto slot = std::make_unique<Slot>(easy, multi);
  if (const CURLcode rc = configure_slot(easy); rc != CURLE_OK) return builder_error(curl_easy_strerror(rc));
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

Transfer::Transfer(std::shared_ptr<Pool> pool, std::unique_ptr<Slot> slot, std::optional<CancellationToken> cancel,
                   std::string url)
    : pool_(std::move(pool)), slot_(std::move(slot)), cancel_(std::move(cancel)), url_(std::move(url)) {}

HttpResult<std::unique_ptr<Transfer>> Transfer::start(std::shared_ptr<Pool> pool, const HttpRequest& request,
                                                      std::optional<CancellationToken> cancel) {
  const auto composed = TRY(compose_url(request));
  std::string url = composed ? *composed : request.url();
  auto slot = TRY(pool->take(url));
  std::unique_ptr<Transfer> transfer(new Transfer(std::move(pool), std::move(slot), std::move(cancel), std::move(url)));
  if (transfer->pool_->options().max_redirects > 0 &&
      carries_origin_bound_header(request, transfer->pool_->options().origin_bound_headers))
    transfer->redirecting_ = request;
  TRY(transfer->configure(request, composed));
  if (curl_multi_add_handle(transfer->slot_->multi, transfer->slot_->easy) != CURLM_OK)
    return transfer->sending_error("libcurl refused the transfer");
  transfer->attached_ = true;
  return transfer;
}

Transfer::~Transfer() {
  detach();
  // The buffer goes with this transfer; libcurl must not write to it later.
  curl_easy_setopt(slot_->easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  pool_->give_back(std::move(slot_));
}

// Every option a request may change is set for each request: the slot is
// never reset.
HttpStatus Transfer::configure(const HttpRequest& request, const std::optional<std::string>& composed) {
  request_headers_.reset();  // a redirect's next hop may bring none
  if (!request.headers().entries().empty()) request_headers_ = TRY(header_list(request));
  request_body_ = request.body();

  CURL* easy = slot_->easy;
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, composed ? composed->c_str() : request.url().c_str());  // copied by libcurl
  set(CURLOPT_ERRORBUFFER, error_buffer_.data());
  set(CURLOPT_HTTPHEADER, request_headers_ ? request_headers_.get() : pool_->default_headers());
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEDATA, this);
  // libcurl follows redirects itself unless this transfer has to drop
  // headers on the way; it would send every custom header but credentials on.
  const int max_redirects = pool_->options().max_redirects;
  set(CURLOPT_FOLLOWLOCATION, max_redirects > 0 && !redirecting_ ? 1L : 0L);

  const HttpMethod method = request.method();
  // A GET with a body is sent as libcurl's POST under the name GET.
  const bool get_with_body = method == HttpMethod::get && request_body_;
  const bool custom = (method != HttpMethod::get && method != HttpMethod::post) || get_with_body;
  set(CURLOPT_CUSTOMREQUEST, custom ? method_name(method).data() : nullptr);
  // A body-less POST, PUT or PATCH still sends "Content-Length: 0".
  if ((method == HttpMethod::get && !request_body_) || (method == HttpMethod::delete_ && !request_body_)) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    const std::string_view body = request_body_ ? std::string_view(*request_body_) : std::string_view("");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
  }
  if (rc != CURLE_OK) return builder_error(curl_easy_strerror(rc));
  return {};
}

template <class Ready>
HttpStatus Transfer::run_until(Ready ready) {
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
    // The token's descriptor wakes the wait as soon as it fires.
    curl_waitfd token{cancel_ ? cancel_->poll_fd() : -1, CURL_WAIT_POLLIN, 0};
    if (const CURLMcode rc = curl_multi_poll(slot_->multi, cancel_ ? &token : nullptr, cancel_ ? 1 : 0, 1000, nullptr);
        rc != CURLM_OK) {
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
  status_ = 0;
  headers_ = HttpHeaders();
  headers_final_ = awaiting_redirect_ = false;
  body_.clear();
  line_start_ = searched_ = 0;
  error_buffer_[0] = '\0';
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

std::string Transfer::shown_url() const { return url_without_credentials(url_); }

HttpError Transfer::sending_error(std::string detail, std::optional<ErrorKind> kind) const {
  return send_failure(kind, shown_url(), std::move(detail));
}

// A time-out keeps its kind, so callers can tell it apart, but not its own
// text: before the response head it is a failed send like any other.
HttpError Transfer::failure_for(CURLcode code) const {
  std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl_easy_strerror(code);
  long redirects = 0;
  curl_easy_getinfo(slot_->easy, CURLINFO_REDIRECT_COUNT, &redirects);
  const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
  if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
    return make_http_error(std::nullopt, fmt::format("{} for url ({})", redirect_failed, shown_url()),
                           std::move(detail));
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) return builder_error(std::move(detail));
  // A declared body over the limit is refused while the head is read; it is
  // a body failure all the same.
  if (headers_final_ || code == CURLE_FILESIZE_EXCEEDED) {
    HttpError error = make_http_error(timed_out ? ErrorKind::timeout : ErrorKind::body, std::string(body_failed),
                                      std::move(detail));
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
  return sending_error(std::move(detail), kind);
}

HttpStatus Transfer::wait_for_headers() {
  HttpStatus status = run_until([this] { return headers_final_; });
  // A body that broke off at once still opens: its lines come first.
  if (headers_final_) return {};
  return status;
}

HttpResult<std::string> Transfer::read_rest() {
  TRY(run_until([] { return false; }));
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
    const size_t space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos)
      std::from_chars(line.data() + space + 1, line.data() + std::min(line.size(), space + 4), status);
    status_ = status;
    return;
  }
  if (line.empty()) {
    // libcurl follows a 3xx reply with a Location when redirects are on.
    const bool interim = status_ < 200;
    const bool followed =
        pool_->options().max_redirects > 0 && status_ >= 300 && status_ < 400 && headers_.get("Location");
    headers_final_ = !interim && !followed;
    // Its body is not the response's: it is dropped, and the next hop sent.
    awaiting_redirect_ = followed && redirecting_;
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers_.add(std::string(line.substr(0, colon)), std::string(value));
}

// Both callbacks run inside libcurl: an exception must not cross it, and a
// short count makes libcurl end the transfer instead.
size_t Transfer::header_callback(char* data, size_t size, size_t count, void* self) {
  std::string_view line(data, size * count);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  try {
    static_cast<Transfer*>(self)->on_header_line(line);
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

size_t Transfer::write_callback(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  if (transfer->awaiting_redirect_) return size * count;
  transfer->headers_final_ = true;
  // libcurl refuses a declared length over the limit itself; a body without
  // one is stopped here, before the chunk that would pass it is kept.
  const std::optional<std::size_t>& limit = transfer->pool_->options().max_body_bytes;
  if (limit && size * count > *limit - transfer->body_received_) return 0;
  transfer->body_received_ += size * count;
  try {
    transfer->body_.append(data, size * count);
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

}  // namespace tarvik::platform::http_detail
