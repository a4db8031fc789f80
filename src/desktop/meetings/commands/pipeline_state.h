#pragma once
// The family state that owns the meeting road of one application: its
// pipeline (meeting_capture/pipeline.h) with the live transcription, the
// notes workers and the completion clients installed, and the handle
// (meeting_completion/app_handle.h) those clients reach the application's
// state through. The meeting capture commands and the Meetings
// screen's commands both reach it through their CommandContext and hand the
// pipeline down. Both families register it, after every other family, so
// that its shut-down runs first: an active recording ended as the end
// action ends it, the road's waits stopped, the running tasks (which give
// back their leases on the way out) waited for up to the router's 5 s, then
// the handle closed, so that no task reaches the state after it; a task
// still running gets "the application is shutting down". The close waits
// only for uses of the state in progress: control-plane calls, which the
// exit token has already ended.

#include <memory>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/families.h"
#include "desktop/core/app/router.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/completion/app_handle.h"

namespace tarvik::desktop {

class MeetingPipelineState : public FamilyState {
 public:
  // The road of `state`: a pipeline whose stop token the application's exit
  // token fires, with the live transcription, the notes workers and the
  // completion clients of the state's handle installed. `state` must
  // outlive this state's shut-down.
  explicit MeetingPipelineState(AppState& state);
  // A pipeline built (and its seams set) by the caller, without a handle: tests.
  explicit MeetingPipelineState(std::shared_ptr<meetings::capture::Pipeline> pipeline);
  MeetingPipelineState(const MeetingPipelineState&) = delete;
  MeetingPipelineState& operator=(const MeetingPipelineState&) = delete;
  // Closes the handle also when the shut-down never ran.
  ~MeetingPipelineState() override;

  meetings::capture::Pipeline& pipeline() const { return *pipeline_; }
  // The handle its completion clients serve; null for a caller's pipeline.
  const std::shared_ptr<meetings::completion::MeetingCompletionAppHandle>& application() const { return handle_; }

  void shut_down() override;

 private:
  std::shared_ptr<meetings::capture::Pipeline> pipeline_;
  std::shared_ptr<meetings::completion::MeetingCompletionAppHandle> handle_;  // null for a caller's pipeline
};

// The state's registration, for the install of both families.
void register_meeting_pipeline(FamilyStates& states, AppState& state);

// The pipeline of a command body.
meetings::capture::Pipeline& meeting_pipeline(const CommandContext& context);

}  // namespace tarvik::desktop
