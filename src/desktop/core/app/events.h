#pragma once
// Named events pushed to the front end, each with a JSON payload.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop {

// Where events go: the program's web view, or tarvik-invoke's printer.
// Implementations take calls from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON. A failure means no listener got it;
  // most callers go on regardless.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

// Writes the payload with its codec and emits it.
template <class T>
Status emit_event(EventSink& sink, std::string_view event, const T& payload) {
  return sink.emit(event, json::to_string(payload));
}

struct RecordedEvent {
  std::string event;
  std::string payload_json;
  bool operator==(const RecordedEvent&) const = default;
};

// Keeps every event in order, for tests.
class RecordingEventSink final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override;
  std::vector<RecordedEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace tarvik::desktop
