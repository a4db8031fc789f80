#pragma once
// URLs with an authority ("scheme://host/path?query#fragment"), read and
// written by libcurl's URL API, plus the encodings and checks the clients
// need around them. Error texts never quote the URL: it may carry
// credentials or tokens.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarvik::platform {

// The components to build a URL from, meant for designated initializers
// ({.scheme = "http", .host = "127.0.0.1", .port = 8080}).
struct UrlParts {
  std::string scheme = {};
  // A name, an IPv4 address, or an IPv6 address with or without brackets.
  std::string host = {};
  std::optional<uint16_t> port = {};
  // Percent-encoded ("/files/a%20b"): empty or starting with '/'.
  std::string path = {};
  // Percent-encoded, without the '?' or '#'.
  std::optional<std::string> query = {};
  std::optional<std::string> fragment = {};
  // Plain texts; encoded where the URL is written.
  std::optional<std::string> user = {};
  std::optional<std::string> password = {};
};

class Url {
 public:
  // Reads an absolute URL of any scheme that has an authority. Scheme and
  // host come out lower-case, numeric IPv4 forms as dotted quads ("127.1" is
  // "127.0.0.1"), IPv6 addresses compressed, dot segments of the path
  // removed, an empty path as "/". Unencoded spaces and control characters
  // are refused.
  static Result<Url> parse(std::string_view text);
  static Result<Url> build(const UrlParts& parts);

  const std::string& scheme() const { return scheme_; }
  // IPv6 addresses in brackets: "[::1]".
  const std::string& host() const { return host_; }
  // The port written in the URL, if any.
  std::optional<uint16_t> explicit_port() const { return explicit_port_; }
  // The port written, else the scheme's default (http and ws 80, https and
  // wss 443, and the others libcurl knows); none for an unknown scheme.
  std::optional<uint16_t> port() const;
  // Percent-encoded, as written.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // Decoded.
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }

  // True when the URL carries a non-empty user name or password.
  bool has_credentials() const;
  bool is_loopback() const;

  // The reference ("../x", "?page=2", "//host/y", "https://other/") resolved
  // against this URL as its base (RFC 3986 section 5.2).
  Result<Url> resolve(std::string_view reference) const;

  // The whole URL as text.
  const std::string& text() const { return text_; }

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  friend class UrlReader;
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> explicit_port_;
  std::optional<uint16_t> default_port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
};

enum class QueryEncoding {
  // RFC 3986: everything but letters, digits and "-._~" as %XX; space is %20.
  rfc3986,
  // application/x-www-form-urlencoded: letters, digits and "*-._" stay,
  // space is '+', everything else %XX.
  form,
};

// One path segment: everything but letters, digits and "-._~" as %XX, '/'
// included, so the text cannot add segments or a query.
std::string encode_path_segment(std::string_view segment);

// One key or value of a query.
std::string encode_query_component(std::string_view component, QueryEncoding encoding = QueryEncoding::rfc3986);

// "k1=v1&k2=v2", in the order given.
std::string build_query(std::span<const std::pair<std::string, std::string>> pairs,
                        QueryEncoding encoding = QueryEncoding::rfc3986);

// Undoes %XX escapes (and '+' for space in the form encoding); fails on a '%'
// that is not followed by two hex digits.
Result<std::string> percent_decode(std::string_view text, QueryEncoding encoding = QueryEncoding::rfc3986);

// The decoded pairs of a query ("a=1&b=&c" gives a=1, b= and c=); empty
// pieces are skipped.
Result<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view query,
                                                                     QueryEncoding encoding = QueryEncoding::rfc3986);

// "localhost" (any case), an IPv4 address in 127.0.0.0/8, or the IPv6
// loopback address (with or without brackets, also as ::ffff:127.x.y.z).
// Names that merely resolve to loopback do not count.
bool is_loopback_host(std::string_view host);

// `base` and `path` joined with exactly one '/' between them, however many
// each side brings; an empty `path` leaves `base` as it is.
std::string join_url(std::string_view base, std::string_view path);

// `url` without its trailing slashes; the "//" after a scheme stays.
std::string_view trim_trailing_slash(std::string_view url);

}  // namespace tarvik::platform
