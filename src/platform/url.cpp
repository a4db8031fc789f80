/*
 * Parses, builds and resolves URLs on top of libcurl's URL API, and encodes, splits and joins URL
 * text by hand. Parsing and resolving load a fresh libcurl handle and finish in UrlReader::read(),
 * which copies the parts out into a Url. Building lets libcurl write only scheme and authority,
 * appends the rest as text and sends the result through parse(), so it too ends in that reader.
 * The calls share no mutable state. The free functions at the end work on plain text and need no
 * handle.
 */
#include "platform/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <memory>

#include "base/text.h"

namespace tarvik::platform {
namespace {

struct HandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

// Schemes libcurl is not built for still parse, with their authority.
constexpr unsigned int parse_flags = CURLU_NON_SUPPORT_SCHEME;

// libcurl of Debian 12 has no WebSocket support and so no ports for them.
constexpr std::array<std::pair<std::string_view, uint16_t>, 4> default_ports{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

Error invalid_url(std::string_view reason) { return make_error("invalid URL: " + std::string(reason)); }

// Lowers the first letter so that libcurl's sentence reads on after "invalid URL: ".
// ascii_lowercase() works on a text, hence the one-letter substring.
Error curl_error(CURLUcode code) {
  std::string reason = curl_url_strerror(code);
  if (!reason.empty()) reason[0] = ascii_lowercase(reason.substr(0, 1))[0];
  return invalid_url(reason);
}

// libcurl takes terminated texts: an embedded NUL would silently cut them.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Result<Handle> new_handle() {
  Handle handle(curl_url());
  if (handle == nullptr) return invalid_url("out of memory");
  return handle;
}

// An absent value reaches libcurl as a null pointer, which clears the part. resolve() relies on
// this to remove a fragment, and build() to leave out user and password.
Status set_part(CURLU* handle, CURLUPart part, const std::optional<std::string>& value, unsigned int flags = 0) {
  if (value && has_nul(*value)) return invalid_url("a part contains a NUL byte");
  const CURLUcode code = curl_url_set(handle, part, value ? value->c_str() : nullptr, flags);
  if (code != CURLUE_OK) return curl_error(code);
  return ok();
}

// The part, or none when the URL has none.
Result<std::optional<std::string>> get_part(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  const CURLUcode code = curl_url_get(handle, part, &value, flags);
  switch (code) {
    case CURLUE_OK: {
      // libcurl allocates the text and the caller owns it, so it is copied before curl_free().
      std::string text(value);
      curl_free(value);
      return std::optional<std::string>(std::move(text));
    }
    // These codes say that the part is absent, which is an answer and not a failure; other codes
    // become errors.
    case CURLUE_NO_SCHEME:
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_OPTIONS:
    case CURLUE_NO_HOST:
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
    case CURLUE_NO_ZONEID:
      return std::optional<std::string>();
    default:
      return curl_error(code);
  }
}

// The whole text must be a number that fits 16 bits: "8080" gives 8080, while "80a" (digits end
// early), "70000" (out of range) and an empty text give none, the same as no port.
std::optional<uint16_t> parse_port(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return port;
}

std::optional<std::string> none_if_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// ASCII only and independent of the locale, so bytes of multi-byte characters are never taken for
// letters.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that passed is_hex(); anything else gives a meaningless number. 'f' gives 15
// and 'A' gives 10.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether `text` is already percent-encoded for a path (pchar and '/'), or
// for a query or fragment (also '?'), as RFC 3986 section 3.3 ff. allows.
bool is_encoded(std::string_view text, bool allow_question_mark) {
  // '?' and '#' are missing because they would end the part: a '?' in a path would start the
  // query, and a '#' the fragment.
  constexpr std::string_view delimiters = "-._~!$&'()*+,;=:@/";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "%4" the index i + 2 is 2, equal to the size, so
      // the escape is refused as cut short.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_alnum(c) && delimiters.find(c) == std::string_view::npos && !(allow_question_mark && c == '?')) {
      return false;
    }
  }
  return true;
}

// `text` must hold no NUL, since c_str() would end there; parse() checks this before it calls.
Result<Handle> handle_for(const std::string& text) {
  Handle handle = TRY(new_handle());
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), parse_flags);
  if (code != CURLUE_OK) return curl_error(code);
  return handle;
}

