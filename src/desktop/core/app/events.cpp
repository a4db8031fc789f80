/*
 * Both methods hold the mutex, so a reader gets a whole copy of the list that later emits leave
 * unchanged.
 */
#include "desktop/core/app/events.h"

namespace tarvik::desktop {

Status RecordingEventSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
  return ok();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace tarvik::desktop
