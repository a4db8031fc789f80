// The meeting pipeline's family state: its shut-down ends a running recording
// as the end action does, its pipeline's stop token is the exit's, and the
// completion clients it installs serve its own application until its
// shut-down.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/core/app/app_state.h"
#include "desktop/core/app/families.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/standin_recorder.h"
#include "desktop/meetings/commands/commands.h"
#include "desktop/meetings/commands/pipeline_state.h"
#include "desktop/meetings/completion/completion_fixture.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/http_peer.h"

namespace tarvik::desktop {
namespace {

using meetings::MeetingCapturePhase;

TEST(MeetingCaptureFamily, ItsShutDownEndsARunningRecordingAsTheEndActionDoes) {
  // Stands in for the audio recorder, so no audio session is needed. It is declared first and so
  // outlives the pipeline that uses it.
  const meetings::capture::testing::StandInRecorder recorder(meetings::capture::testing::streams,
                                                           meetings::capture::testing::streams);
  const platform::TempDir workspace = platform::TempDir::create("capture-family-").value();
  AppState state(workspace.path(), DesktopDistribution::local_dev);
  FamilyStates states;
  // Installing creates the MeetingPipelineState that the next line fetches, so the order of the
  // two matters.
  meeting_capture_family().install(states, state);
  meetings::capture::Pipeline& pipeline = states.get<MeetingPipelineState>().pipeline();
  EXPECT_TRUE(pipeline.seams().live_transcription) << "the live transcription is installed";
  EXPECT_TRUE(pipeline.seams().notes) << "the notes workers are installed";
  // The live pass would read chunks no speech program is there for.
  pipeline.change_seams([](meetings::capture::Seams& seams) { seams.live_transcription = {}; });

  auto started = meetings::capture::start_capture_in_workspace(pipeline, "standup", workspace.path());
  ASSERT_TRUE(started) << started.error().message;
  // Waits for the first audio, because a capture stopped before it would have no chunk for the
  // check further down.
  ASSERT_TRUE(test_support::eventually([&] {
    auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, "standup");
    return status && *status && (*status)->microphone.frame_count > 0;
  }));
  // No end action is called in this test; the shut-down alone has to close the capture.
  states.shut_down();
  EXPECT_TRUE(pipeline.stop_token().is_cancelled());

  auto ended = meetings::capture::meeting_capture_status_for_meeting(pipeline, "standup");
  // The first test is for a failed query, the second for a query that found no capture. The ended
  // capture must still be known after the shut-down.
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->phase, MeetingCapturePhase::idle);
  EXPECT_TRUE((*ended)->stopped_at);
  // The registry must not go on listing an active capture, even though its status can still be
  // read.
  EXPECT_FALSE(pipeline.registry.lock().value()->active);
  const auto snapshot = meetings::capture::capture_manifest_snapshot(*(*ended)->output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // The manifest on disk has to agree with the status in memory, because it is what a later
  // process would read.
  EXPECT_TRUE(snapshot->stopped);
  ASSERT_FALSE(snapshot->chunks.empty());
  // The root is free again.
  meetings::capture::Pipeline next;
  // A separate pipeline has none of the first one's state, so its start succeeds just if the claim
  // on the workspace itself was given up.
  auto other = meetings::capture::start_capture_in_workspace(next, "planning", workspace.path());
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE(meetings::capture::end_meeting_capture_for_meeting(next, "planning"));
}

TEST(MeetingCaptureFamily, TheExitTokenStopsTheRoadOfItsPipeline) {
  const platform::TempDir workspace = platform::TempDir::create("capture-family-").value();
  AppState state(workspace.path(), DesktopDistribution::local_dev);
  FamilyStates states;
  meeting_capture_family().install(states, state);
  const meetings::capture::Pipeline& pipeline = states.get<MeetingPipelineState>().pipeline();
  EXPECT_FALSE(pipeline.stop_token().is_cancelled());
  // Cancelling the exit token is enough by itself: the pipeline's token follows at once, with no
  // shut_down() in between.
  state.exit_token().cancel();
  EXPECT_TRUE(pipeline.stop_token().is_cancelled());
}

// An employee application whose control plane is `peer`, answering the
// notes with `content`, and its meeting road as the family installs it.
struct EmployeeApplication {
  // `content` is pasted into the JSON as it is, so it must not hold quotes or backslashes. The
  // address is set before the family is installed, and it is checked with EXPECT because ASSERT
  // cannot be used in a constructor.
  EmployeeApplication(test_support::HttpPeer& peer, const std::string& content) {
    peer.on("POST", "/v2/meetings/notes",
            test_support::reply_json(200, R"({"content":")" + content + R"(","model":"cp-model"})"));
    EXPECT_TRUE(state.set_control_plane_base_url(peer.url("/")));
    meeting_capture_family().install(states, state);
  }
  meetings::capture::Pipeline& pipeline() const { return states.get<MeetingPipelineState>().pipeline(); }
  // Makes a new client on each call, so it shows what a caller arriving at that moment would get.
  Result<llm::LlmChatResponse> notes() const {
    return meetings::workers::make_notes_completion_client(pipeline())
        ->complete_meeting_notes(meetings::completion::testing::completion_request("m", "p"), {});
  }

