#pragma once
// URLs as web browsers read them (the WHATWG URL Standard): parsing against
// an optional base, the serialisation and the components, hosts with every
// IPv4 form and IPv6, the percent-encode sets, and the
// application/x-www-form-urlencoded encoding. Use this where a URL must be
// read and normalised exactly as a browser does; url.h (RFC 3986, libcurl)
// stays for building request URLs.
//
// Failures carry short lower-case texts that callers quote to the user:
// "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "URLs more than 4 GB are not supported".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarvik::platform::whatwg {

class Host {
 public:
  enum class Kind { domain, ipv4, ipv6, opaque, empty };

  // A host of a special scheme (domain, IPv4 or IPv6) or, with
  // `is_opaque`, of another scheme (IPv6 or an opaque host). Domains go
  // through IDNA (UTS #46, non-transitional) to ASCII.
  static Result<Host> parse(std::string_view input, bool is_opaque);
  static Host empty() { return Host(Kind::empty, ""); }

  Kind kind() const { return kind_; }
  // As serialised: "example.com", "127.0.0.1", "[::1]", "a%20b", "".
  const std::string& text() const { return text_; }
  // The address of an ipv4 host, most significant byte first.
  uint32_t ipv4() const { return ipv4_; }
  // The eight pieces of an ipv6 host.
  const std::array<uint16_t, 8>& ipv6() const { return ipv6_; }
  // Whether the host is this machine by its name or address alone (nothing
  // is resolved): the domain "localhost" exactly (not "localhost."), an IPv4
  // address in 127.0.0.0/8, the IPv6 address ::1, or an IPv4-mapped address
  // ::ffff:127.x.y.z. Not the deprecated IPv4-compatible form ::127.0.0.1,
  // and never an opaque or empty host.
  bool is_loopback() const;

  bool operator==(const Host&) const = default;

 private:
  Host(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  uint32_t ipv4_ = 0;
  std::array<uint16_t, 8> ipv6_ = {};
};

class Url {
 public:
  // `input` read as an absolute URL, or relative to `base` when given.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation: "https://user@example.com:8443/a/b?q#f".
  const std::string& href() const { return href_; }
  // "https://example.com:8443", or "null" for an opaque origin.
  std::string origin() const;

  // Lower-case, without the ':'.
  const std::string& scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // Percent-encoded; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<Host>& host() const { return host_; }
  // The serialised host, empty when there is none.
  std::string hostname() const { return host_ ? host_->text() : std::string(); }
  // None when absent or the scheme's default (written out or not).
  std::optional<uint16_t> port() const { return port_; }
  // "mailto:x" and "data:..." have one opaque path instead of segments.
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The serialised path: "/a/b", "" or an opaque path.
  std::string path() const;
  // Without the '?' or '#'; present but empty for a bare '?' or '#'.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The URL with another scheme, as the Standard's protocol setter changes
  // it (a default port written out is dropped); none where the setter would
  // leave the URL unchanged: between a special and another scheme, to
  // "file" with a user name, password or port, from "file" without a host,
  // or a text that is not a scheme.
  std::optional<Url> with_scheme(std::string_view scheme) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  Url() = default;
  std::string serialize() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet {
  c0_control,       // C0 controls and everything above '~'
  fragment,         // + space " < > `
  query,            // c0_control + space " # < >
  special_query,    // query + '
  path,             // query + ? ` { }
  userinfo,         // path + / : ; = @ [ \ ] ^ |
  component,        // userinfo + $ % & + ,
  form_urlencoded,  // component + ! ' ( ) ~
};

// Each byte of the set (and every non-ASCII byte) as %XX with upper-case hex.
std::string percent_encode(std::string_view text, EncodeSet set);
// %XX escapes undone; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Domain to ASCII (UTS #46 non-transitional, as the URL Standard asks):
// "Bücher.example" gives "xn--bcher-kva.example".
Result<std::string> domain_to_ascii(std::string_view domain);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "k1=v1&k2=v2": the form set escaped, a space as '+'.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);
// One name or value as form_urlencode writes it.
std::string form_urlencode_component(std::string_view text);
// The pairs of a form body or query: '+' is a space, escapes are undone, an
// ill-formed UTF-8 sequence becomes U+FFFD, empty pieces are skipped and a
// piece without '=' has an empty value.
FormPairs form_urldecode(std::string_view text);

}  // namespace tarvik::platform::whatwg
