#pragma once
// The two questions the notes engine puts to a language model: final notes
// (the notes pipeline, one call per model attempt) and the rolling summary
// (the rolling-summary worker). A caller builds an LlmChatRequest (a system
// message, then one user message holding the prompt; the response format,
// sampling and reasoning settings of its task) and gets back the model's
// response or one failure text meant for the user and the stage status.
//
//   LiveMeetingCompletionClient client(application);  // completion_clients.h
//   auto response = client.complete_meeting_notes(std::move(request), cancel);
//   if (!response) ...  // response.error().message is the provider failure
//
// Calls block their thread (a task of the worker pool) until the answer; a
// fired token ends them early with a failure. Any number of threads may use
// one client at once.

#include "base/result.h"
#include "desktop/core/llm/protocol.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::completion {

class MeetingNotesCompletionClient {
 public:
  virtual ~MeetingNotesCompletionClient() = default;
  virtual Result<llm::LlmChatResponse> complete_meeting_notes(llm::LlmChatRequest request,
                                                              const platform::CancellationToken& cancel) = 0;
};

class MeetingRollingSummaryCompletionClient {
 public:
  virtual ~MeetingRollingSummaryCompletionClient() = default;
  virtual Result<llm::LlmChatResponse> complete_rolling_summary(llm::LlmChatRequest request,
                                                                const platform::CancellationToken& cancel) = 0;
};

}  // namespace tarvik::desktop::meetings::completion
