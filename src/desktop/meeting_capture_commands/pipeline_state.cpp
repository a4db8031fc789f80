/*
 * Sets up one application's meeting pipeline and takes it down again. The pipeline is built on the
 * exit token and its seams are filled, with the completion clients sharing a handle to the
 * application. On the way out the pipeline is stopped first and the handle closed after it, which
 * cuts background work off from the application state.
 */
#include "desktop/meeting_capture_commands/pipeline_state.h"

#include <chrono>
#include <utility>

#include "desktop/meeting_capture/capture_runtime.h"
#include "desktop/meeting_notes_workers/completion_seam.h"
#include "desktop/meeting_notes_workers/workers.h"
#include "desktop/meeting_transcription_passes/transcription_pass.h"
#include "platform/log.h"

namespace tarvik::desktop {

MeetingPipelineState::MeetingPipelineState(AppState& state)
    : pipeline_(std::make_shared<meeting_capture::Pipeline>(state.exit_token())),
      handle_(std::make_shared<meeting_completion::MeetingCompletionAppHandle>(state)) {
  meeting_transcription::install_live_transcription(*pipeline_);
  meeting_notes_workers::install_meeting_notes_workers(*pipeline_);
  meeting_notes_workers::install_meeting_completion_clients(*pipeline_, handle_);
}

// Leaves handle_ null and installs nothing, which is why the closing code tests the handle first.
MeetingPipelineState::MeetingPipelineState(std::shared_ptr<meeting_capture::Pipeline> pipeline)
    : pipeline_(std::move(pipeline)) {}

MeetingPipelineState::~MeetingPipelineState() {
  // After shut_down() this is a second close, which finds no state and no uses left and returns at
  // once. It matters when the state is destroyed without a shut-down.
  if (handle_) handle_->close();
}

void MeetingPipelineState::shut_down() {
  const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(Router::body_stop_wait);
  // Stopping the pipeline before closing the handle lets running tasks finish their use of the
  // application within the grace time.
  if (!pipeline_->shut_down(grace))
    platform::log::warn(meeting_capture::capture_runtime_log_target, "meeting tasks still running after the shut-down",
                        {{"tasks", pipeline_->running_tasks()}});
  if (handle_) handle_->close();
}

void register_meeting_pipeline(FamilyStates& states, AppState& state) {
  states.ensure<MeetingPipelineState>(state);
}

// The reference belongs to the family state, so it must not be kept beyond that state's life.
meeting_capture::Pipeline& meeting_pipeline(const CommandContext& context) {
  return context.family<MeetingPipelineState>().pipeline();
}

}  // namespace tarvik::desktop
