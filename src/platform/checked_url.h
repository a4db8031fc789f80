#pragma once
// The check of an HTTPS address taken from a setting (the secrets store or
// the environment): parsed as a browser would (whatwg_url.h), then held to
// the rules the setting names. Every failure is "{key} must ...", the key
// being the setting's name; the address itself is never quoted, since it may
// carry a user name or a token.
//
// The checks, in this order, each only where its rule asks for it:
//   "{key} must be a valid absolute URL" (`parse_text` changes the wording)
//   "{key} must use https"
//   "{key} must not include embedded credentials"
//   "{key} must include a host"
//   "{key} must use host {expected_host}"
//   "{key} must use the default HTTPS port"   (443 written out is the default)
//   "{key} must not include a fragment"
// The result is the parsed URL, whose href() is the serialisation (scheme
// and host lower-cased, the default port dropped, an empty path as "/").

#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/whatwg_url.h"

namespace tarvik::platform {

struct HttpsUrlRules {
  // How an unparsable text is worded: "{key} must {parse_text}".
  std::string_view parse_text = "be a valid absolute URL";
  bool refuse_credentials = true;
  // The host the address must have exactly; none: any host.
  std::optional<std::string_view> expected_host = std::nullopt;
  bool refuse_other_ports = false;
  bool refuse_fragment = false;
};

Result<whatwg::Url> check_https_url(std::string_view text, std::string_view key, const HttpsUrlRules& rules);

// The serialisation without its trailing "/"s: a base URL that paths are
// appended to ("https://relay.example" for a bare host).
std::string without_trailing_slashes(const whatwg::Url& url);

}  // namespace tarvik::platform
