#include "support/eventually.h"
#include "desktop/meetings/capture/capture_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture_test_support.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/recorder.h"
#include "desktop/meetings/capture/registry.h"
#include "standin_recorder.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;
using testing::StandInRecorder;

using test_support::eventually;

class CaptureLifecycle : public ::testing::Test {
 protected:
  void TearDown() override { (void)pipeline.recorder.stop(); }

  MeetingCaptureStatus start(std::string_view meeting_id) {
    auto status = start_capture_in_workspace(pipeline, meeting_id, workspace.path());
    EXPECT_TRUE(status) << status.error().message;
    return status ? *status : MeetingCaptureStatus{};
  }
  MeetingCaptureStatus status_of(std::string_view meeting_id) {
    auto status = meeting_capture_status_for_meeting(pipeline, meeting_id);
    EXPECT_TRUE(status && status->has_value());
    return status && *status ? **status : MeetingCaptureStatus{};
  }
  std::size_t capture_directories() const {
    const fs::path root = workspace.path() / "meetings" / "captures";
    if (!fs::exists(root)) return 0;
    // The root's recording lock is a file beside them.
    return static_cast<std::size_t>(std::count_if(fs::directory_iterator(root), fs::directory_iterator(),
                                                  [](const fs::directory_entry& entry) { return entry.is_directory(); }));
  }

  // Declared before the pipeline, so that its directory goes only once the
  // pipeline has stopped every recorder it started (a stand-in of the test
  // body's own would go before TearDown, a recorder perhaps still starting).
  StandInRecorder recorder;
  platform::TempDir workspace = platform::TempDir::create("capture-workspace-").value();
  std::shared_ptr<Pipeline> owner = std::make_shared<Pipeline>();
  Pipeline& pipeline = *owner;
};

TEST_F(CaptureLifecycle, StartRecordsAndAStartOfTheSameMeetingKeepsItsCapture) {
  recorder.install(testing::streams, testing::streams);
  const MeetingCaptureStatus first = start("A");
  EXPECT_EQ(first.phase, MeetingCapturePhase::recording);
  EXPECT_TRUE(first.capture_id.starts_with("meeting-capture-")) << first.capture_id;
  EXPECT_EQ(first.capture_id.size(), std::string("meeting-capture-").size() + 36);
  EXPECT_EQ(first.provider, "pipewire_meeting_capture");
  ASSERT_TRUE(first.output);
  EXPECT_EQ(fs::path(first.output->directory).parent_path(), workspace.path() / "meetings" / "captures");
  ASSERT_TRUE(first.started_at);
  EXPECT_LE(*first.started_at, first.updated_at);
  EXPECT_FALSE(first.stopped_at);
  EXPECT_FALSE(first.error);

  ASSERT_TRUE(eventually([&] {
    const MeetingCaptureStatus now = status_of("A");
    return now.microphone.observed_audio && now.system_audio.observed_audio;
  }));
  const MeetingCaptureStatus live = status_of("A");
  EXPECT_TRUE(live.microphone.active);
  EXPECT_TRUE(live.system_audio.active);
  EXPECT_EQ(live.microphone.sample_rate, 16000u);
  EXPECT_EQ(live.microphone.channel_count, 1u);

  const MeetingCaptureStatus again = start("A");
  EXPECT_EQ(again.capture_id, first.capture_id);
  EXPECT_EQ(again.phase, MeetingCapturePhase::recording);
  EXPECT_GE(again.updated_at, first.updated_at);
  EXPECT_EQ(capture_directories(), 1u);
}

TEST_F(CaptureLifecycle, PauseHoldsTheCaptureAndStartResumesIt) {
  recorder.install(testing::streams, testing::streams_silence);
  const MeetingCaptureStatus started = start("A");
  ASSERT_TRUE(eventually([&] { return status_of("A").microphone.frame_count > 0; }));

  auto paused = pause_meeting_capture_for_meeting(pipeline, "A");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->phase, MeetingCapturePhase::paused);
  EXPECT_EQ(paused->microphone.level, 0.0);
  EXPECT_FALSE(paused->microphone.active);
  auto paused_again = pause_meeting_capture_for_meeting(pipeline, "A");
  ASSERT_TRUE(paused_again);
  EXPECT_EQ(*paused_again, *paused);

  auto other = pause_meeting_capture_for_meeting(pipeline, "B");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->phase, MeetingCapturePhase::idle);
  EXPECT_TRUE(other->capture_id.empty());
  EXPECT_EQ(status_of("A").phase, MeetingCapturePhase::paused);

  const MeetingCaptureStatus resumed = start("A");
  EXPECT_EQ(resumed.phase, MeetingCapturePhase::recording);
  EXPECT_EQ(resumed.capture_id, started.capture_id);
  EXPECT_EQ(capture_directories(), 1u);
}