// Letters, digits, '-', '.' and '_' stay as they are. The form encoding also keeps '*' and escapes
// '~', the other does the reverse; a space becomes "+" in a form and "%20" otherwise. Text is
// escaped byte by byte, so a two-byte UTF-8 character turns into two escapes.
std::string percent_encode(std::string_view text, QueryEncoding encoding) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  const bool form = encoding == QueryEncoding::form;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == (form ? '*' : '~')) {
      out += c;
    } else if (form && c == ' ') {
      out += '+';
    } else {
      // char may be signed, and a negative value would index outside `digits`. Byte 0xC3 splits
      // into 12 and 3 and gives "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
  for (const char c : text)
    if (!is_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

// Reads every part back from libcurl, so that the parts and the text always
// agree, and completes what it leaves as written.
class UrlReader {
 public:
  static Result<Url> read(CURLU* handle) {
    Url url;
    url.scheme_ = TRY(get_part(handle, CURLUPART_SCHEME)).value_or("");
    if (!is_scheme(url.scheme_)) return invalid_url("bad scheme");
    const std::string host = TRY(get_part(handle, CURLUPART_HOST)).value_or("");
    if (host.empty()) return invalid_url("no host");
    // Host names are case-insensitive; one spelling keeps comparisons simple.
    url.host_ = ascii_lowercase(host);
    // Written back to the handle so that text_, read from it further down, carries the same
    // spelling as host_.
    if (url.host_ != host) TRY(set_part(handle, CURLUPART_HOST, url.host_));
    url.explicit_port_ = parse_port(TRY(get_part(handle, CURLUPART_PORT)));
    url.default_port_ = parse_port(TRY(get_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)));
    // The table has the last word for its schemes, so "wss" gets 443 even when libcurl knows no
    // port for it.
    for (const auto& [scheme, port] : default_ports)
      if (url.scheme_ == scheme) url.default_port_ = port;
    url.path_ = TRY(get_part(handle, CURLUPART_PATH)).value_or("/");
    // libcurl leaves an empty query or fragment out of the text; so do the parts.
    url.query_ = none_if_empty(TRY(get_part(handle, CURLUPART_QUERY)));
    url.fragment_ = none_if_empty(TRY(get_part(handle, CURLUPART_FRAGMENT)));
    // User and password are stored decoded, while text_ keeps their escapes: "p%40ss" in the text
    // is "p@ss" in password_.
    url.user_ = TRY(get_part(handle, CURLUPART_USER, CURLU_URLDECODE));
    url.password_ = TRY(get_part(handle, CURLUPART_PASSWORD, CURLU_URLDECODE));
    url.text_ = TRY(get_part(handle, CURLUPART_URL)).value_or("");
    return url;
  }
};

Result<Url> Url::parse(std::string_view text) {
  if (has_nul(text)) return invalid_url("contains a NUL byte");
  Handle handle = TRY(handle_for(std::string(text)));
  return UrlReader::read(handle.get());
}

Result<Url> Url::build(const UrlParts& parts) {
  if (parts.scheme.empty()) return invalid_url("no scheme");
  if (parts.host.empty()) return invalid_url("no host");
  if (!parts.path.empty() && parts.path.front() != '/') return invalid_url("the path must start with '/'");
  // Checked and not encoded here: escaping a path that already holds "%20" would turn it into
  // "%2520".
  if (!is_encoded(parts.path, false)) return invalid_url("the path is not percent-encoded");
  if (parts.query && !is_encoded(*parts.query, true)) return invalid_url("the query is not percent-encoded");
  if (parts.fragment && !is_encoded(*parts.fragment, true)) return invalid_url("the fragment is not percent-encoded");

  // libcurl checks and writes the authority; the path, query and fragment
  // are appended as they are, because setting them through libcurl would
  // rewrite their escapes in lower case and change what a caller may have
  // signed.
  Handle handle = TRY(new_handle());
  CURLU* h = handle.get();
  TRY(set_part(h, CURLUPART_SCHEME, parts.scheme, parse_flags));
  // The port is a part of its own, so a colon in the host can only mean an IPv6 address; "::1"
  // becomes "[::1]", the form a URL needs.
  const bool bare_ipv6 = parts.host.find(':') != std::string::npos && parts.host.front() != '[';
  TRY(set_part(h, CURLUPART_HOST, bare_ipv6 ? "[" + parts.host + "]" : parts.host));
  if (parts.port) TRY(set_part(h, CURLUPART_PORT, std::to_string(*parts.port)));
  // Credentials come in raw and libcurl escapes them, so an '@' in a password cannot end the
  // authority early.
  TRY(set_part(h, CURLUPART_USER, parts.user, CURLU_URLENCODE));
  TRY(set_part(h, CURLUPART_PASSWORD, parts.password, CURLU_URLENCODE));
  std::string text = TRY(get_part(h, CURLUPART_URL)).value_or("");
  if (text.ends_with('/')) text.pop_back();
  text += parts.path.empty() ? "/" : parts.path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  // Read back through the parser: it checks the whole and normalizes it as
  // parse() would.
  return parse(text);
}

// A port written in the URL wins over the scheme's; none when neither is known.
std::optional<uint16_t> Url::port() const { return explicit_port_ ? explicit_port_ : default_port_; }

bool Url::has_credentials() const { return (user_ && !user_->empty()) || (password_ && !password_->empty()); }

bool Url::is_loopback() const { return is_loopback_host(host_); }

// The handle starts out holding this URL, and the reference is then applied to it. The result
// passes through the reader again, so it is checked and normalized like a parsed URL.
Result<Url> Url::resolve(std::string_view reference) const {
  if (has_nul(reference)) return invalid_url("contains a NUL byte");
  Handle handle = TRY(handle_for(text_));
  // libcurl drops the base's last segment and query for an empty or
  // fragment-only reference; RFC 3986 keeps both.
  if (reference.empty() || reference.front() == '#') {
    std::optional<std::string> fragment;
    if (!reference.empty()) {
      fragment = std::string(reference.substr(1));
      if (!is_encoded(*fragment, true)) return invalid_url("the fragment is not percent-encoded");
    }
    TRY(set_part(handle.get(), CURLUPART_FRAGMENT, none_if_empty(std::move(fragment))));
  } else {
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), parse_flags);
    if (code != CURLUE_OK) return curl_error(code);
  }
  return UrlReader::read(handle.get());
}

