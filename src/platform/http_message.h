#pragma once
// Requests and responses of the HTTP client as plain values: a request is
// built by chaining (`HttpRequest::post(url).bearer_auth(token).json(body)`),
// a response holds the status, the headers as received and the body bytes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/json.h"
#include "platform/http_error.h"

namespace tarvik::platform {

enum class HttpMethod { get, post, put, patch, delete_ };

std::string_view method_name(HttpMethod method);

using HttpPairs = std::vector<std::pair<std::string, std::string>>;

// "404 Not Found", "418 I'm a teapot"; "{code} <unknown status code>" for a
// code without a registered reason.
std::string status_text(int code);

// Header fields in the order given or received; names compare without
// regard to ASCII case and a repeated name keeps every value.
class HttpHeaders {
 public:
  // Room for that many fields, so that adding them moves none.
  void reserve(std::size_t fields) { entries_.reserve(fields); }
  void add(std::string name, std::string value);
  // Drops every field of that name.
  void remove(std::string_view name);

  // The first value of the name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;

  const HttpPairs& entries() const { return entries_; }

 private:
  HttpPairs entries_;
};

// Follows a long body as it arrives, on the thread running its transfer;
// each call but ended() must return at once. A request's follower is told of
// the final response of each send of it: a follower of one body is given to
// one send.
class BodyFollower {
 public:
  virtual ~BodyFollower() = default;
  // The head declares `bytes`, before any of the body is read.
  virtual void began(std::size_t bytes) = 0;
  // The body so far, in a buffer that stays where it is, its bytes as they
  // are, until ended() has returned.
  virtual void arrived(std::string_view so_far) = 0;
  // Once, before that buffer is given away, cleared or moved: `whole` when
  // the body arrived complete. Its bytes are not to be read after it.
  virtual void ended(bool whole) = 0;
};

class HttpRequest {
 public:
  static HttpRequest get(std::string url) { return {HttpMethod::get, std::move(url)}; }
  static HttpRequest post(std::string url) { return {HttpMethod::post, std::move(url)}; }
  static HttpRequest put(std::string url) { return {HttpMethod::put, std::move(url)}; }
  static HttpRequest patch(std::string url) { return {HttpMethod::patch, std::move(url)}; }
  static HttpRequest delete_(std::string url) { return {HttpMethod::delete_, std::move(url)}; }
  static HttpRequest of(HttpMethod method, std::string url) { return {method, std::move(url)}; }

  // Appends the pairs in order, form-encoded (whatwg_url.h: upper-case hex,
  // '+' for a space), to the URL's query, after any query the URL already
  // has.
  HttpRequest& query(const HttpPairs& pairs);
  HttpRequest& header(std::string name, std::string value);
  // Both replace any Authorization header given before.
  HttpRequest& bearer_auth(std::string_view token);
  HttpRequest& basic_auth(std::string_view user, std::optional<std::string_view> password);

  // The body as given, with its Content-Type; a Content-Length header given
  // before is dropped.
  HttpRequest& body(std::string bytes, std::string content_type);
  HttpRequest& json_text(std::string json) { return body(std::move(json), "application/json"); }
  template <class T>
  HttpRequest& json(const T& value) {
    return json_text(json::to_string(value));
  }
  // An application/x-www-form-urlencoded body of the pairs in order.
  HttpRequest& form(const HttpPairs& pairs);

  // Told of a final response's body of at least `bytes` bytes, declared by
  // its head, while the body arrives (BodyFollower): work waiting for the
  // body can get ready, or begin, meanwhile.
  struct LongBody {
    std::size_t bytes = 0;
    std::shared_ptr<BodyFollower> follower;
  };
  HttpRequest& on_long_body(std::size_t bytes, std::shared_ptr<BodyFollower> follower);

  HttpMethod method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::string& encoded_query() const { return query_; }
  const HttpHeaders& headers() const { return headers_; }
  // The credentials it sends, for masking where a reply repeats them: each
  // Authorization value, whole and after its scheme.
  std::vector<std::string_view> credentials() const;
  // None for a request without a body; POST, PUT and PATCH then send
  // "Content-Length: 0".
  const std::optional<std::string>& body() const { return body_; }
  const LongBody& long_body() const { return long_body_; }

 private:
  HttpRequest(HttpMethod method, std::string url) : method_(method), url_(std::move(url)) {}

  HttpMethod method_;
  std::string url_;
  std::string query_;
  HttpHeaders headers_;
  std::optional<std::string> body_;
  LongBody long_body_;
};

class HttpResponse {
 public:
  HttpResponse(int status, HttpHeaders headers, std::string body)
      : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}

  int status() const { return status_; }
  std::string status_text() const { return platform::status_text(status_); }
  bool is_success() const { return status_ >= 200 && status_ < 300; }
  const HttpHeaders& headers() const { return headers_; }

  const std::string& bytes() const { return body_; }
  // The body as text; fails with "error decoding response body" (kind body)
  // unless it is valid UTF-8.
  HttpResult<std::string> text() const;
  // The body read by the JSON codec; a failure carries the codec's own text.
  template <class T>
  Result<T> json() const {
    return json::from_text<T>(body_);
  }

 private:
  int status_;
  HttpHeaders headers_;
  std::string body_;
};

}  // namespace tarvik::platform
