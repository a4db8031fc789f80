// The reconcile of one meeting over the capture registry and the capture's
// files: what it starts, what it leaves, what it refuses, and the status it
// answers with.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/time.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/processing/processing_scheduler.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace tarvik::desktop::meetings::processing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCapturePhase;
using meetings::MeetingCaptureStatus;
using meetings::MeetingCaptureTranscriptionPhase;
using Step = MeetingCaptureProcessingStep;

constexpr std::string_view capture_id = "meeting-capture-r";
constexpr std::string_view meeting_id = "m-r";

// The age is taken from now at the call, so a negative age gives a time ahead: ago(-60s) is one
// minute in the future.
std::string ago(std::chrono::seconds age) { return format_rfc3339_utc(now_utc() - age, UtcSuffix::zero_offset); }

class Reconcile : public ::testing::Test {
 protected:
  // No task of the test outlives it.
  void TearDown() override { EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(30))); }

  // Replaces the whole registry under one lock, so nothing of the case before is left. The status
  // is filed under completed by its own meeting id whatever its phase, and the parameter is a
  // copy, so a test can change its own status and set it again. With nullopt the registry stays
  // empty.
  void set_registry(std::optional<MeetingCaptureStatus> status) {
    auto registry = pipeline.registry.lock().value();
    registry->active.reset();
    registry->completed.clear();
    if (status) registry->completed.emplace(status->meeting_id, std::move(*status));
  }

  // Builds an idle status of the fixture's capture, pointing at its real directory. A phase given
  // as nullopt leaves that part out altogether, which differs from a part that is pending. The
  // times count back from the call, and the transcription's is one second old: a test that needs
  // an older one, or chunk counts, sets them on the returned value.
  MeetingCaptureStatus ended_capture(std::optional<MeetingCaptureTranscriptionPhase> transcription,
                                     std::optional<MeetingCaptureNotesPhase> notes,
                                     std::string notes_updated_at = ago(1s),
                                     std::optional<std::string> notes_error = std::nullopt) const {
    MeetingCaptureStatus status =
        MeetingCaptureStatus::idle_for(std::string(meeting_id), "pipewire_meeting_capture", ago(1s));
    status.capture_id = capture_id;
    status.output = output_;
    if (transcription) {
      status.transcription.emplace();
      status.transcription->capture_id = capture_id;
      status.transcription->meeting_id = meeting_id;
      status.transcription->phase = *transcription;
      status.transcription->updated_at = ago(1s);
    }
    if (notes) {
      status.notes.emplace();
      status.notes->capture_id = capture_id;
      status.notes->meeting_id = meeting_id;
      status.notes->phase = *notes;
      status.notes->updated_at = std::move(notes_updated_at);
      status.notes->error = std::move(notes_error);
    }
    return status;
  }

  // The order of these members matters: pipeline binds to what owner holds, and workspace_ and
  // output_ are built from the directory before them. Destruction runs backwards, so the directory
  // goes before the pipeline, and background tasks must have ended by then.
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  platform::TempDir root_ = platform::TempDir::create("reconcile-").value();
  fs::path workspace_ = root_.path() / "output";
  meetings::MeetingCaptureOutput output_ =
      meetings::capture::prepare_capture_output(workspace_ / "meetings" / "captures", capture_id).value();
};

