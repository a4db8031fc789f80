#include "desktop/core/control_plane/reply.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/parallel.h"

namespace tarvik::desktop {

std::string failure_body_text(const ControlPlaneReply& reply) {
  if (!reply.body) return std::string(unreadable_response_body);
  return utf8_lossy(*reply.body);
}

namespace {

constexpr std::size_t list_check_helpers = 7;

// Spans of 8 KiB rather than the default 16: with the helpers readied
// while the body arrives, a span's hand-over is a claimed index, and the
// smaller spans share a list under a megabyte out more evenly among
// threads that start or run unevenly.
constexpr std::ptrdiff_t list_span_bytes = 8 * 1024;

// How long a readied helper looks for the check, or for its next span,
// before it leaves: a body that takes longer finds the helpers gone, and
// wakes them as before once it is whole.
constexpr auto helper_patience = std::chrono::microseconds(500);

// Half the processors at most: the readied threads look for the check on
// theirs while another reads the body. Counted once: the count is read from
// the system's files, which took a tenth of a long list's own work when
// read on every call.
std::size_t readied_helpers() {
  static const std::size_t helpers =
      std::min<std::size_t>(list_check_helpers, std::thread::hardware_concurrency() / 2);
  return helpers;
}

}  // namespace

json::OwnFormSpans list_check_spans(const json::ListSpansAhead* ahead) {
  return json::OwnFormSpans{
      .run = [](std::size_t count, const std::function<void(std::size_t)>& span) {
        platform::for_each_claimed(count, std::min(count - 1, list_check_helpers), span);
      },
      .min_span_bytes = list_span_bytes,
      .ahead = ahead};
}

void ArrivingListCheck::began(std::size_t bytes) {
  if (std::exchange(began_, true)) return;  // one body only
  platform::ready_claim_helpers(readied_helpers(), helper_patience);
  if (element_ == nullptr) return;
  spans_.emplace(element_, bytes, list_span_bytes);
  claims_.emplace(readied_helpers(), helper_patience, [this](std::size_t i) { spans_->check(i); });
}

void ArrivingListCheck::arrived(std::string_view so_far) {
  if (!claims_ || ended_) return;
  so_far_ = so_far;
  claims_->make_ready(spans_->cut(so_far));
}

void ArrivingListCheck::ended(bool whole) {
  if (!claims_ || std::exchange(ended_, true)) return;
  if (!whole) return claims_->abandon();
  claims_->finish();
  spans_->done(so_far_);
  whole_ = true;
}

std::shared_ptr<ArrivingListCheck> check_list_while_arriving(platform::HttpRequest& request,
                                                             json::ListElementCheck element) {
  // From this length on, the check outlasts the helpers' wake-ups one by
  // one (tens of microseconds each on a virtual machine).
  constexpr std::size_t long_body_bytes = 128 * 1024;
  auto check = std::make_shared<ArrivingListCheck>(element);
  request.on_long_body(long_body_bytes, check);
  return check;
}
}  // namespace tarvik::desktop
