#include "desktop/core/control_plane/reply.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "platform/parallel.h"

namespace tarvik::desktop {

std::string failure_body_text(const ControlPlaneReply& reply) {
  if (!reply.body) return std::string(unreadable_response_body);
  return utf8_lossy(*reply.body);
}

namespace {

constexpr std::size_t list_check_helpers = 7;

}  // namespace

const json::OwnFormSpans& list_check_spans() {
  // Never destroyed: a call still running on a worker may read it while
  // the process exits.
  // Spans of 8 KiB rather than the default 16: with the helpers readied
  // while the body arrives, a span's hand-over is a claimed index, and the
  // smaller spans share a list under a megabyte out more evenly among
  // threads that start or run unevenly.
  static const json::OwnFormSpans& spans = *new json::OwnFormSpans{
      .run = [](std::size_t count, const std::function<void(std::size_t)>& span) {
        platform::for_each_claimed(count, std::min(count - 1, list_check_helpers), span);
      },
      .min_span_bytes = 8 * 1024};
  return spans;
}

void ready_list_check_for_long_body(platform::HttpRequest& request) {
  // From this length on, the check outlasts the helpers' wake-ups one by
  // one (tens of microseconds each on a virtual machine). A body that takes
  // longer than the patience to arrive finds the helpers gone and wakes
  // them as before. Half the processors at most: the readied threads look
  // for the check on theirs while another reads the body.
  constexpr std::size_t long_body_bytes = 128 * 1024;
  static constexpr auto patience = std::chrono::microseconds(500);
  // Counted once: the count is read from the system's files, which took a
  // tenth of a long list's own work when read on every call.
  static const std::size_t helpers =
      std::min<std::size_t>(list_check_helpers, std::thread::hardware_concurrency() / 2);
  request.on_long_body(long_body_bytes, [] { platform::ready_claim_helpers(helpers, patience); });
}

}  // namespace tarvik::desktop
