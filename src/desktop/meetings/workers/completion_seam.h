#pragma once
// Where the notes workers get their completion clients: the pipeline's
// client factories (pipeline.h), which the application's install sets to
// make the live clients of its own handle (the route chosen on every call by
// the distribution) and tests may set to their own. Without a factory a
// client of no application, which refuses every call as unconfigured. One
// client is made per run or update. Both workers build their requests with
// the one meeting_chat_request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/completion/app_handle.h"
#include "desktop/meetings/completion/completion_client.h"
#include "desktop/core/llm/protocol.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::workers {

using NotesCompletionClient = meetings::completion::MeetingNotesCompletionClient;
using RollingSummaryCompletionClient = meetings::completion::MeetingRollingSummaryCompletionClient;

// Sets the two client factories to make the live clients serving
// `application`, which they keep a share of.
void install_meeting_completion_clients(meetings::capture::Pipeline& pipeline,
                                        std::shared_ptr<meetings::completion::MeetingCompletionAppHandle> application);

// What a meeting completion asks for beside its prompt.
struct MeetingChatTask {
  std::string instruction;  // the system message
  json::Value response_format;
  std::uint32_t max_tokens = 0;
};

// The request of one completion: the task's instruction and the prompt as
// plain text messages, its response format and token cap, 0.2, task
// reasoning, not streamed, and the latency routing of
// meeting_completion_provider_preferences.
llm::LlmChatRequest meeting_chat_request(MeetingChatTask task, std::string model, std::string prompt);

// The provider preferences of a model: {"require_parameters":true,
// "sort":"latency"} for the default notes model (after normalisation), none
// for any other.
std::optional<json::Value> meeting_completion_provider_preferences(std::string_view model);

std::unique_ptr<NotesCompletionClient> make_notes_completion_client(meetings::capture::Pipeline& pipeline);
std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client(
    meetings::capture::Pipeline& pipeline);

}  // namespace tarvik::desktop::meetings::workers