TEST_F(Reconcile, AMeetingWithoutACaptureStartsNothingAndHasNoStatus) {
  // The registry is empty and the workspace holds a directory of another capture with no manifest
  // records. The answer is still a success with a null status, not an error.
  const auto result = reconcile_processing_in_workspace(pipeline, "other", workspace_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(json::to_string(*result), R"({"meeting_id":"other","started_steps":[],"status":null})");
}

TEST_F(Reconcile, NothingIsDueWhileWorkIsDoneFailedForGoodOrFreshlyRunning) {
  using T = MeetingCaptureTranscriptionPhase;
  using N = MeetingCaptureNotesPhase;
  // The ages sit around the limits: pending notes of 599 s are left alone here, while those of 600
  // s are queued again in the notes tests. The ages are fixed when the table is built, so the loop
  // has about one second before the first passes the limit. The "no content" error would be
  // retried after a completed transcription, but here the transcription failed.
  const struct {
    std::string_view name;
    MeetingCaptureStatus status;
  } cases[] = {
      {"notes completed", ended_capture(T::completed, N::completed)},
      {"transcription failed", ended_capture(T::failed, N::failed, ago(1s), "Meeting notes generation returned no content.")},
      {"notes pending 599 s", ended_capture(T::completed, N::pending, ago(599s))},
      {"notes generating, future update", ended_capture(T::completed, N::generating, ago(-60s))},
      {"notes failed for good",
       ended_capture(T::completed, N::failed, ago(1h), "Meeting notes generation returned invalid JSON.")},
      {"single-model incomplete",
       ended_capture(T::completed, N::failed, ago(1h),
                     "Meeting notes generation returned incomplete notes for a non-empty transcript.")},
  };
  for (const auto& c : cases) {
    set_registry(c.status);
    const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_TRUE(result->started_steps.empty()) << c.name;
    // The whole status is compared, so a reconcile that starts nothing must also leave the times
    // and errors as they were.
    EXPECT_EQ(result->status, c.status) << c.name;
  }
  EXPECT_FALSE(fs::exists(meetings::store::meeting_notes_status_path(output_))) << "nothing was queued";
}

TEST_F(Reconcile, AFreshTranscriptionLeaseKeepsAnOldStatusRunning) {
  MeetingCaptureStatus status = ended_capture(MeetingCaptureTranscriptionPhase::transcribing, std::nullopt);
  // Two hours would be stale by themselves. The lease file decides instead: its heartbeat is 10 s
  // old and its limit is 1800000 ms, which is 30 minutes.
  status.transcription->updated_at = ago(2h);
  set_registry(status);
  const std::string heartbeat = ago(10s);
  // The number after the colon in the owner is a process id, as the test of the exited process
  // below shows. Process 1 runs for as long as a Linux system is up, so this owner counts as
  // alive.
  ASSERT_TRUE(platform::write_file(
      output_.directory + "/meeting_processing_leases.json",
      R"({"leases":[{"stage":"transcription","owner":"tarvik-brenvic:1","started_at":")" + heartbeat +
          R"(","heartbeat_at":")" + heartbeat + R"(","attempt":1,"stale_after_ms":1800000,"recovery_action":"retry"}]})",
      0600));
  const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->started_steps.empty());
}

TEST_F(Reconcile, ATranscriptionThatFailedThroughoutIsStartedAgain) {
  MeetingCaptureStatus status = ended_capture(MeetingCaptureTranscriptionPhase::failed, std::nullopt);
  // Two chunks failed, one was skipped and no segment is set, so there is no transcript that a new
  // pass could spoil.
  status.transcription->failed_chunks = 2;
  status.transcription->skipped_chunks = 1;
  set_registry(status);
  const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->started_steps, std::vector{Step::transcription});
  // The pass runs in the background. Waiting until it has left the map makes sure that the empty
  // step list below comes from the chunk counts and not from a pass still under way.
  EXPECT_TRUE(test_support::eventually(
      [&] { return pipeline.transcriptions.lock().value()->empty(); }, 30s, 20ms));

  // With one chunk transcribed, the failed chunks are the repair's to redo.
  status.transcription->segments = 1;
  // The registry took a copy, so this status still has its 2 failed and 1 skipped chunks, and the
  // one segment is the sole difference from the first round.
  set_registry(status);
  const auto partly = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(partly) << partly.error().message;
  EXPECT_TRUE(partly->started_steps.empty());
}

