/*
 * Builds up request values and looks things up in headers and responses; the sending itself
 * happens in http_transfer.cpp, which reads the finished request. The chained setters change the
 * request in place and return it, so their order matters: query text accumulates, while the
 * authorization and body setters replace the header fields they own. Header lookup and removal
 * share one name comparison, so they agree on which fields match. Lookups hand out views into the
 * stored fields, which hold only while that header list lives unchanged.
 */
#include "platform/http_message.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/encoding.h"
#include "base/text.h"
#include "platform/whatwg_url.h"

namespace tarvik::platform {
namespace {

struct Reason {
  int code;
  std::string_view text;
};

// The registered reason phrases, sorted by code.
constexpr Reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Maps only A to Z and passes other bytes through, whatever the process locale is.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool name_equals(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a name that is a prefix of another does not
  // match and nothing is read past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

// The results view string literals: Transfer::configure hands their data() to libcurl as a
// null-terminated string, and set_shape compares that pointer to tell whether the method changed.
// Text built at run time would break both.
std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::delete_:
      return "DELETE";
  }
  return "GET";
}

std::string status_text(int code) {
  const auto end = std::end(reasons);
  // The binary search relies on the table's order; an entry out of place could be missed. Code 306
  // lands on the entry for 307, so the equality check below is what sends it to the fallback text.
  const auto found = std::lower_bound(std::begin(reasons), end, code, [](const Reason& r, int c) { return r.code < c; });
  if (found == end || found->code != code) return fmt::format("{} <unknown status code>", code);
  return fmt::format("{} {}", code, found->text);
}

void HttpHeaders::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& entry) { return name_equals(entry.first, name); });
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : entries_)
    if (name_equals(key, name)) return value;
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : entries_)
    if (name_equals(key, name)) values.push_back(value);
  return values;
}

HttpRequest& HttpRequest::query(const HttpPairs& pairs) {
  if (pairs.empty()) return *this;
  // Joins the pairs of separate calls: a=1 followed by b=2 becomes a=1&b=2. No question mark is
  // stored, since compose_url adds it where the URL needs one.
  if (!query_.empty()) query_ += '&';
  query_ += whatwg::form_urlencode(pairs);
  return *this;
}

// Adds without replacing, so two calls with one name send two fields. The name and value are
// checked only in header_list, when the request is sent.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers_.add(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::bearer_auth(std::string_view token) {
  headers_.remove("Authorization");
  headers_.add("Authorization", fmt::format("Bearer {}", token));
  return *this;
}

std::vector<std::string_view> HttpRequest::credentials() const {
  std::vector<std::string_view> sent;
  for (const std::string_view value : headers_.get_all("Authorization")) {
    sent.push_back(value);
    // "Bearer abc" yields both "Bearer abc" and "abc"; a value without a space yields only itself.
    // For basic authentication the second part is the base64 text, not the password.
    if (const std::size_t space = value.find(' '); space != std::string_view::npos)
      sent.push_back(trim_ascii_whitespace(value.substr(space + 1)));
  }
  return sent;
}

HttpRequest& HttpRequest::basic_auth(std::string_view user, std::optional<std::string_view> password) {
  headers_.remove("Authorization");
  // A missing password encodes like an empty one: user "ann" gives "ann:", with the colon kept.
  const std::string credentials = fmt::format("{}:{}", user, password.value_or(""));
  headers_.add("Authorization", "Basic " + base64_encode(credentials));
  return *this;
}

HttpRequest& HttpRequest::form(const HttpPairs& pairs) {
  return body(whatwg::form_urlencode(pairs), "application/x-www-form-urlencoded");
}

HttpRequest& HttpRequest::on_long_body(std::size_t bytes, std::shared_ptr<BodyFollower> follower) {
  long_body_ = LongBody{bytes, std::move(follower)};
  return *this;
}

HttpRequest& HttpRequest::body(std::string bytes, std::string content_type) {
  // The body decides its own length, also over an explicit "Content-Length: 0".
  headers_.remove("Content-Length");
  headers_.remove("Content-Type");
  headers_.add("Content-Type", std::move(content_type));
  // Even empty bytes count as a body from here on, so a GET given an empty string is no longer
  // sent as a plain GET.
  body_ = std::move(bytes);
  return *this;
}

HttpResult<std::string> HttpResponse::text() const {
  // Checked on the whole body at once, so one bad byte fails the call; bytes() still returns the
  // body as it arrived.
  if (!is_valid_utf8(body_))
    return make_http_error(ErrorKind::body, "error decoding response body", "response body is not valid UTF-8");
  return body_;
}

}  // namespace tarvik::platform
