// The meeting pipeline's family state: its shut-down ends a running recording
// as the end action does, and its pipeline's stop token is the exit's.

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/core/app_state.h"
#include "desktop/core/families.h"
#include "desktop/meeting_capture/capture_runtime.h"
#include "desktop/meeting_capture/manifest.h"
#include "desktop/meeting_capture/pipeline.h"
#include "desktop/meeting_capture/standin_recorder.h"
#include "desktop/meeting_capture_commands/commands.h"
#include "desktop/meeting_capture_commands/pipeline_state.h"
#include "platform/files.h"
#include "support/eventually.h"

namespace tarvik::desktop {
namespace {

using meetings::MeetingCapturePhase;

TEST(MeetingCaptureFamily, ItsShutDownEndsARunningRecordingAsTheEndActionDoes) {
  const meeting_capture::testing::StandInRecorder recorder(meeting_capture::testing::streams,
                                                           meeting_capture::testing::streams);
  const platform::TempDir workspace = platform::TempDir::create("capture-family-").value();
  AppState state(workspace.path(), DesktopDistribution::local_dev);
  FamilyStates states;
  meeting_capture_family().install(states, state);
  meeting_capture::Pipeline& pipeline = states.get<MeetingPipelineState>().pipeline();
  EXPECT_TRUE(pipeline.seams().live_transcription) << "the live transcription is installed";
  EXPECT_TRUE(pipeline.seams().notes) << "the notes workers are installed";
  // The live pass would read chunks no speech program is there for.
  pipeline.change_seams([](meeting_capture::Seams& seams) { seams.live_transcription = {}; });

  auto started = meeting_capture::start_meeting_capture_for_meeting_in_workspace(pipeline, "standup", workspace.path());
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(test_support::eventually([&] {
    auto status = meeting_capture::meeting_capture_status_for_meeting(pipeline, "standup");
    return status && *status && (*status)->microphone.frame_count > 0;
  }));
  states.shut_down();
  EXPECT_TRUE(pipeline.stop_token().is_cancelled());

  auto ended = meeting_capture::meeting_capture_status_for_meeting(pipeline, "standup");
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->phase, MeetingCapturePhase::idle);
  EXPECT_TRUE((*ended)->stopped_at);
  EXPECT_FALSE(pipeline.registry.lock().value()->active);
  const auto snapshot = meeting_capture::capture_manifest_snapshot(*(*ended)->output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->stopped);
  ASSERT_FALSE(snapshot->chunks.empty());
  // The root is free again.
  meeting_capture::Pipeline next;
  auto other = meeting_capture::start_meeting_capture_for_meeting_in_workspace(next, "planning", workspace.path());
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE(meeting_capture::end_meeting_capture_for_meeting(next, "planning"));
}

TEST(MeetingCaptureFamily, TheExitTokenStopsTheRoadOfItsPipeline) {
  const platform::TempDir workspace = platform::TempDir::create("capture-family-").value();
  AppState state(workspace.path(), DesktopDistribution::local_dev);
  FamilyStates states;
  meeting_capture_family().install(states, state);
  const meeting_capture::Pipeline& pipeline = states.get<MeetingPipelineState>().pipeline();
  EXPECT_FALSE(pipeline.stop_token().is_cancelled());
  state.exit_token().cancel();
  EXPECT_TRUE(pipeline.stop_token().is_cancelled());
}

}  // namespace
}  // namespace tarvik::desktop
