/*
 * Builds the chat request that meeting completions share and hands out the clients that send it.
 * Installing puts two factories into the pipeline, and the make functions look them up on each
 * call, so a client made before the install does not serve the application. Notes and rolling
 * summaries have separate factories, which lets one be replaced without the other.
 */
#include "desktop/meetings/workers/completion_seam.h"

#include <utility>

#include "desktop/core/llm/model_profile.h"
#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/completion/completion_clients.h"

namespace tarvik::desktop::meetings::workers {

namespace {

llm::LlmChatMessage chat_message(llm::LlmMessageRole role, std::string content) {
  llm::LlmChatMessage message;
  message.role = role;
  message.content = std::move(content);
  return message;
}

}  // namespace

std::optional<json::Value> meeting_completion_provider_preferences(std::string_view model) {
  // Only the comparison uses the normalized id; the request itself carries the model as the caller
  // wrote it.
  if (llm::normalized_model_id(model) != meetings::capture::default_notes_model) return std::nullopt;
  return json::Value::object({{"require_parameters", true}, {"sort", "latency"}});
}

llm::LlmChatRequest meeting_chat_request(MeetingChatTask task, std::string model, std::string prompt) {
  llm::LlmChatRequest request;
  request.messages = {
      chat_message(llm::LlmMessageRole::system, std::move(task.instruction)),
      chat_message(llm::LlmMessageRole::user, std::move(prompt)),
  };
  request.response_format = std::move(task.response_format);
  // The provider preferences and the reasoning settings both read the model, so it is moved into
  // the request last.
  request.provider = meeting_completion_provider_preferences(model);
  request.reasoning = llm::reasoning_request_for_task(model, true);
  request.temperature = 0.2F;
  request.max_tokens = task.max_tokens;
  request.stream = false;
  request.model = std::move(model);
  return request;
}

void install_meeting_completion_clients(meetings::capture::Pipeline& pipeline,
                                        std::shared_ptr<meetings::completion::MeetingCompletionAppHandle> application) {
  pipeline.change_seams([&application](meetings::capture::Seams& seams) {
    // The inner lambdas capture the shared pointer by value. The factories stay in the pipeline
    // after this call returns, when a reference to the parameter would dangle.
    seams.notes_client = [application] {
      return std::make_unique<meetings::completion::LiveMeetingCompletionClient>(application);
    };
    seams.summary_client = [application] {
      return std::make_unique<meetings::completion::LiveMeetingCompletionClient>(application);
    };
  });
}

std::unique_ptr<NotesCompletionClient> make_notes_completion_client(meetings::capture::Pipeline& pipeline) {
  // The factory is held in a local while it is tested and called, so both steps use the same one.
  // An empty factory means none was set.
  if (const meetings::capture::NotesClientFactory factory = pipeline.seams().notes_client) return factory();
  return std::make_unique<meetings::completion::LiveMeetingCompletionClient>(nullptr);
}

std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client(
    meetings::capture::Pipeline& pipeline) {
  if (const meetings::capture::SummaryClientFactory factory = pipeline.seams().summary_client) return factory();
  return std::make_unique<meetings::completion::LiveMeetingCompletionClient>(nullptr);
}

}  // namespace tarvik::desktop::meetings::workers