  const platform::TempDir workspace = platform::TempDir::create("capture-family-").value();
  AppState state{workspace.path(), DesktopDistribution::employee};
  // Declared after `state`, which its families are installed with, and so destroyed before it.
  FamilyStates states;
};

TEST(MeetingCaptureFamily, ItsCompletionClientsServeItsApplicationUntilItsShutDown) {
  test_support::HttpPeer peer;
  EmployeeApplication app(peer, "notes");
  // Made before the shut-down and kept, to show that a client already handed out is refused as
  // well as one made afterwards.
  const auto summary_client = meetings::workers::make_rolling_summary_completion_client(app.pipeline());
  auto noted = app.notes();
  ASSERT_TRUE(noted) << noted.error().message;
  EXPECT_EQ(noted->choices.at(0).message.content, "notes");
  // One request for one answer: creating the summary client has sent nothing.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(app.states.get<MeetingPipelineState>().application()->distribution(), DesktopDistribution::employee);

  app.states.shut_down();
  EXPECT_TRUE(app.states.get<MeetingPipelineState>().application()->is_closed());
  // Both calls are made while the list is built, before the first check runs.
  for (const auto& refused :
       {app.notes(), summary_client->complete_rolling_summary(
                         meetings::completion::testing::completion_request("m", "p"), {})}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the application is shutting down");
    EXPECT_EQ(refused.error().kind, ErrorKind::shutting_down);
  }
  EXPECT_EQ(peer.requests().size(), 1u) << "nothing is sent after the shut-down";
}

// The handle closes only once the road's tasks are waited for: a task the
// stop finds still running reaches the state, and none can after.
TEST(MeetingCaptureFamily, ItsShutDownClosesTheHandleAfterTheRoadsTasksEnd) {
  test_support::HttpPeer peer;
  EmployeeApplication app(peer, "late notes");
  std::optional<std::string> outcome;
  // The task holds references to `app` and `outcome`, which works because shut_down() below
  // returns only after the task has ended.
  app.pipeline().spawn([&app, &outcome](meetings::capture::Pipeline&, const platform::CancellationToken& stop) {
    // Blocks until the shut-down cancels the token, so the request below is certain to fall within
    // the shut-down. Closing the handle first would turn its answer into an error.
    stop.wait();
    auto noted = app.notes();
    // Stores the error text if the request fails, so a wrong order shows up as the message instead
    // of "late notes".
    outcome = noted ? noted->choices.at(0).message.content.value_or("") : noted.error().message;
  });
  app.states.shut_down();
  EXPECT_EQ(app.pipeline().running_tasks(), 0u);
  // Can be read without a lock, since the task that wrote it has ended.
  EXPECT_EQ(outcome, "late notes");
  EXPECT_TRUE(app.states.get<MeetingPipelineState>().application()->is_closed());
}

TEST(MeetingCaptureFamily, TwoApplicationsOfOneProcessEachReachTheirOwnState) {
  test_support::HttpPeer first_peer;
  test_support::HttpPeer second_peer;
  EmployeeApplication first(first_peer, "first");
  EmployeeApplication second(second_peer, "second");
  // The application installed last is asked first. With clients shared by the whole process, both
  // calls would reach the same peer, and the contents and request counts below would not match.
  auto from_second = second.notes();
  auto from_first = first.notes();
  ASSERT_TRUE(from_first) << from_first.error().message;
  ASSERT_TRUE(from_second) << from_second.error().message;
  EXPECT_EQ(from_first->choices.at(0).message.content, "first");
  EXPECT_EQ(from_second->choices.at(0).message.content, "second");
  EXPECT_EQ(first_peer.requests().size(), 1u);
  EXPECT_EQ(second_peer.requests().size(), 1u);

  first.states.shut_down();
  EXPECT_FALSE(first.notes());
  // The second peer's count goes from 1 to 2, so this answer comes from a new request.
  auto still = second.notes();
  ASSERT_TRUE(still) << "one application's shut-down leaves the other's road: " << still.error().message;
  EXPECT_EQ(second_peer.requests().size(), 2u);
}

}  // namespace
}  // namespace tarvik::desktop
