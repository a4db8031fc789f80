/*
 * Each way of answering ends in settle(), which gives up the sink, so later answers do nothing.
 */
#include "platform/webview/reply.h"

#include <utility>

#include "json/json.h"

namespace tarvik::webview {

Reply::Reply(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call held so far is rejected before its sink is replaced.
    if (sink_) settle(false, json::to_string(std::string(dropped_reply_text)));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) settle(false, json::to_string(std::string(dropped_reply_text)));
}

void Reply::resolve(std::string json_text) { settle(true, std::move(json_text)); }

void Reply::reject(std::string json_text) { settle(false, std::move(json_text)); }

void Reply::reject_message(std::string_view message) { settle(false, json::to_string(std::string(message))); }

void Reply::settle(bool resolved, std::string json_text) {
  if (!sink_) return;
  // Emptied first, so settled() is already true while the sink runs; the sink is destroyed after
  // its call.
  std::exchange(sink_, nullptr)->settle(resolved, std::move(json_text));
}

}  // namespace tarvik::webview
