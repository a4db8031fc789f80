#pragma once
// Inside the HTTP client: the pool of curl handles of one client and one
// transfer driven through a curl multi handle, so that waiting can also
// watch the caller's cancellation token.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/sync.h"
#include "platform/timer.h"

namespace tarvik::platform::http_detail {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

class Transfer;

// The options a request sets on the handle beyond its URL and time-out, as
// the last request left them: a request like the one before sets none of
// them again.
struct RequestShape {
  curl_slist* headers = nullptr;
  bool follows_location = false;
  const char* custom_method = nullptr;
  // A body-less GET or DELETE: HTTPGET, no POST fields.
  bool plain_get = false;

  bool operator==(const RequestShape&) const = default;
};

// An easy handle in a multi handle of its own: the multi handle keeps the
// connection cache, so a slot used again reuses its connection. One transfer
// at a time. What every transfer of the slot shares is set on the handle
// once: the callbacks' data is the slot, which points at its transfer, and
// the error buffer is the slot's.
struct Slot {
  Slot(CURL* easy, CURLM* multi) : easy(easy), multi(multi) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  CURL* easy;
  CURLM* multi;
  Transfer* transfer = nullptr;  // the one under way, for the callbacks
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  // None before the first request, and after an option failed to set.
  std::optional<RequestShape> shape;
};

// The idle slots of one client, and what its slots share: TLS sessions, so a
// new connection resumes one. Connections are not shared between slots
// (libcurl does not support that across threads), nor is the DNS cache:
// libcurl locks a shared one at the start of every transfer, which costs
// parallel callers a fifth of their throughput. The idle slots lie in shards,
// each thread giving back to its own: parallel callers rarely meet on a lock.
class Pool {
 public:
  explicit Pool(HttpClientOptions options);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const HttpClientOptions& options() const { return options_; }
  // Sent with every request with a body that brings no headers of its own.
  curl_slist* default_headers() const { return default_headers_.get(); }

  // `url` is the request's; failure texts name it without credentials.
  HttpResult<std::unique_ptr<Slot>> take(const std::string& url);
  void give_back(std::unique_ptr<Slot> slot);

 private:
  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool);
  static void unlock_share(CURL*, curl_lock_data data, void* pool);
  // The options that are the same for every request of the client, set once
  // on a new slot: curl_easy_reset is never called on it.
  CURLcode configure_slot(Slot& slot) const;

  const HttpClientOptions options_;
  // libcurl's share interface locks and unlocks in separate callbacks, which
  // Locked<T> cannot express: one plain mutex per kind of shared data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_mutexes_;
  struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  // Declared before the slots: they must be gone before these are freed.
  std::unique_ptr<CURLSH, ShareCleanup> share_;
  Slist routes_;
  Slist default_headers_;
  bool ready_ = false;
  struct Idle {
    // The thread that used it last: handing it to that thread again keeps
    // libcurl's state in that core's cache.
    std::thread::id last_user;
    std::unique_ptr<Slot> slot;
  };
  struct alignas(64) IdleShard {
    Locked<std::vector<Idle>> slots{"failed to lock http connection pool"};
  };
  static constexpr std::size_t idle_shard_count = 32;
  // The shard the calling thread gives its slots back to.
  static std::size_t home_shard();
  std::array<IdleShard, idle_shard_count> idle_;
  std::atomic<std::size_t> idle_count_{0};  // over all shards
};

class Transfer {
 public:
  // Starts the request once one of the process's max_requests_in_flight()
  // permits is free; nothing is sent before the first wait.
  static HttpResult<std::unique_ptr<Transfer>> start(std::shared_ptr<Pool> pool, const HttpRequest& request,
                                                     std::optional<CancellationToken> cancel);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Waits for the final response's headers (or the end of the transfer);
  // `while_sent` as HttpClient::open_stream says.
  HttpStatus wait_for_headers(const std::function<void()>& while_sent = {});
  // Waits for the whole body and hands it over.
  HttpResult<std::string> read_rest();
  // The same with the status and headers; the transfer is spent after it.
  HttpResult<HttpResponse> read_response();
  HttpResult<std::optional<std::string>> next_line();
  HttpResult<std::optional<std::string>> next_chunk();

