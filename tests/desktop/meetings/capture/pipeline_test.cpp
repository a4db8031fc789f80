#include "desktop/meetings/capture/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/manifest.h"
#include "platform/files.h"
#include "standin_recorder.h"
#include "support/eventually.h"

namespace tarvik::desktop::meetings::capture {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;
using test_support::eventually;

// Members are destroyed in reverse order, so the fixture's share of the pipeline goes before the
// workspace and the recorder.
class PipelineShutDown : public ::testing::Test {
 protected:
  // The status is an optional inside a result, hence the double dereference. On failure it records
  // a test failure and returns a default status, so a polling caller carries on, but the test has
  // failed even if a later poll succeeds.
  MeetingCaptureStatus status_of(Pipeline& of, std::string_view meeting_id) {
    auto status = meeting_capture_status_for_meeting(of, meeting_id);
    EXPECT_TRUE(status && status->has_value());
    return status && *status ? **status : MeetingCaptureStatus{};
  }

  testing::StandInRecorder recorder_{testing::streams, testing::streams};
  platform::TempDir workspace_ = platform::TempDir::create("pipeline-workspace-").value();
  std::shared_ptr<Pipeline> owner_ = std::make_shared<Pipeline>();
  // Refers into owner_ and so has to be declared after it. It must not be used once the last share
  // is gone.
  Pipeline& pipeline_ = *owner_;
};

TEST_F(PipelineShutDown, EndsTheRecordingAsTheEndDoesStopsTheRoadAndWaitsForItsTasks) {
  bool live_started = false;
  pipeline_.change_seams([&](Seams& seams) {
    seams.live_transcription = [&](std::string_view) {
      live_started = true;
      return ok();
    };
  });
  ASSERT_TRUE(start_capture_in_workspace(pipeline_, "A", workspace_.path()));
  // Nothing waits here, so the start must have called the seam before it returned.
  ASSERT_TRUE(live_started);
  // Lets audio arrive first, so that the manifest has chunks to check after the end.
  ASSERT_TRUE(eventually([&] { return status_of(pipeline_, "A").microphone.frame_count > 200000; }));

  std::atomic<bool> task_saw_stop = false;
  // This task ends when the stop token fires. If shut_down waited without firing it, the five
  // seconds would run out and the result would be false.
  pipeline_.spawn([&](Pipeline&, const platform::CancellationToken& stop) {
    stop.wait();
    task_saw_stop = true;
  });

  EXPECT_TRUE(pipeline_.shut_down(std::chrono::seconds(5)));
  EXPECT_TRUE(task_saw_stop);
  EXPECT_TRUE(pipeline_.stop_token().is_cancelled());
  EXPECT_EQ(pipeline_.running_tasks(), 0u);
  EXPECT_FALSE(pipeline_.seams().live_transcription);

  // The meeting's status can still be read after the shutdown, with its stop time and output paths
  // kept.
  const MeetingCaptureStatus ended = status_of(pipeline_, "A");
  EXPECT_EQ(ended.phase, MeetingCapturePhase::idle);
  ASSERT_TRUE(ended.stopped_at);
  ASSERT_TRUE(ended.output);
  EXPECT_FALSE(pipeline_.registry.lock().value()->active);
  const auto manifest = capture_manifest_snapshot(*ended.output);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_TRUE(manifest->stopped);
  EXPECT_FALSE(manifest->chunks.empty());
  for (const auto& chunk : manifest->chunks) EXPECT_GT(fs::file_size(chunk.chunk_path), 44u) << chunk.relative_path;

  // The capture root's claim went with the end: another pipeline records there.
  Pipeline next;
  auto started = start_capture_in_workspace(next, "B", workspace_.path());
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->phase, MeetingCapturePhase::recording);
  EXPECT_TRUE(end_meeting_capture_for_meeting(next, "B"));
}

TEST_F(PipelineShutDown, AnExitTokenFiresTheStopTokenOfItsPipeline) {
  const platform::CancellationToken exit;
  Pipeline of_exit(exit);
  EXPECT_FALSE(of_exit.stop_token().is_cancelled());
  // Cancelling the outer token is enough; shut_down is not called.
  exit.cancel();
  EXPECT_TRUE(of_exit.stop_token().is_cancelled());
}

TEST_F(PipelineShutDown, WaitsOnlyTheGraceAndATaskKeepsThePipelineAliveUntilItEnds) {
  const platform::CancellationToken release;
  std::atomic<bool> finished = false;
  owner_->spawn([&](Pipeline& pipeline, const platform::CancellationToken&) {
    release.wait();  // ignores the stop token
    // Locking the registry after the owner has let go shows that the pipeline is still usable. The
    // flag is set before the task gives up its share, so it can be read once the weak pointer has
    // expired.
    finished = pipeline.registry.lock().has_value();
  });
  // False means that the grace ran out with a task still running; the task is neither killed nor
  // forgotten.
  EXPECT_FALSE(owner_->shut_down(std::chrono::milliseconds(50)));
  EXPECT_EQ(owner_->running_tasks(), 1u);

  std::weak_ptr<Pipeline> watched = owner_;
  owner_.reset();
  EXPECT_FALSE(watched.expired()) << "the running task holds a share";
  release.cancel();
  ASSERT_TRUE(eventually([&] { return watched.expired(); }));
  EXPECT_TRUE(finished);
}

TEST_F(PipelineShutDown, ALaterShutDownWaitsForTheTasksStillRunning) {
  const platform::CancellationToken release;
  owner_->spawn([&](Pipeline&, const platform::CancellationToken&) { release.wait(); });
  EXPECT_FALSE(owner_->shut_down(std::chrono::milliseconds(10)));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.cancel();
  });
  // Thirty seconds is an upper limit: the wait ends when the task does, after about 50 ms. A
  // failed ASSERT would return before the join, and destroying a joinable thread terminates the
  // program, so the checks here are EXPECTs.
  EXPECT_TRUE(owner_->shut_down(std::chrono::seconds(30)));
  EXPECT_EQ(owner_->running_tasks(), 0u);
  releaser.join();
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
