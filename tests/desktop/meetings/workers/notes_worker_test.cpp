/*
 * Checks how notes generation is queued and run in the background: which captures get a run, how
 * many runs work at once and what shutting down does to them. Queueing claims the capture and
 * stores a status, and a background run then needs a permit before it calls the client that the
 * pipeline's seam provides. That client blocks on a gate, so a test can examine claims, permits
 * and statuses while runs are held inside the call. The gate must open before the pipeline can
 * drain, which the fixture sees to at the end if the test hasn't done so.
 */
#include "desktop/meetings/workers/notes_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/notes_hooks.h"
#include "desktop/meetings/workers/notes_pipeline.h"
#include "desktop/meetings/workers/worker_test_support.h"
#include "desktop/meetings/workers/workers.h"
#include "support/eventually.h"

namespace tarvik::desktop::meetings::workers {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCaptureNotesStatus;

constexpr std::string_view notes_reply =
    R"({"summary":"The customer asked for a discount on the annual contract.",)"
    R"("sections":[{"title":"Pricing","section_kind":"key_points",)"
    R"("items":[{"text":"A discount was asked for on the annual contract","children":[]}]}]})";

std::optional<MeetingCaptureNotesStatus> status_of(const test::CaptureFixture& capture) {
  return meetings::store::read_meeting_capture_notes_status(capture.output()).value();
}

// Answers every notes call with valid notes once the test opens the gate,
// counting the calls under way.
class GatedNotesClient final : public NotesCompletionClient {
 public:
  // Kept outside the client because the seam makes a new client each time it is called. The counts
  // therefore add up over all of them, and they are atomic because several runs change them at
  // once.
  struct Counters {
    std::atomic<int> running{0};
    std::atomic<int> calls{0};
  };
  GatedNotesClient(std::shared_future<void> gate, Counters& counters) : gate_(std::move(gate)), counters_(counters) {}
  Result<llm::LlmChatResponse> complete_meeting_notes(llm::LlmChatRequest request,
                                                      const platform::CancellationToken&) override {
    ++counters_.calls;
    ++counters_.running;
    // Blocks until the promise is set and returns at once afterwards, so a call made after the
    // opening passes straight through. The cancellation token isn't consulted, so only the gate
    // ends this wait.
    gate_.wait();
    --counters_.running;
    llm::LlmChatResponse response;
    response.model = request.model;
    llm::LlmChatChoice choice;
    choice.message.content = std::string(notes_reply);
    response.choices.push_back(choice);
    return response;
  }

 private:
  std::shared_future<void> gate_;
  Counters& counters_;
};

class NotesWorker : public ::testing::Test {
 protected:
  void SetUp() override { give_gated_client(pipeline); }
  void TearDown() override {
    // Setting a promise twice throws, so the flag skips this when the test has opened the gate
    // itself. Opening has to come first, since runs blocked in the client would otherwise keep
    // their claims and the wait below would time out.
    if (!opened) open.set_value();
    EXPECT_TRUE(test_support::eventually([&] { return pipeline.notes.lock().value()->empty(); }));
    // The runs end before the test does: none may outlive it into the exit.
    EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
  }
  void give_gated_client(meetings::capture::Pipeline& to) {
    // The factory reaches the gate and the counters through the fixture, so no run may use it
    // after the fixture is gone. The shutdown in TearDown ensures that.
    to.change_seams([this](meetings::capture::Seams& seams) {
      seams.notes_client = [this] { return std::make_unique<GatedNotesClient>(gate, counters); };
    });
  }
  void open_gate() {
    opened = true;
    open.set_value();
  }
  // A capture whose folder the fixture removes only after TearDown: a run
  // still writing into it at the end of the test body has ended by then.
  const test::CaptureFixture& add_capture(meetings::capture::Pipeline& to, std::string capture_id = "meeting-capture-1",
                                          std::string meeting_id = "m1") {
    // Each capture is held by pointer, so a reference returned earlier stays valid when the vector
    // grows and moves its elements.
    captures.push_back(std::make_unique<test::CaptureFixture>(to, std::move(capture_id), std::move(meeting_id)));
    return *captures.back();
  }

