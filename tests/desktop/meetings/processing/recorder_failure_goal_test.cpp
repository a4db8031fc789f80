// The microphone's server dies in the middle of a meeting recorded in a
// private PipeWire session: the capture ends there with the recorder's error,
// stays listed as an ended recording, answers a pause with that error, and
// what it recorded goes on to the transcript (the local speech-to-text
// program) and the notes (the control plane, played by the local test peer)
// like any ended capture.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/core/app/app_state.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/completion/app_handle.h"
#include "desktop/meetings/workers/workers.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "desktop/meetings/screen/local_rows.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/http_peer.h"
#include "support/pipewire_session.h"
#include "support/scoped_env.h"
#include "road_setup.h"

namespace tarvik::desktop {
namespace {

using namespace std::chrono_literals;
using meetings::MeetingCaptureNotesPhase;
using test_support::eventually;

constexpr std::string_view meeting_id = "local-meeting-20261227080000-0f9e3d4c-1b2a-4c5d-8e7f-001122334455";
constexpr std::string_view microphone_exit =
    "PipeWire meeting microphone capture exited unexpectedly with status exit status: 1.";

// The peer gives this reply whatever it is sent, so the notes' text says nothing about the
// recording. That the speech came through is judged by the request's context at the end.
std::string scripted_notes_reply() {
  return road_setup::notes_reply(R"({"summary":"The customer asked for a discount on the annual contract.",)"
                                 R"("sections":[{"title":"Key Operational Points","items":[)"
                                 R"({"text":"A discount on the annual contract is requested.","children":[]}]}],)"
                                 R"("follow_ups":[]})");
}

// A failed lookup and an unknown meeting both give a default status, so the waits below can simply
// poll again. The checks of error and stopped_at tell a capture that really ended from such a
// default.
meetings::MeetingCaptureStatus status_now(meetings::capture::Pipeline& pipeline) {
  auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id);
  return status && *status ? **status : meetings::MeetingCaptureStatus{};
}

TEST(RecorderFailureGoal, ARecordingItsServerEndsIsListedTranscribedAndMadeIntoNotes) {
  const platform::TempDir root = platform::TempDir::create("recorder-failure-").value();
  const std::filesystem::path workspace = root.path() / "output";
  // The model file is empty; what matters to the setup is that the path handed to the speech
  // program exists.
  ASSERT_TRUE(platform::write_file(root.path() / "model.bin", "", 0600));
  test_support::ScopedEnv env;
  road_setup::use_local_speech_program(env, TARVIK_STT_PATH, root.path() / "model.bin");
  // Locals are destroyed in reverse order: the peer outlives the state that points at it, the
  // environment outlives both, and the directory goes last.
  test_support::HttpPeer peer;
  AppState state(workspace, DesktopDistribution::employee);
  const auto owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  const auto handle = road_setup::control_plane_for_notes(peer, state, pipeline, scripted_notes_reply());
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;
  // Both are installed before the capture starts, so that the transcription and the notes are in
  // place when the server dies and no one calls a stop.
  meetings::transcription::install_live_transcription(pipeline);
  meetings::workers::install_meeting_notes_workers(pipeline);

  auto started = meetings::capture::start_capture_in_workspace(pipeline, meeting_id, workspace);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE((*session)->play_speech("The customer asked for a discount on the annual contract."));
  ASSERT_TRUE((*session)->wait_for_players(15s));
  // Counted once the player is done. The wait for more than 8000 further frames, for example from
  // 48000 to at least 56001, shows that the recording has gone on past the last words before the
  // server is killed.
  const std::uint64_t spoken = status_now(pipeline).microphone.frame_count;
  ASSERT_TRUE(eventually([&] { return status_now(pipeline).microphone.frame_count > spoken + 8000; }, 10s));
  ASSERT_TRUE((*session)->kill_daemon());

  // The status reads of a front end that polls.
  ASSERT_TRUE(eventually([&] { return status_now(pipeline).phase == meetings::MeetingCapturePhase::idle; }, 10s));
  // A copy taken at the end of the capture, so the transcription and notes that go on in the
  // background cannot change what is checked here.
  const meetings::MeetingCaptureStatus ended = status_now(pipeline);
  EXPECT_EQ(ended.error, microphone_exit);
  EXPECT_TRUE(ended.stopped_at);
  // No other meetings are passed in, so the capture comes back as an ad hoc one and makes the
  // single row.
  const auto local = meetings::screen::load_local_capture_statuses(pipeline, workspace, {}).value();
  std::vector<meetings::Meeting> rows;
  meetings::screen::append_ad_hoc_capture_meetings(pipeline, rows, local.ad_hoc, meetings::LocalNow::current());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, meeting_id);
  EXPECT_EQ(rows[0].recording_state, meetings::MeetingRecordingState::ended);
  ASSERT_TRUE(rows[0].capture);
  EXPECT_EQ(rows[0].capture->error, microphone_exit);
  // The pause fails with what ended the recording, so the user learns the cause and not merely
  // that there is nothing to pause.
  const auto paused = meetings::screen::meeting_for_local_recording_action(
      pipeline, workspace, meeting_id, meetings::MeetingRecordingAction::pause, meetings::LocalNow::current());
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message, microphone_exit);

  ASSERT_TRUE(eventually(
      [&] {
        // One read serves both checks; two reads could see different states. The notes are absent
        // until they are queued, hence the test before the phase.
        const auto status = status_now(pipeline);
        return status.notes && status.notes->phase == MeetingCaptureNotesPhase::completed;
      },
      120s, 100ms))
      << json::to_string(status_now(pipeline));
  // The pipeline stops before the handle closes, because its workers reach the control plane
  // through that handle. After that the peer's list of requests no longer grows.
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
  handle->close();
  const auto requests = peer.requests();
  // One request means that the notes were asked for once, without a second run or a retry.
  ASSERT_EQ(requests.size(), 1u);
  const std::string context = json::parse(requests[0].body).value().find("context")->as_string();
  // Single words are looked for, so the recogniser's punctuation and sentence breaks do not
  // matter.
  for (const std::string_view word : {"customer", "discount", "contract"})
    EXPECT_NE(context.find(word), std::string::npos) << word << " in: " << context;
}

}  // namespace
}  // namespace tarvik::desktop
