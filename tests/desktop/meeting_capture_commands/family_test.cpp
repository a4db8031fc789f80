// The meeting capture family's shut-down step ends a running recording as the
// end action does.

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/core/app_state.h"
#include "desktop/core/families.h"
#include "desktop/meeting_capture/capture_runtime.h"
#include "desktop/meeting_capture/manifest.h"
#include "desktop/meeting_capture/recorder.h"
#include "desktop/meeting_capture/registry.h"
#include "desktop/meeting_capture/standin_recorder.h"
#include "desktop/meeting_capture_commands/commands.h"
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
  {
    FamilyStates states;
    meeting_capture_family().install(states, state);
    auto started = meeting_capture::start_meeting_capture_for_meeting_in_workspace("standup", workspace.path());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(test_support::eventually([] {
      auto status = meeting_capture::meeting_capture_status_for_meeting("standup");
      return status && *status && (*status)->microphone.frame_count > 0;
    }));
    states.shut_down();
  }

  auto ended = meeting_capture::meeting_capture_status_for_meeting("standup");
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->phase, MeetingCapturePhase::idle);
  EXPECT_TRUE((*ended)->stopped_at);
  EXPECT_FALSE(meeting_capture::capture_registry().lock().value()->active);
  const auto snapshot = meeting_capture::capture_manifest_snapshot(*(*ended)->output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->stopped);
  ASSERT_FALSE(snapshot->chunks.empty());
  // The root is free again.
  auto next = meeting_capture::start_meeting_capture_for_meeting_in_workspace("planning", workspace.path());
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_TRUE(meeting_capture::end_meeting_capture_for_meeting("planning"));
}

}  // namespace
}  // namespace tarvik::desktop