  test_support::ScopedEnv notes_model{"TARVIK_MEETING_NOTES_MODEL", std::nullopt};
  test_support::ScopedEnv diarization{"TARVIK_MEETING_DIARIZATION_MODE", std::nullopt};
  std::promise<void> open;
  bool opened = false;
  // get_future may be called only once on a promise. The shared form can be copied into each
  // client, so one opening releases them all.
  std::shared_future<void> gate = open.get_future().share();
  GatedNotesClient::Counters counters;
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  // Declared after the pipeline and so destroyed before it, which keeps the pipeline alive while
  // the captures are torn down.
  std::vector<std::unique_ptr<test::CaptureFixture>> captures;
};

TEST_F(NotesWorker, ExistingNotesGetTheirStatusAgainWithoutARun) {
  const test::CaptureFixture& capture = add_capture(pipeline);
  capture.write_useful_transcript(6);
  open_gate();
  test::Script script;
  script.push(test::ScriptedAnswer::reply(std::string(notes_reply)));
  test::ScriptedNotesClient client(script);
  // Makes the notes directly with a scripted client on this thread, past the seam, so the counters
  // stay at 0 and the final check speaks for the queueing alone.
  ASSERT_TRUE(generate_notes_with_client(pipeline, capture.target(), {"the-model"}, false, client));
  // Leaves the notes without their status, so the status read after queueing must have been
  // rebuilt from the notes, including its model name.
  fs::remove(meetings::stage_status_path(capture.output().notes_path, meetings::notes_status_file_name));

  ASSERT_TRUE(meetings::workers::spawn_notes_generation(pipeline, capture.target()));
  auto status = status_of(capture);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_EQ(status->model, "the-model");
  EXPECT_EQ(status->started_at, std::nullopt);

  // Notes that no longer hold for the transcript: "failed" with the reason.
  test::CaptureFixture::write_file(
      capture.output().notes_path,
      R"({"capture_id":"meeting-capture-1","meeting_id":"m1","notes_path":"n","model":"the-model",)"
      R"("generated_at":"2026-01-05T10:00:00+00:00","summary":"Tarvik generated meeting notes from the transcript."})");
  ASSERT_TRUE(meetings::workers::spawn_notes_generation(pipeline, capture.target()));
  status = status_of(capture);
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::failed);
  EXPECT_EQ(status->model, "z-ai/glm-5.3-flash");
  EXPECT_TRUE(status->error);
  EXPECT_EQ(capture.registry_status()->notes->phase, MeetingCaptureNotesPhase::failed);
  EXPECT_EQ(counters.calls, 0);
}

TEST_F(NotesWorker, AFailedStatusIsRetriedOnlyAsTheRetryRuleAllows) {
  const test::CaptureFixture& capture = add_capture(pipeline);
  capture.write_useful_transcript(6);
  struct Case {
    const char* error;
    bool retried;
  };
  // Only the missing content is worth another try. That case stands last because its run keeps the
  // capture claimed while the gate is shut, and queueing a claimed capture writes nothing.
  for (const Case c : {Case{"LLM API error: HTTP 401", false},
                       Case{"Meeting notes generation returned incomplete notes for a non-empty transcript.", false},
                       Case{"Meeting notes generation returned no content.", true}}) {
    SCOPED_TRACE(c.error);
    // The whole stored status is compared afterwards, so even a new update time would show up as a
    // write.
    const MeetingCaptureNotesStatus failed = meetings::store::notes_status(
        capture.target(), MeetingCaptureNotesPhase::failed, "m", std::nullopt, std::string(c.error));
    ASSERT_TRUE(meetings::store::write_meeting_capture_notes_status(capture.output(), failed));
    ASSERT_TRUE(meetings::workers::spawn_notes_generation(pipeline, capture.target()));
    if (c.retried)
      EXPECT_EQ(status_of(capture)->phase, MeetingCaptureNotesPhase::pending);
    else
      EXPECT_EQ(status_of(capture), failed) << "nothing written";
  }
}

TEST_F(NotesWorker, AnUnreadableStatusFileFailsTheQueueingAndWritesNothing) {
  const test::CaptureFixture& capture = add_capture(pipeline);
  capture.write_useful_transcript(6);
  const fs::path status_path = meetings::stage_status_path(capture.output().notes_path, meetings::notes_status_file_name);
  test::CaptureFixture::write_file(status_path, "{ not json");
  // A status file that can't be parsed is not treated like a missing one: queueing stops with an
  // error, keeps the file's bytes and leaves the capture unclaimed.
  EXPECT_FALSE(meetings::workers::spawn_notes_generation(pipeline, capture.target()));
  EXPECT_EQ(platform::read_file(status_path).value(), "{ not json");
  EXPECT_EQ(capture.registry_status()->notes, std::nullopt);
  EXPECT_TRUE(pipeline.notes.lock().value()->empty());
}

