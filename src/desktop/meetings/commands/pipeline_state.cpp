/*
 * Builds, hands out and shuts down the pipeline that the meeting commands share. The application's
 * constructor also creates a handle for the completion clients, and closing that handle is the
 * last step of both the shut-down and the destructor.
 */
#include "desktop/meetings/commands/pipeline_state.h"

#include <chrono>
#include <utility>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "desktop/meetings/workers/workers.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "platform/log.h"

namespace tarvik::desktop {

MeetingPipelineState::MeetingPipelineState(AppState& state)
    : pipeline_(std::make_shared<meetings::capture::Pipeline>(state.exit_token())),
      handle_(std::make_shared<meetings::completion::MeetingCompletionAppHandle>(state)) {
  meetings::transcription::install_live_transcription(*pipeline_);
  meetings::workers::install_meeting_notes_workers(*pipeline_);
  meetings::workers::install_meeting_completion_clients(*pipeline_, handle_);
}

// Installs nothing and leaves handle_ null, which is why the destructor and shut_down test it
// before closing.
MeetingPipelineState::MeetingPipelineState(std::shared_ptr<meetings::capture::Pipeline> pipeline)
    : pipeline_(std::move(pipeline)) {}

MeetingPipelineState::~MeetingPipelineState() {
  if (handle_) handle_->close();
}

void MeetingPipelineState::shut_down() {
  // The pipeline takes its grace period in milliseconds, so a wait of 5 s is passed as 5000.
  const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(Router::body_stop_wait);
  if (!pipeline_->shut_down(grace))
    platform::log::warn(meetings::capture::capture_runtime_log_target, "meeting tasks still running after the shut-down",
                        {{"tasks", pipeline_->running_tasks()}});
  // Also reached when the wait ran out: tasks still running are logged, not waited for again.
  if (handle_) handle_->close();
}

void register_meeting_pipeline(FamilyStates& states, AppState& state) {
  states.ensure<MeetingPipelineState>(state);
}

meetings::capture::Pipeline& meeting_pipeline(const CommandContext& context) {
  return context.family<MeetingPipelineState>().pipeline();
}

}  // namespace tarvik::desktop
