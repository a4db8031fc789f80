#include "desktop/core/control_plane/reply.h"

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
        platform::for_each_run(count, 1, count, [&span](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) span(i);
        });
      }};
  return spans;
}

}  // namespace tarvik::desktop