TEST_F(Reconcile, AFreshTranscriptionLeaseOfAnExitedProcessIsTakenUpAtOnce) {
  MeetingCaptureStatus status = ended_capture(MeetingCaptureTranscriptionPhase::transcribing, std::nullopt);
  set_registry(status);
  platform::Child exited = platform::Command("true").spawn().value();
  // The wait collects the child's exit. Until then an ended process keeps its entry and its id
  // would still name something, so the lease could look owned.
  ASSERT_TRUE(exited.wait());
  const std::string heartbeat = ago(10s);
  // Apart from its owner this lease is as fresh as the one that keeps a transcription running: a
  // heartbeat of 10 s against 30 minutes. A dead owner therefore ends a lease before its time runs
  // out.
  ASSERT_TRUE(platform::write_file(
      output_.directory + "/meeting_processing_leases.json",
      R"({"leases":[{"stage":"transcription","owner":"tarvik-brenvic:)" + std::to_string(exited.pid()) +
          R"(","started_at":")" + heartbeat + R"(","heartbeat_at":")" + heartbeat +
          R"(","attempt":1,"stale_after_ms":1800000,"recovery_action":"retry"}]})",
      0600));
  const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->started_steps, std::vector{Step::transcription});
  EXPECT_TRUE(test_support::eventually(
      [&] { return pipeline.transcriptions.lock().value()->empty(); }, 30s, 20ms));
}

TEST_F(Reconcile, StepsThatCannotStartAreRefusedWithTheTargetsText) {
  // Nothing is transcribed yet, so the transcription is the step due, and the recording phase is
  // what forbids it.
  MeetingCaptureStatus recording = ended_capture(std::nullopt, std::nullopt);
  recording.phase = MeetingCapturePhase::recording;
  // The transcription is completed here, yet the refusal speaks of transcribing, because without
  // an output there are no files to work on for either step.
  MeetingCaptureStatus without_files = ended_capture(MeetingCaptureTranscriptionPhase::completed, std::nullopt);
  without_files.output.reset();
  const struct {
    MeetingCaptureStatus status;
    std::string_view refusal;
  } cases[] = {
      {recording, "End the meeting capture before transcribing it."},
      {without_files, "No saved meeting capture files are available to transcribe."},
  };
  for (const auto& c : cases) {
    set_registry(c.status);
    const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.refusal);
  }
}

// The queued run waits for a background permit the test holds, so its
// "pending" status stays put while the reconciles look at it.
class ReconcileNotes : public Reconcile {
 protected:
  // The order is fixed. While the permits are held the queued run cannot go on, and the wait for
  // an empty notes map would use up its 30 s. The table test below also calls this after each
  // case, so the steps must bear being run again on the same pipeline.
  void TearDown() override {
    permits_.clear();
    // The run finds no transcript and ends "failed"; wait for it before the
    // directory goes.
    EXPECT_TRUE(test_support::eventually(
        [&] { return pipeline.notes.lock().value()->empty(); }, 30s, 20ms));
    Reconcile::TearDown();
  }
  // Both permits must be free, since value() has no permit to give otherwise. A test therefore
  // calls this before it queues notes, and again only after TearDown has emptied permits_.
  void hold_background_permits() {
    for (int i = 0; i < 2; ++i) permits_.push_back(pipeline.notes_permits.try_acquire().value());
  }
  // A member of the derived class is destroyed before those of its base, so permits still held go
  // back while the pipeline they came from exists.
  std::vector<platform::Semaphore::Permit> permits_;
};

TEST_F(ReconcileNotes, ATranscribedCaptureQueuesItsNotesOnceAndAnswersWithThePendingStatus) {
  hold_background_permits();
  set_registry(ended_capture(MeetingCaptureTranscriptionPhase::completed, std::nullopt));
  const auto first = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->started_steps, std::vector{Step::notes});
  ASSERT_TRUE(first->status && first->status->notes);
  EXPECT_EQ(first->status->notes->phase, MeetingCaptureNotesPhase::pending);
  // The pending state is on disk as well as in the answer, before the run has got its permit.
  EXPECT_EQ(meetings::store::read_meeting_capture_notes_status(output_).value()->phase, MeetingCaptureNotesPhase::pending);

  // The run is still waiting, so its pending status is fresh and a second reconcile must not queue
  // another.
  const auto second = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->started_steps.empty());
  EXPECT_EQ(second->status, first->status);
}

