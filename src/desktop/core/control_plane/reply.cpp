#include "desktop/core/control_plane/reply.h"

#include <algorithm>

#include "base/text.h"
#include "platform/parallel.h"

namespace tarvik::desktop {

std::string failure_body_text(const ControlPlaneReply& reply) {
  if (!reply.body) return std::string(unreadable_response_body);
  return utf8_lossy(*reply.body);
}

const json::OwnFormSpans& list_check_spans() {
  // Never destroyed: a call still running on a worker may read it while
  // the process exits.
  static const json::OwnFormSpans& spans = *new json::OwnFormSpans{
      .run = [](std::size_t count, const std::function<void(std::size_t)>& span) {
        constexpr std::size_t max_helpers = 7;
        platform::for_each_claimed(count, std::min(count - 1, max_helpers), span);
      }};
  return spans;
}

}  // namespace tarvik::desktop
