#pragma once
// The HTTPS base URL check lives in the platform layer, where the sign-in
// library (which the core builds on) can use it too.

#include "platform/https_base_url.h"

namespace tarvik::desktop {

using platform::validate_https_base_url;

}  // namespace tarvik::desktop