TEST_F(ReconcileNotes, StaleOrRetryableNotesAreQueuedAgain) {
  using N = MeetingCaptureNotesPhase;
  // The first case is due by its age, being exactly at the limit of 600 s. The two failures are
  // one second old, so it is the error text that makes them retryable, not the time.
  const struct {
    std::string_view name;
    MeetingCaptureStatus status;
  } cases[] = {
      {"pending 600 s", ended_capture(MeetingCaptureTranscriptionPhase::completed, N::pending, ago(600s))},
      {"no content", ended_capture(MeetingCaptureTranscriptionPhase::completed, N::failed, ago(1s),
                                   "Meeting notes generation returned no content.")},
      {"timed out", ended_capture(MeetingCaptureTranscriptionPhase::completed, N::failed, ago(1s),
                                  "LLM API error: request timed out")},
  };
  for (const auto& c : cases) {
    // The file of the run before would decide the queueing otherwise.
    fs::remove(meetings::store::meeting_notes_status_path(output_));
    // TearDown gave the permits back at the end of the round before, so they are taken anew before
    // the reconcile can queue a run.
    hold_background_permits();
    set_registry(c.status);
    const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->started_steps, std::vector{Step::notes}) << c.name;
    ASSERT_TRUE(result->status && result->status->notes);
    EXPECT_EQ(result->status->notes->phase, N::pending) << c.name;
    // Ends this round's run before the next case. Otherwise it would still stand in the notes map,
    // with its permits held, when the next status is set.
    TearDown();
  }
}

TEST_F(Reconcile, AnEndedCaptureWithoutTranscriptionStartsTheFinalPass) {
  // With neither part present both steps are outstanding, but the notes need the transcript, so
  // the transcription is the one step started.
  set_registry(ended_capture(std::nullopt, std::nullopt));
  const auto result = reconcile_processing_for_meeting(pipeline, meeting_id);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->started_steps, std::vector{Step::transcription});
  // The status put in the registry had no transcription, so this part of the answer comes from the
  // step just started.
  ASSERT_TRUE(result->status && result->status->transcription);
  EXPECT_TRUE(test_support::eventually(
      [&] { return pipeline.transcriptions.lock().value()->empty(); }, 30s, 20ms));
}

TEST_F(Reconcile, ACaptureKnownOnlyOnDiskIsRecordedThenReconciled) {
  // The registry holds nothing in this test. The started and stopped records in the manifest are
  // the sole trace of the capture, and the stop is what makes it an ended one.
  meetings::capture::CaptureStartedRecord started;
  started.capture_id = capture_id;
  started.meeting_id = meeting_id;
  started.started_at = "2026-12-01T09:00:00+00:00";
  ASSERT_TRUE(meetings::capture::append_manifest_record(output_.manifest_path, started));
  meetings::capture::CaptureStoppedRecord stopped;
  stopped.capture_id = capture_id;
  stopped.meeting_id = meeting_id;
  stopped.stopped_at = "2026-12-01T09:30:00+00:00";
  ASSERT_TRUE(meetings::capture::append_manifest_record(output_.manifest_path, stopped));

  const auto result = reconcile_processing_in_workspace(pipeline, meeting_id, workspace_);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->status);
  EXPECT_EQ(result->status->capture_id, capture_id);
  // This lookup is given no workspace, so it finds the capture because the reconcile has put it in
  // the registry.
  const auto known = meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id).value();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->capture_id, capture_id);
  EXPECT_TRUE(test_support::eventually(
      [&] { return pipeline.transcriptions.lock().value()->empty(); }, 30s, 20ms));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::processing
