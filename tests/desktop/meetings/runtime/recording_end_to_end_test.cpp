// A real two-source recording under a private PipeWire session, through the
// whole local life of a capture: start, pause, resume, end, found again on
// disk by a process that knows nothing of it, deleted.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/eventually.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/runtime/capture_deletion.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "runtime_test_support.h"
#include "support/pipewire_session.h"

namespace tarvik::desktop::meetings::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;

using test_support::eventually;

// Gives a default status both when the query fails and when the meeting has no capture, so the
// polling conditions below can read its fields without checking first.
MeetingCaptureStatus live_status(meetings::capture::Pipeline& pipeline, std::string_view meeting_id) {
  auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id);
  return status && *status ? **status : MeetingCaptureStatus{};
}

using RecordingEndToEnd = testing::RuntimeTest;

// Follows one capture through two pipelines: the first records it, the second starts with an empty
// registry and has to work from the files the first one left.
TEST_F(RecordingEndToEnd, ARealRecordingLivesEndsIsFoundAgainAndIsDeleted) {
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;
  // The capture goes into a directory of its own; the local name workspace hides the fixture's
  // member for the rest of the test.
  const platform::TempDir workspace_dir = platform::TempDir::create("recording-workspace-").value();
  const fs::path& workspace = workspace_dir.path();

  auto started = meetings::capture::start_capture_in_workspace(pipeline, "standup", workspace);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->phase, MeetingCapturePhase::recording);
  EXPECT_FALSE(started->error);
  // The speech feeds the microphone and the tone feeds the computer's audio, so both are needed
  // before the wait below can succeed.
  ASSERT_TRUE((*session)->play_speech("The customer asked for a discount on the contract."));
  ASSERT_TRUE((*session)->play_tone(440, 1500ms));
  ASSERT_TRUE(eventually([&] {
    const MeetingCaptureStatus now = live_status(pipeline, "standup");
    return now.microphone.observed_audio && now.system_audio.observed_audio;
  }));
  const MeetingCaptureStatus recording = live_status(pipeline, "standup");
  EXPECT_TRUE(recording.microphone.active);
  EXPECT_TRUE(recording.system_audio.available);
  EXPECT_EQ(recording.system_audio.sample_rate, 16000u);

  auto paused = meetings::capture::pause_meeting_capture_for_meeting(pipeline, "standup");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->phase, MeetingCapturePhase::paused);
  // The first pause lets frames already under way arrive before the count is taken, and the second
  // gives a recorder that is still running time to raise it. Without the first, the exact
  // comparison could fail on a late frame.
  std::this_thread::sleep_for(300ms);
  const MeetingCaptureStatus held = live_status(pipeline, "standup");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(live_status(pipeline, "standup").microphone.frame_count, held.microphone.frame_count);
  EXPECT_EQ(held.microphone.level, 0.0);

  // The same call that began the recording also resumes it. The unchanged capture id shows that
  // the paused capture went on and no second one was made.
  auto resumed = meetings::capture::start_capture_in_workspace(pipeline, "standup", workspace);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->capture_id, started->capture_id);
  ASSERT_TRUE(eventually(
      [&] { return live_status(pipeline, "standup").microphone.frame_count > held.microphone.frame_count; }));
  // Waits for the playback to finish, for at most 15 seconds, before the capture is ended.
  ASSERT_TRUE((*session)->wait_for_players(15s));

  auto ended = meetings::capture::end_meeting_capture_for_meeting(pipeline, "standup");
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->phase, MeetingCapturePhase::idle);
  EXPECT_FALSE(ended->system_audio.last_error);  // the tone was heard
  const auto snapshot = meetings::capture::capture_manifest_snapshot(*ended->output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->stopped);
  // A recording may have many chunks for each source; the set reduces them to the question of
  // whether both sources reached the manifest.
  std::set<std::string> sources;
  for (const auto& chunk : snapshot->chunks) sources.insert(chunk.source);
  EXPECT_EQ(sources, (std::set<std::string>{"microphone", "system_audio"}));

  // A restarted program knows only the disk.
  meetings::capture::Pipeline restarted;
  // Nothing was ever started through this pipeline, so the answer can only come from the directory
  // under the workspace.
  auto found = capture_status_in_workspace(restarted, "standup", workspace);
  ASSERT_TRUE(found && *found) << (found ? "not found" : found.error().message);
  EXPECT_EQ((*found)->capture_id, started->capture_id);
  EXPECT_EQ((*found)->phase, MeetingCapturePhase::idle);
  EXPECT_TRUE((*found)->stopped_at);
  EXPECT_EQ((*found)->output, ended->output);

  auto deleted = delete_capture_in_workspace(restarted, "standup", workspace);
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(fs::exists(ended->output->directory));
  // The earlier query had found the capture through this same pipeline, and a stored find answers
  // without the disk. An empty result therefore shows that the deletion cleared the registry's
  // entry along with the directory.
  auto gone = capture_status_in_workspace(restarted, "standup", workspace);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Only speech is played, so the microphone hears something while the computer's audio stays silent