// Escapes '/' as well, so "a/b" stays one segment, "a%2Fb".
std::string encode_path_segment(std::string_view segment) { return percent_encode(segment, QueryEncoding::rfc3986); }

std::string encode_query_component(std::string_view component, QueryEncoding encoding) {
  return percent_encode(component, encoding);
}

std::string build_query(std::span<const std::pair<std::string, std::string>> pairs, QueryEncoding encoding) {
  std::string query;
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least its '=', so `query` is empty only before the first pair, even when
    // keys are empty.
    if (!query.empty()) query += '&';
    query += percent_encode(key, encoding);
    query += '=';
    query += percent_encode(value, encoding);
  }
  return query;
}

// The result can hold any byte, NUL included ("%00"). A '+' becomes a space only in the form
// encoding and is otherwise kept.
Result<std::string> percent_decode(std::string_view text, QueryEncoding encoding) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
        return make_error("invalid percent-encoding");
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && encoding == QueryEncoding::form) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an escaped '&' or '=' stays inside its key or value. Order and
// duplicates are kept: "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y). One bad escape fails
// the whole query.
Result<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view query, QueryEncoding encoding) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    std::string key = TRY(percent_decode(piece.substr(0, equals), encoding));
    std::string value =
        equals == std::string_view::npos ? std::string() : TRY(percent_decode(piece.substr(equals + 1), encoding));
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

// Judges the text alone and looks up no name: besides "localhost" in any case, only literal
// addresses can match. IPv6 is taken with or without brackets, IPv4 only without.
bool is_loopback_host(std::string_view host) {
  if (has_nul(host)) return false;
  if (ascii_lowercase(host) == "localhost") return true;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  const std::string address(bracketed ? host.substr(1, host.size() - 2) : host);
  in_addr v4{};
  if (!bracketed && ::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

std::string join_url(std::string_view base, std::string_view path) {
  if (path.empty()) return std::string(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string joined(base);
  joined += '/';
  joined += path;
  return joined;
}

std::string_view trim_trailing_slash(std::string_view url) {
  const size_t separator = url.find("://");
  const size_t keep = separator != std::string_view::npos && is_scheme(url.substr(0, separator)) ? separator + 3 : 0;
  while (url.size() > keep && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace tarvik::platform