TEST_F(NotesWorker, AThirdBackgroundRunStaysPendingUntilAPermitIsFree) {
  for (int i = 1; i <= 3; ++i) {
    const auto& capture = add_capture(pipeline, fmt::format("meeting-capture-{}", i), fmt::format("m{}", i));
    capture.write_useful_transcript(6);
    ASSERT_TRUE(meetings::workers::spawn_notes_generation(pipeline, capture.target()));
  }
  // Two runs inside the client mean that both permits are taken, so the third run can't get any
  // further and the counts below are stable.
  ASSERT_TRUE(test_support::eventually([&] { return counters.running == 2; }));
  // Which run is left waiting depends on thread timing, so the pending statuses are counted: three
  // runs less two permits leaves one.
  std::size_t pending = 0;
  for (const auto& capture : captures)
    if (status_of(*capture)->phase == MeetingCaptureNotesPhase::pending) ++pending;
  EXPECT_EQ(pending, 1U);
  EXPECT_EQ(pipeline.notes_permits.available(), 0U);

  // A second queueing of a claimed capture succeeds and writes nothing.
  const auto before = status_of(*captures[0]);
  ASSERT_TRUE(meetings::workers::spawn_notes_generation(pipeline, captures[0]->target()));
  EXPECT_EQ(status_of(*captures[0]), before);

  open_gate();
  for (const auto& capture : captures)
    EXPECT_TRUE(test_support::eventually(
        [&] { return status_of(*capture)->phase == MeetingCaptureNotesPhase::completed; }));
  EXPECT_EQ(counters.calls, 3);
  // A completed status can be seen before its run has given back its claim, so the test waits for
  // the claims to go before it counts permits.
  ASSERT_TRUE(test_support::eventually(
      [&] { return pipeline.notes.lock().value()->empty(); }));
  EXPECT_EQ(pipeline.notes_permits.available(), 2U);
}

TEST_F(NotesWorker, TheClaimIsOnePerCaptureAndFreeAgainOnceDropped) {
  // The result tells an error from a refusal: it holds a guard when the claim was free and an
  // empty optional when another guard has it.
  auto first = MeetingNotesGenerationGuard::try_acquire(pipeline, "meeting-capture-9").value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->capture_id(), "meeting-capture-9");
  EXPECT_FALSE(MeetingNotesGenerationGuard::try_acquire(pipeline, "meeting-capture-9").value());
  // Destroying the guard releases the claim, so the next attempt succeeds. A guard that is thrown
  // away would free its capture at once.
  first.reset();
  EXPECT_TRUE(MeetingNotesGenerationGuard::try_acquire(pipeline, "meeting-capture-9").value());
}

TEST_F(NotesWorker, APublicationSignalNeedsTheCaptureFiles) {
  meetings::MeetingCaptureStatus status;
  const auto signal = publication_signal_for_capture(status);
  ASSERT_FALSE(signal);
  EXPECT_EQ(signal.error().message, "meeting capture output is unavailable for publication");
}

TEST_F(NotesWorker, AShutDownPipelineEndsAQueuedRunWithoutNotesAndTheNextPipelineStartsAfresh) {
  const test::CaptureFixture& capture = add_capture(pipeline);
  capture.write_useful_transcript(6);
  install_meeting_notes_workers(pipeline);
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
  // Queueing still succeeds after the shutdown and stores "pending", but the task ends before it
  // asks for a model. The claim is released and the status stays as it was queued.
  ASSERT_TRUE(meetings::workers::spawn_notes_generation(pipeline, capture.target()));
  EXPECT_TRUE(test_support::eventually([&] { return pipeline.notes.lock().value()->empty(); }));
  EXPECT_EQ(status_of(capture)->phase, MeetingCaptureNotesPhase::pending);
  EXPECT_EQ(counters.calls, 0);
  // The starters do nothing once shut down.
  ASSERT_TRUE(meetings::store::spawn_notes_generation(pipeline, capture.target()));
  EXPECT_EQ(pipeline.running_tasks(), 0u);

  // The next application's pipeline.
  const auto next_owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& next = *next_owner;
  // Seams and starters belong to one pipeline, so the new one needs its own client and its own
  // installation.
  give_gated_client(next);
  install_meeting_notes_workers(next);
  const test::CaptureFixture again(next);
  again.write_useful_transcript(6);
  open_gate();
  ASSERT_TRUE(meetings::store::spawn_notes_generation(next, again.target()));
  EXPECT_TRUE(test_support::eventually(
      [&] { return status_of(again)->phase == MeetingCaptureNotesPhase::completed; }));
  // Ends the run before the local capture is destroyed, which happens ahead of the pipeline
  // because it was declared later.
  EXPECT_TRUE(next.shut_down(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::workers