TEST_F(CaptureLifecycle, AnotherMeetingIsRefusedWhileOneIsActive) {
  recorder.install(testing::streams, testing::streams);
  const MeetingCaptureStatus a = start("A");
  for (const bool paused : {false, true}) {
    if (paused) {
      ASSERT_TRUE(pause_meeting_capture_for_meeting(pipeline, "A"));
    }
    auto refused = start_capture_in_workspace(pipeline, "B", workspace.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Another meeting capture is already active for A. End that recording before starting a new one.");
    EXPECT_EQ(status_of("A").capture_id, a.capture_id);
  }
  auto b_status = meeting_capture_status_for_meeting(pipeline, "B");
  ASSERT_TRUE(b_status);
  EXPECT_FALSE(*b_status);
  EXPECT_EQ(capture_directories(), 1u);

  auto end_b = end_meeting_capture_for_meeting(pipeline, "B");
  ASSERT_TRUE(end_b);
  EXPECT_EQ(end_b->phase, MeetingCapturePhase::idle);
  EXPECT_TRUE(end_b->capture_id.empty());
  EXPECT_EQ(status_of("A").phase, MeetingCapturePhase::paused);
}

TEST_F(CaptureLifecycle, EndKeepsTheCaptureAsTheMeetingsCompletedOne) {
  recorder.install(testing::streams, testing::streams_silence);
  const MeetingCaptureStatus started = start("A");
  ASSERT_TRUE(eventually([&] { return status_of("A").microphone.observed_audio; }));

  test_support::LogCapture log("info");
  auto ended = end_meeting_capture_for_meeting(pipeline, "A");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->phase, MeetingCapturePhase::idle);
  EXPECT_EQ(ended->capture_id, started.capture_id);
  EXPECT_EQ(ended->stopped_at, ended->updated_at);
  EXPECT_FALSE(ended->microphone.active);
  EXPECT_FALSE(ended->system_audio.active);
  EXPECT_EQ(ended->system_audio.last_error, "Computer audio did not produce usable audio during this recording.");
  EXPECT_FALSE(ended->microphone.last_error);
  EXPECT_EQ(log.with("meeting capture ended").size(), 1u);

  EXPECT_EQ(status_of("A"), *ended);
  auto second_end = end_meeting_capture_for_meeting(pipeline, "A");
  ASSERT_TRUE(second_end);
  EXPECT_TRUE(second_end->capture_id.empty());
  EXPECT_EQ(status_of("A"), *ended);

  const MeetingCaptureStatus next = start("A");
  EXPECT_NE(next.capture_id, started.capture_id);
  EXPECT_EQ(capture_directories(), 2u);
  EXPECT_EQ(status_of("A").capture_id, next.capture_id);
  auto registry = pipeline.registry.lock();
  ASSERT_TRUE(registry);
  EXPECT_FALSE((*registry)->completed.contains("A"));
}

TEST_F(CaptureLifecycle, ARecorderThatCannotStartLeavesAFailedCaptureUntilItEnds) {
  recorder.install(testing::streams, testing::streams);
  start("A");
  ASSERT_TRUE(end_meeting_capture_for_meeting(pipeline, "A"));

  const test_support::ScopedEnv no_recorder("PATH", "/nonexistent");
  auto failed = start_capture_in_workspace(pipeline, "A", workspace.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Required meeting capture binary `setsid` was not found in PATH.");
  const MeetingCaptureStatus read = status_of("A");
  EXPECT_EQ(read.phase, MeetingCapturePhase::failed);
  EXPECT_EQ(read.error, failed.error().message);
  {
    auto registry = pipeline.registry.lock();
    ASSERT_TRUE(registry);
    EXPECT_TRUE((*registry)->completed.contains("A"));
  }

  auto ended = end_meeting_capture_for_meeting(pipeline, "A");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->phase, MeetingCapturePhase::idle);
  EXPECT_EQ(ended->capture_id, read.capture_id);
  EXPECT_EQ(ended->error, failed.error().message);
  EXPECT_EQ(status_of("A").capture_id, read.capture_id);
}

