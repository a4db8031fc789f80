/*
 * Checks how stage results reach the capture registry and how work on a capture is limited. The
 * status tests seed a pipeline's registry, call a setter and inspect a copy, showing that an
 * update lands only where both meeting and capture id match. The guard tests claim capture ids in
 * per-stage sets, and the last test blocks a thread on the final transcription permits until one
 * is returned.
 */
#include "desktop/meetings/capture/stages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "capture_test_support.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"

namespace tarvik::desktop::meetings::capture {
namespace {

using meetings::MeetingCaptureStatus;

// The fixed 2020 timestamp lets a test tell whether an update touched the status, without needing
// a clock.
MeetingCaptureStatus capture(std::string capture_id, std::string meeting_id) {
  MeetingCaptureStatus status = MeetingCaptureStatus::idle_for(std::move(meeting_id), "p", "2020-01-01T00:00:00+00:00");
  status.capture_id = std::move(capture_id);
  return status;
}

meetings::MeetingCaptureTranscriptionStatus transcription(std::string capture_id) {
  meetings::MeetingCaptureTranscriptionStatus status;
  status.capture_id = std::move(capture_id);
  status.meeting_id = "ignored";  // the meeting id argument decides
  status.model = "m";
  return status;
}

// Returns void because ASSERT_TRUE needs that in a helper. The registry lock is held until return,
// so the setters called afterwards can take it. Completed entries are keyed by meeting id, and a
// second status for the same meeting would be dropped by emplace.
void reset_registry(Pipeline& pipeline, std::optional<MeetingCaptureStatus> active,
                    std::vector<MeetingCaptureStatus> completed) {
  auto registry = pipeline.registry.lock();
  ASSERT_TRUE(registry);
  (*registry)->active = std::move(active);
  (*registry)->completed.clear();
  for (auto& status : completed) (*registry)->completed.emplace(status.meeting_id, std::move(status));
}

// Copies under the lock and releases it on return, so that checks run on a stable snapshot and
// later setter calls are not blocked.
CaptureRegistry registry_copy(Pipeline& pipeline) {
  auto registry = pipeline.registry.lock();
  CaptureRegistry copy;
  copy.active = (*registry)->active;
  copy.completed = (*registry)->completed;
  return copy;
}

class StageStatuses : public ::testing::Test {
 protected:
  void SetUp() override { platform::log::set_filter(platform::log::Filter::parse("debug")); }

