/*
 * Parses a URL and accepts it only with the https scheme and a host, plus whichever further rules
 * the caller turns on. The checks read the parsed URL rather than the text, and the first one that
 * fails decides the error.
 */
#include "platform/checked_url.h"

#include <fmt/format.h>

#include <string>

namespace tarvik::platform {

Result<whatwg::Url> check_https_url(std::string_view text, std::string_view key, const HttpsUrlRules& rules) {
  // The key names the setting in the message: with key "endpoint", a wrong scheme gives "endpoint
  // must use https".
  const auto refuse = [key](std::string_view what) { return make_error(fmt::format("{} must {}", key, what)); };
  auto parsed = whatwg::Url::parse(text);
  if (!parsed) return refuse(rules.parse_text);
  const whatwg::Url& url = *parsed;
  if (url.scheme() != "https") return refuse("use https");
  if (rules.refuse_credentials && (!url.username().empty() || !url.password().empty()))
    return refuse("not include embedded credentials");
  if (!url.host() || url.host()->kind() == whatwg::Host::Kind::empty) return refuse("include a host");
  if (rules.expected_host && url.hostname() != *rules.expected_host)
    return refuse(fmt::format("use host {}", *rules.expected_host));
  // The parser drops a port equal to the scheme's default, written out or not.
  if (rules.refuse_other_ports && url.port()) return refuse("use the default HTTPS port");
  if (rules.refuse_fragment && url.fragment()) return refuse("not include a fragment");
  return parsed;
}

std::string without_trailing_slashes(const whatwg::Url& url) {
  // href writes an empty path as a slash, so a URL with just a host loses one here too.
  std::string text = url.href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace tarvik::platform
