#pragma once
// The family state that owns the meeting road of one application: its
// pipeline (meeting_capture/pipeline.h) with the live transcription and the
// notes workers installed. The meeting capture commands and the Meetings
// screen's commands both reach it through their CommandContext and hand the
// pipeline down. Both families register it, after every other family, so
// that its shut-down runs first: an active recording ended as the end
// action ends it, the road's waits stopped, the running tasks (which give
// back their leases on the way out) waited for up to the router's 5 s.

#include <memory>

#include "desktop/core/families.h"
#include "desktop/core/router.h"
#include "desktop/meeting_capture/pipeline.h"

namespace tarvik::desktop {

class MeetingPipelineState : public FamilyState {
 public:
  // A pipeline whose stop token the application's exit token fires, with
  // the live transcription and the notes workers installed.
  explicit MeetingPipelineState(const platform::CancellationToken& exit);
  // A pipeline built (and its seams set) by the caller: tests.
  explicit MeetingPipelineState(std::shared_ptr<meeting_capture::Pipeline> pipeline);

  meeting_capture::Pipeline& pipeline() const { return *pipeline_; }

  void shut_down() override;

 private:
  std::shared_ptr<meeting_capture::Pipeline> pipeline_;
};

// The state's registration, for the install of both families.
void register_meeting_pipeline(FamilyStates& states, AppState& state);

// The pipeline of a command body.
meeting_capture::Pipeline& meeting_pipeline(const CommandContext& context);

}  // namespace tarvik::desktop