  std::shared_ptr<Pipeline> owner = std::make_shared<Pipeline>();
  // Must stay declared after `owner`, because members are initialized in declaration order and
  // this reference is taken from it.
  Pipeline& pipeline = *owner;
};

// The meeting matches but capture A is not the active B. The setter still reports success, leaves
// the status and its timestamp alone, and logs one line naming the late capture.
TEST_F(StageStatuses, AStatusOfAnEndedCaptureDoesNotReachTheNextOne) {
  reset_registry(pipeline, capture("B", "meeting"), {});
  testing::CapturedWarnings log;
  platform::log::set_filter(platform::log::Filter::parse("debug"));
  ASSERT_TRUE(set_transcription_status(pipeline, "meeting", transcription("A")));
  const CaptureRegistry after = registry_copy(pipeline);
  EXPECT_FALSE(after.active->transcription);
  EXPECT_EQ(after.active->updated_at, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(log.log().count_of("skipped stale meeting capture transcription status update"), 1u);
  const auto lines = log.log().lines();
  // Stops the test here if no line was logged, since the next check indexes the first one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("meeting_id=meeting capture_id=A"), std::string::npos) << lines[0];
}

TEST_F(StageStatuses, AStatusAfterTheEndUpdatesTheCompletedEntry) {
  reset_registry(pipeline, std::nullopt, {capture("A", "meeting")});
  ASSERT_TRUE(set_transcription_status(pipeline, "meeting", transcription("A")));
  const CaptureRegistry after = registry_copy(pipeline);
  const auto& entry = after.completed.at("meeting");
  ASSERT_TRUE(entry.transcription);
  EXPECT_EQ(entry.transcription->model, "m");
  EXPECT_NE(entry.updated_at, "2020-01-01T00:00:00+00:00");
  EXPECT_TRUE(entry.updated_at.ends_with("+00:00"));
}

TEST_F(StageStatuses, BothTheActiveAndTheCompletedCaptureOfOneIdTakeIt) {
  // The "other" entry shares capture id A under a different meeting, so it shows that a matching
  // capture id alone is not enough for an update.
  reset_registry(pipeline, capture("A", "meeting"), {capture("A", "meeting"), capture("A", "other")});
  meetings::MeetingCaptureNotesStatus notes;
  notes.capture_id = "A";
  ASSERT_TRUE(set_notes_status(pipeline, "meeting", notes));
  meetings::MeetingCaptureDiarizationStatus diarization;
  diarization.capture_id = "A";
  ASSERT_TRUE(set_diarization_status(pipeline, "meeting", diarization));
  meetings::MeetingCaptureRollingSummaryStatus summary;
  summary.capture_id = "A";
  ASSERT_TRUE(set_rolling_summary_status(pipeline, "meeting", summary));
  const CaptureRegistry after = registry_copy(pipeline);
  // All three being present also shows that a later stage's setter keeps what the earlier ones
  // stored.
  EXPECT_TRUE(after.active->notes && after.active->diarization && after.active->rolling_summary);
  EXPECT_TRUE(after.completed.at("meeting").notes);
  EXPECT_FALSE(after.completed.at("other").notes);
}

TEST_F(StageStatuses, AMeetingUnknownToTheRegistryIsStaleButSucceeds) {
  reset_registry(pipeline, std::nullopt, {});
  EXPECT_TRUE(set_transcription_status(pipeline, "after-restart", transcription("A")));
  // The update is dropped without creating an entry for the unknown meeting.
  EXPECT_TRUE(registry_copy(pipeline).completed.empty());
}

TEST(WorkerGuards, OneClaimPerCaptureAndSet) {
  Pipeline pipeline;
  auto first = MeetingCaptureWorkerInProgressGuard::try_acquire(pipeline.transcriptions, "cap-1",
                                                                transcription_lock_failure);
  // The result has two layers: the outer one says whether the set could be used, the inner one
  // whether the id was free.
  ASSERT_TRUE(first && *first);
  auto second = MeetingCaptureWorkerInProgressGuard::try_acquire(pipeline.transcriptions, "cap-1",
                                                                 transcription_lock_failure);
  // An id that is already claimed is not an error: the call succeeds but holds no guard.
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto other_set = MeetingCaptureWorkerInProgressGuard::try_acquire(pipeline.rolling_summaries, "cap-1",
                                                                    rolling_summary_lock_failure);
  ASSERT_TRUE(other_set && *other_set);
  // Destroying the guard gives the id back, which lets the next claim succeed.
  first->reset();
  auto again = MeetingCaptureWorkerInProgressGuard::try_acquire(pipeline.transcriptions, "cap-1",
                                                                transcription_lock_failure);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->capture_id(), "cap-1");

  // Another pipeline's sets are its own.
  Pipeline other;
  auto elsewhere =
      MeetingCaptureWorkerInProgressGuard::try_acquire(other.transcriptions, "cap-1", transcription_lock_failure);
  ASSERT_TRUE(elsewhere && *elsewhere);
}

TEST(WorkerGuards, AnUnusableSetGivesTheCallersTextAndKeepsItsClaims) {
  InProgressSet set("set broke");
  auto held = MeetingCaptureWorkerInProgressGuard::try_acquire(set, "cap", "failed to lock x");
  ASSERT_TRUE(held && *held);
  // The exception does not escape with_lock; it comes back as a failure, and the set refuses
  // claims from then on.
  EXPECT_FALSE(set.with_lock([](std::set<std::string>&) { throw std::runtime_error("crash"); }));
  held->reset();  // releasing cannot reach the set
  const auto refused = MeetingCaptureWorkerInProgressGuard::try_acquire(set, "cap", "failed to lock x");
  ASSERT_FALSE(refused);
  // The message is the text passed to try_acquire, not the "set broke" given to the set itself.
  EXPECT_EQ(refused.error().message, "failed to lock x");
}

TEST(StageSemaphores, AThirdFinalTranscriptionWaitsForAPermit) {
  Pipeline pipeline;
  platform::Semaphore& permits = pipeline.final_transcription_permits;
  auto first = permits.acquire_for(std::chrono::seconds(1));
  auto second = permits.acquire_for(std::chrono::seconds(1));
  ASSERT_TRUE(first && second);
  // Runs on its own thread, as the call blocks. The future is declared after the pipeline and so
  // is destroyed first, waiting for the thread while the semaphore still exists; the ten-second
  // limit bounds that wait if an assertion ends the test early.
  auto third = std::async(std::launch::async, [&] { return permits.acquire_for(std::chrono::seconds(10)); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(permits.waiting(), 1u);
  { auto released = std::move(first).value(); }
  ASSERT_EQ(third.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(third.get());
  // The other stages have their own permits, one for diarization and two for notes, untouched by
  // the waiting above.
  EXPECT_EQ(pipeline.diarization_permits.available(), 1u);
  EXPECT_EQ(pipeline.notes_permits.available(), 2u);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::capture