  int status() const { return status_; }
  const HttpHeaders& headers() const { return headers_; }

 private:
  Transfer(std::shared_ptr<Pool> pool, Semaphore::Permit permit, Deadline deadline, std::unique_ptr<Slot> slot,
           std::optional<CancellationToken> cancel, std::string url);

  // `composed` is the URL with the request's query, none without a query.
  // Sets what differs from the slot's last request.
  HttpStatus configure(const HttpRequest& request, const std::optional<std::string>& composed);
  CURLcode set_shape(const RequestShape& shape);
  // One round of libcurl work, then a wait for the sockets or the token,
  // until `ready()` holds or the transfer has ended; `before_wait`, when
  // given, is called before the first wait.
  template <class Ready>
  HttpStatus run_until(Ready ready, const std::function<void()>& before_wait = {});
  void collect_finished();
  void finish(CURLcode code);
  void abandon(HttpError failure);
  void detach();
  HttpError failure_for(CURLcode code) const;
  // Sends the request again to where the redirect reply points, without the
  // origin-bound headers once that is another origin; false when it failed.
  bool follow_redirect();
  // Whether a redirect reply with this Location is to be followed.
  bool follows_redirect_to(std::string_view location) const;
  std::string shown_url() const;
  // "error sending request for url ({})", naming this transfer's URL.
  HttpError sending_error(std::string detail, std::optional<ErrorKind> kind = std::nullopt) const;
  bool has_line();
  std::optional<std::string> take_line();
  std::string take_rest();

  void on_header_line(std::string_view line);
  // Room for the whole body a final response declares with Content-Length,
  // so that it arrives without being copied as it grows; a long one is told
  // to the request's long-body follower.
  void reserve_declared_body();
  // Tells the follower, if any, that the body it follows ends here.
  void end_following(bool whole);
  friend class Pool;  // sets the callbacks on new slots
  // Each callback's data is the slot; it passes on to the slot's transfer.
  static size_t header_callback(char* data, size_t size, size_t count, void* slot);
  static size_t write_callback(char* data, size_t size, size_t count, void* slot);
  // Opens the connection's socket as libcurl would, keeping why the system
  // refused it.
  static curl_socket_t open_socket(void* slot, curlsocktype purpose, curl_sockaddr* address);

  std::shared_ptr<Pool> pool_;
  Semaphore::Permit permit_;  // given back after the slot
  // The client's time-out counted from the start, waiting for the permit
  // and every redirect hop included.
  Deadline deadline_;
  std::unique_ptr<Slot> slot_;
  std::optional<CancellationToken> cancel_;
  // Wakes the slot's wait when the token fires: no descriptor of its own.
  CancellationToken::Registration wake_on_cancel_;
  int socket_errno_ = 0;        // the system's refusal of the last socket, if any
  bool over_body_limit_ = false;
  // Set when this transfer follows redirects itself (the request carries
  // origin-bound headers): what the next hop sends, and the hops so far.
  std::optional<HttpRequest> redirecting_;
  int redirects_followed_ = 0;
  bool awaiting_redirect_ = false;  // the current reply is a redirect to follow
  // The request's URL with its query; failure texts show it without user
  // name or password, worked out only when one is written.
  std::string url_;
  bool attached_ = false;
  bool done_ = false;
  std::optional<HttpError> failure_;

  std::optional<std::string> request_body_;
  HttpRequest::LongBody long_body_;
  // The long body's follower while it is told of this body, which stays in
  // place meanwhile.
  std::shared_ptr<BodyFollower> following_;
  Slist request_headers_;

  int status_ = 0;
  HttpHeaders headers_;
  bool headers_final_ = false;
  std::string body_;
  std::size_t body_received_ = 0;  // every body byte of the response, read or not
  size_t line_start_ = 0;  // body_ before this was handed out as lines
  size_t searched_ = 0;    // body_ before this holds no line feed after line_start_
};

}  // namespace tarvik::platform::http_detail
