#pragma once
// An application whose control plane is the local test peer, with the
// meeting completion handle its clients are made with (closed at the end),
// and the requests the notes engine builds.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/app/app_state.h"
#include "desktop/core/llm/protocol.h"
#include "desktop/meetings/completion/app_handle.h"
#include "support/http_peer.h"

namespace tarvik::desktop::meetings::completion::testing {

inline llm::LlmChatMessage message(llm::LlmMessageRole role, std::optional<std::string> content) {
  llm::LlmChatMessage made;
  made.role = role;
  made.content = std::move(content);
  return made;
}

// A system message, then the user message holding the prompt.
inline llm::LlmChatRequest completion_request(std::string model, std::string prompt) {
  llm::LlmChatRequest request;
  request.model = std::move(model);
  request.messages = {message(llm::LlmMessageRole::system, "You write meeting notes."),
                      message(llm::LlmMessageRole::user, std::move(prompt))};
  request.response_format =
      json::parse(R"({"type":"json_schema","json_schema":{"name":"meeting_capture_notes"}})").value();
  request.temperature = 0.2f;
  request.max_tokens = 4200;
  return request;
}

// The application of one test: its state and its handle.
class TestApplication {
 public:
  explicit TestApplication(DesktopDistribution distribution)
      : state_("/out", distribution), handle_(std::make_shared<MeetingCompletionAppHandle>(state_)) {}
  TestApplication(const TestApplication&) = delete;
  TestApplication& operator=(const TestApplication&) = delete;
  ~TestApplication() { handle_->close(); }

  AppState& state() { return state_; }
  const std::shared_ptr<MeetingCompletionAppHandle>& handle() const { return handle_; }

 private:
  AppState state_;
  std::shared_ptr<MeetingCompletionAppHandle> handle_;
};

}  // namespace tarvik::desktop::meetings::completion::testing
