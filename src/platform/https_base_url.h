#pragma once
// The check that a configured service base URL is a plain HTTPS origin and
// path, before any token is sent to it.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvik::platform {

// The parsed, normalised URL without its trailing "/"s, or a failure whose
// text is `label` followed by " must be a valid URL", " must use https",
// " must include a host", " must not include credentials", " must not
// include a query string" or " must not include a fragment" (checked in
// that order). The URL itself is never quoted.
Result<std::string> validate_https_base_url(std::string_view url, std::string_view label);

}  // namespace tarvik::platform