TEST_F(CaptureLifecycle, AFailedCaptureIsReplacedByTheNextStart) {
  {
    const test_support::ScopedEnv no_recorder("PATH", "/nonexistent");
    ASSERT_FALSE(start_capture_in_workspace(pipeline, "A", workspace.path()));
  }
  recorder.install(testing::streams, testing::streams);
  const MeetingCaptureStatus b = start("B");
  EXPECT_EQ(b.phase, MeetingCapturePhase::recording);
  auto a = meeting_capture_status_for_meeting(pipeline, "A");
  ASSERT_TRUE(a);
  EXPECT_FALSE(*a);
}

TEST_F(CaptureLifecycle, WithoutSystemAudioTheCaptureRecordsTheMicrophoneAlone) {
  recorder.install(testing::streams, testing::fails_at_once);
  const MeetingCaptureStatus started = start("A");
  // The stand-in fails after it started, so the notice comes with the first
  // refresh that sees it exited.
  ASSERT_TRUE(eventually([&] { return status_of("A").system_audio.last_error.has_value(); }));
  const MeetingCaptureStatus read = status_of("A");
  EXPECT_EQ(read.phase, MeetingCapturePhase::recording);
  EXPECT_EQ(*read.system_audio.last_error,
            "PipeWire meeting system audio capture exited unexpectedly with status exit status: 1.");
  EXPECT_FALSE(read.system_audio.available);
  EXPECT_FALSE(read.system_audio.sample_rate);
  EXPECT_FALSE(read.system_audio.channel_count);
  EXPECT_EQ(started.capture_id, read.capture_id);
}

TEST_F(CaptureLifecycle, AMicrophoneRecorderThatDiesEndsTheCaptureWithItsError) {
  // Ends on its own half a second in, well after the start has looked.
  recorder.install("for i in 1 2 3 4 5; do cat \"$data\"; sleep 0.1; done; exit 0", testing::streams);
  const MeetingCaptureStatus started = start("A");
  ASSERT_TRUE(eventually([&] { return status_of("A").phase == MeetingCapturePhase::idle; }));
  const MeetingCaptureStatus ended = status_of("A");
  EXPECT_EQ(ended.error, "PipeWire meeting microphone capture exited unexpectedly.");
  EXPECT_EQ(ended.capture_id, started.capture_id);
  ASSERT_TRUE(ended.output);
  ASSERT_TRUE(ended.stopped_at);
  EXPECT_EQ(ended.stopped_at, ended.updated_at);
  EXPECT_FALSE(ended.microphone.active);
  EXPECT_EQ(ended.microphone.last_error, ended.error);
  {
    auto registry = pipeline.registry.lock();
    ASSERT_TRUE(registry);
    EXPECT_FALSE((*registry)->active);
    EXPECT_EQ((*registry)->completed.at("A"), ended);
  }
  const auto snapshot = capture_manifest_snapshot(*ended.output);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->stopped);
  EXPECT_FALSE(snapshot->chunks.empty());

  // Nothing is left to end, and the root is free for the next recording.
  auto end = end_meeting_capture_for_meeting(pipeline, "A");
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->capture_id.empty());
  EXPECT_EQ(status_of("A"), ended);
  EXPECT_EQ(start("B").phase, MeetingCapturePhase::recording);
}

TEST_F(CaptureLifecycle, LiveTranscriptionStartsOutsideTheRegistryLockAndCannotStopTheCapture) {
  recorder.install(testing::streams, testing::streams);
  std::vector<std::string> seen;
  pipeline.change_seams([&](Seams& seams) {
    seams.live_transcription = [&](std::string_view meeting_id) -> Status {
      auto status = meeting_capture_status_for_meeting(pipeline, meeting_id);  // would deadlock under the lock
      if (!status || !*status) return make_error("no status");
      seen.push_back((*status)->capture_id);
      return make_error("no transcription here");
    };
  });
  test_support::LogCapture log("warn");
  const MeetingCaptureStatus started = start("A");
  EXPECT_EQ(started.phase, MeetingCapturePhase::recording);
  EXPECT_EQ(seen, std::vector<std::string>{started.capture_id});
  const auto warnings = log.with("meeting capture live transcription could not start");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("no transcription here"), std::string::npos);

  start("A");  // a resume starts nothing
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
