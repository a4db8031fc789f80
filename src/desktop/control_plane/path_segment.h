#pragma once
// An id placed into a control-plane request path as exactly one segment.

#include <string>
#include <string_view>

#include "platform/url.h"

namespace tarvik::desktop {

// Everything but letters, digits and "-._~" as %XX, so a '/', '?' or '#' in
// the id cannot add segments or start a query. "." and ".." are escaped as
// well: the URL parser would otherwise remove them as dot segments and the
// request would reach the parent path.
inline std::string path_segment(std::string_view id) {
  if (id == "." || id == "..") {
    std::string dots;
    for (std::size_t i = 0; i < id.size(); ++i) dots += "%2E";
    return dots;
  }
  return platform::encode_path_segment(id);
}

}  // namespace tarvik::desktop
