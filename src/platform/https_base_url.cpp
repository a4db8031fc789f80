/*
 * Turns a configured base URL into the text to build requests on, or into a failure that names
 * only the caller's label and the first rule broken.
 */
#include "platform/https_base_url.h"

#include <fmt/format.h>

#include "platform/url.h"

namespace tarvik::platform {

Result<std::string> validate_https_base_url(std::string_view url, std::string_view label) {
  const auto refuse = [label](std::string_view what) { return make_error(fmt::format("{} must {}", label, what)); };
  auto parsed = Url::parse(url);
  if (!parsed) return refuse("be a valid URL");
  if (parsed->scheme() != "https") return refuse("use https");
  if (parsed->host().empty()) return refuse("include a host");
  if (parsed->has_credentials()) return refuse("not include credentials");
  if (parsed->query()) return refuse("not include a query string");
  if (parsed->fragment()) return refuse("not include a fragment");
  // The parser's text rather than `url` is returned, so callers use what was checked.
  return std::string(trim_trailing_slash(parsed->text()));
}

}  // namespace tarvik::platform