// for the whole recording.
TEST_F(RecordingEndToEnd, ASilentSinkIsNamedWhenTheRecordingEnds) {
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;
  const platform::TempDir workspace_dir = platform::TempDir::create("recording-workspace-").value();

  ASSERT_TRUE(meetings::capture::start_capture_in_workspace(pipeline, "standup", workspace_dir.path()));
  ASSERT_TRUE((*session)->play_speech("Friday works for the budget review."));
  ASSERT_TRUE(eventually([&] { return live_status(pipeline, "standup").microphone.observed_audio; }));
  ASSERT_TRUE((*session)->wait_for_players(15s));
  const MeetingCaptureStatus before_end = live_status(pipeline, "standup");
  // Frames arrive even from a silent sink. A count above zero with no observed audio tells a
  // source that ran in silence from one that never delivered.
  EXPECT_GT(before_end.system_audio.frame_count, 0u);
  EXPECT_FALSE(before_end.system_audio.observed_audio);

  auto ended = meetings::capture::end_meeting_capture_for_meeting(pipeline, "standup");
  ASSERT_TRUE(ended);
  // The silence is reported on the one source it concerns; ending the capture still succeeds, and
  // the microphone carries no error.
  EXPECT_EQ(ended->system_audio.last_error, "Computer audio did not produce usable audio during this recording.");
  EXPECT_FALSE(ended->microphone.last_error);
  EXPECT_TRUE(ended->microphone.observed_audio);
}

// Here nobody ends the capture: losing the PipeWire daemon does, and the status has to keep the
// reason.
TEST_F(RecordingEndToEnd, TheMicrophoneGoneWithItsServerEndsTheCaptureWithTheRecordersError) {
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;
  const platform::TempDir workspace_dir = platform::TempDir::create("recording-workspace-").value();

  auto started = meetings::capture::start_capture_in_workspace(pipeline, "standup", workspace_dir.path());
  ASSERT_TRUE(started) << started.error().message;
  // Waits for the first microphone frames, so that the daemon is lost during a running recording
  // and not while it is still starting.
  ASSERT_TRUE(eventually([&] { return live_status(pipeline, "standup").microphone.frame_count > 0; }));
  ASSERT_TRUE((*session)->kill_daemon());
  ASSERT_TRUE(eventually([&] { return live_status(pipeline, "standup").phase == MeetingCapturePhase::idle; }));
  const MeetingCaptureStatus ended = live_status(pipeline, "standup");
  EXPECT_EQ(ended.error, "PipeWire meeting microphone capture exited unexpectedly with status exit status: 1.");
  EXPECT_TRUE(ended.stopped_at);
  const auto snapshot = meetings::capture::capture_manifest_snapshot(*ended.output);
  ASSERT_TRUE(snapshot);
  // The manifest is closed as well, so the capture also counts as finished for a reader that has
  // only the disk.
  EXPECT_TRUE(snapshot->stopped);

  // The set query of a listing shows it as the meeting's ended capture.
  auto listed = capture_statuses_in_workspace(pipeline, {"standup"}, workspace_dir.path());
  ASSERT_TRUE(listed) << listed.error().message;
  // Compares the whole status, so the listing must carry the recorder's error and the stop time
  // too, not just the capture's id.
  EXPECT_EQ(listed->at("standup"), ended);
  // Ending a meeting whose capture is already over is no error: the call succeeds and gives a
  // status without a capture id.
  auto end = meetings::capture::end_meeting_capture_for_meeting(pipeline, "standup");
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->capture_id.empty());
}

}  // namespace
}  // namespace tarvik::desktop::meetings::runtime
