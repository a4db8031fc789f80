/*
 * Covers the briefing that is kept up to date while a transcript grows, from the rule that decides
 * on an update to the background task that performs it. The first tests call the decision, the
 * elapsed time and the request builder with plain values. The fixture tests then run whole updates
 * with scripted answers and check the stored briefing, its status and the lease of the stage.
 * Successive updates build on each other, because the stored briefing supplies the version, the
 * count of covered segments and the earlier text for the next prompt.
 */
#include "desktop/meetings/workers/rolling_summary_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/time.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/notes/rolling_summary_model.h"
#include "desktop/meetings/workers/worker_test_support.h"
#include "support/eventually.h"

namespace tarvik::desktop::meetings::workers {
namespace {

namespace fs = std::filesystem;
using meetings::store::MeetingCaptureProcessingStage;
using meetings::MeetingCaptureRollingSummary;
using meetings::MeetingCaptureRollingSummaryPhase;
using meetings::MeetingCaptureRollingSummaryStatus;
using meetings::MeetingCaptureTranscriptSegment;
using test::ScriptedAnswer;

constexpr std::string_view briefing_reply =
    R"({"summary":"The customer wants a discount on the annual contract.",)"
    R"("key_points":[{"text":"Discount asked for the renewal","children":[]}],"risks":[],"open_questions":[]})";

// Ages are taken from the current clock because the code under test measures against the real
// time. A fixed timestamp would grow older with each run of the tests.
std::string time_ago(std::chrono::seconds age) {
  return format_rfc3339_utc(now_utc() - age, UtcSuffix::zero_offset);
}

// The segments differ only in text and sequence, which starts at 1, so a decision made from them
// depends on how many there are and what they say.
std::vector<MeetingCaptureTranscriptSegment> segments_with(const std::vector<std::string>& texts) {
  std::vector<MeetingCaptureTranscriptSegment> segments;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    MeetingCaptureTranscriptSegment segment;
    segment.source = "microphone";
    segment.sequence = i + 1;
    segment.started_at = "2026-01-05T10:00:00+00:00";
    segment.ended_at = "2026-01-05T10:00:09+00:00";
    segment.text = texts[i];
    segments.push_back(std::move(segment));
  }
  return segments;
}

std::vector<MeetingCaptureTranscriptSegment> useful_segments(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) texts.push_back(test::useful_sentence(i));
  return segments_with(texts);
}

TEST(RollingSummaryDecision, FollowsTheCountTimeAndForceRules) {
  using D = RollingSummaryDecision;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<MeetingCaptureTranscriptSegment> segments;
    // Counts the segments that the current briefing already covers. What lies beyond it is new, so
    // 12 segments with 10 processed leaves two.
    std::uint64_t processed;
    bool has_briefing;
    bool force;
    std::optional<std::chrono::nanoseconds> elapsed;
    D expected;
  };
  // Two of the twelve segments hold only punctuation. Two real new ones after 40 seconds would
  // cause an update, so the "nothing" expected below can only come from these not counting.
  std::vector<std::string> ten_and_two_marks;
  for (std::size_t i = 0; i < 10; ++i) ten_and_two_marks.push_back(test::useful_sentence(i));
  ten_and_two_marks.insert(ten_and_two_marks.end(), {"...", "?!"});
  // Below three useful segments nothing happens, even with force. Once a briefing exists, three
  // new segments update at once, while one or two wait until 30 seconds have passed, with 30
  // itself included. Force skips that wait. With 12 of 10 segments processed the unsigned
  // difference would wrap to a huge number, and the expected result is still "nothing".
  const Case cases[] = {
      {"two segments, no briefing", useful_segments(2), 0, false, false, std::nullopt, D::nothing},
      {"the third segment starts the first update", useful_segments(3), 0, false, false, std::nullopt, D::update},
      {"two new within 30 s are stale", useful_segments(12), 10, true, false, seconds(10), D::mark_stale},
      {"two new after 30 s update", useful_segments(12), 10, true, false, seconds(40), D::update},
      {"exactly 30 s updates", useful_segments(12), 10, true, false, seconds(30), D::update},
      {"an unknown time is stale", useful_segments(12), 10, true, false, std::nullopt, D::mark_stale},
      {"three new update at once", useful_segments(13), 10, true, false, seconds(1), D::update},
      {"punctuation only is nothing", segments_with(ten_and_two_marks), 10, true, false, seconds(40), D::nothing},
      {"force with one new segment", useful_segments(11), 10, true, true, seconds(5), D::update},
      {"force below three segments", useful_segments(2), 0, false, true, std::nullopt, D::nothing},
      {"nothing new", useful_segments(10), 12, true, true, seconds(40), D::nothing},
      {"a failed first update retries without waiting", useful_segments(3), 0, false, false, seconds(1), D::update},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rolling_summary_update_decision(c.segments, c.processed, c.has_briefing, c.force, c.elapsed), c.expected);
  }
}

TEST(RollingSummaryElapsed, ComesFromTheStatusElseTheBriefingAndNeverFromTheFuture) {
  MeetingCaptureRollingSummary briefing;
  // The briefing is clearly older than the status, 100 seconds against 40, so the measured age
  // shows which of the two was used.
  briefing.generated_at = time_ago(std::chrono::seconds(100));
  MeetingCaptureRollingSummaryStatus status;
  status.updated_at = time_ago(std::chrono::seconds(40));

  const auto from_status = rolling_summary_elapsed_since_update(briefing, status);
  ASSERT_TRUE(from_status);
  EXPECT_GE(*from_status, std::chrono::seconds(40));
  // The lower bound holds however slow the test is, because time only adds to the age. The upper
  // bound leaves room for delay and stays below the 100 seconds of the briefing.
  EXPECT_LT(*from_status, std::chrono::seconds(60));
  const auto from_briefing = rolling_summary_elapsed_since_update(briefing, std::nullopt);
  ASSERT_TRUE(from_briefing);
  EXPECT_GE(*from_briefing, std::chrono::seconds(100));

  // A status time in the future gives no age at all, although the briefing still has a usable one.
  // A status that is present is never passed over for the briefing, and the unreadable time below
  // behaves the same way. The decision then treats the age as unknown.
  status.updated_at = format_rfc3339_utc(now_utc() + std::chrono::hours(1), UtcSuffix::zero_offset);
  EXPECT_EQ(rolling_summary_elapsed_since_update(briefing, status), std::nullopt);
  status.updated_at = "yesterday";
  EXPECT_EQ(rolling_summary_elapsed_since_update(briefing, status), std::nullopt);
  EXPECT_EQ(rolling_summary_elapsed_since_update(std::nullopt, std::nullopt), std::nullopt);
}

TEST(RollingSummaryRequest, CarriesTheBriefingSettingsAndTheLatencyRoutingOnlyForTheDefaultModel) {
  // The name is written in another case than the default model's. It still gets the latency
  // routing and is sent exactly as given.
  const llm::LlmChatRequest request = rolling_summary_chat_request("Z-AI/GLM-5.3-flash", "the prompt");
  EXPECT_EQ(request.model, "Z-AI/GLM-5.3-flash");
  ASSERT_EQ(request.messages.size(), 2U);
  EXPECT_EQ(request.messages[0].role, llm::LlmMessageRole::system);
  EXPECT_EQ(request.messages[0].content, std::string(meetings::notes::meeting_rolling_summary_system_prompt));
  EXPECT_EQ(request.messages[1].role, llm::LlmMessageRole::user);
  EXPECT_EQ(request.messages[1].content, "the prompt");
  EXPECT_EQ(request.temperature, 0.2F);
  EXPECT_EQ(request.max_tokens, 1100U);
  EXPECT_FALSE(request.stream);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.response_format, meetings::notes::meeting_rolling_summary_response_format());
  ASSERT_TRUE(request.provider);
  EXPECT_EQ(json::to_string(*request.provider), R"({"require_parameters":true,"sort":"latency"})");
  EXPECT_EQ(rolling_summary_chat_request("deepseek/deepseek-v4-flash", "p").provider, std::nullopt);
}

class RollingSummaryUpdate : public ::testing::Test {
 protected:
  std::optional<MeetingCaptureRollingSummaryStatus> stored_status() const {
    return meetings::store::read_rolling_summary_status(capture.output()).value();
  }
  std::optional<MeetingCaptureRollingSummary> stored_briefing() const {
    return meetings::store::read_meeting_capture_rolling_summary(capture.output()).value();
  }
  std::optional<meetings::store::MeetingCaptureProcessingLease> rolling_summary_lease() const {
    return meetings::store::current_stage_lease(capture.output(), MeetingCaptureProcessingStage::rolling_summary).value();
  }
  // Three outcomes need telling apart: an error, an empty optional when there was nothing to do,
  // and the new briefing.
  Result<std::optional<MeetingCaptureRollingSummary>> update(bool force = false) {
    return generate_rolling_summary(pipeline, capture.target(), client, force);
  }

  // Cleared so that a value from the surrounding environment can't replace the default model that
  // the first update is expected to name.
  test_support::ScopedEnv model{"TARVIK_MEETING_ROLLING_SUMMARY_MODEL", std::nullopt};
  // Declared ahead of the reference and the capture, which both depend on it, and therefore
  // destroyed after them.
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  test::CaptureFixture capture{pipeline};
  test::Script script;
  test::ScriptedRollingSummaryClient client{script};
};

TEST_F(RollingSummaryUpdate, TheFirstUpdateWritesVersionOneAndReleasesTheLease) {
  capture.write_useful_transcript(3);
  script.push(ScriptedAnswer::reply(std::string(briefing_reply)));

  const auto made = update();
  ASSERT_TRUE(made) << made.error().message;
  // The first check covers only the error. This one makes sure that a briefing was made at all
  // before its fields are read.
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->version, 1U);
  EXPECT_EQ((*made)->processed_segment_count, 3U);
  EXPECT_EQ((*made)->model, "z-ai/glm-5.3-flash");
  // Compares the returned briefing with the one read back from disk, so both must agree in each
  // field.
  EXPECT_EQ(stored_briefing(), *made);
  const auto status = stored_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureRollingSummaryPhase::ready);
  EXPECT_EQ(status->version, 1U);
  EXPECT_EQ(status->processed_segment_count, 3U);
  EXPECT_TRUE(status->started_at);
  EXPECT_EQ(capture.registry_status()->rolling_summary->phase, MeetingCaptureRollingSummaryPhase::ready);
  EXPECT_EQ(rolling_summary_lease(), std::nullopt);

  const auto requests = script.requests();
  ASSERT_EQ(requests.size(), 1U);
  const std::string& prompt = *requests[0].messages[1].content;
  EXPECT_NE(prompt.find("Total useful transcript segments so far: 3\n"), std::string::npos) << prompt;
  // With no briefing stored, the prompt carries an empty JSON object in its place.
  EXPECT_NE(prompt.find("Previous rolling briefing JSON:\n{}\n\n"), std::string::npos) << prompt;
  // Sentences are numbered from 0, so index 2 is the third and last segment.
  EXPECT_NE(prompt.find(test::useful_sentence(2)), std::string::npos);
}

TEST_F(RollingSummaryUpdate, AFailedGenerationPublishesFailedWithThePreviousVersion) {
  capture.write_useful_transcript(3);
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string error;
  };
  // Blank text counts as no content, and a client error gets a prefix of its own. The last entry
  // gives only the start of its message because the detail of the parse error follows it, which is
  // why the loop compares beginnings.
  const Case cases[] = {
      {"no content", ScriptedAnswer::empty(), "Meeting rolling summary generation returned no content."},
      {"blank content", ScriptedAnswer::reply("  \n "), "Meeting rolling summary generation returned no content."},
      {"not JSON", ScriptedAnswer::reply("a briefing in prose"), "Meeting rolling summary generation returned invalid JSON."},
      {"client failure", ScriptedAnswer::fail("LLM API error: request timed out"),
       "Meeting rolling summary generation failed: LLM API error: request timed out"},
      {"risks null", ScriptedAnswer::reply(R"({"summary":"x","risks":null})"),
       "failed to parse meeting rolling summary response: "},
  };
  // The cases share one capture and follow each other without a pause. That works because no
  // briefing exists after a failure, and a first update is retried without the 30 second wait.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.push(c.answer);
    const auto made = update();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message.starts_with(c.error)) << made.error().message;
    const auto status = stored_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->phase, MeetingCaptureRollingSummaryPhase::failed);
    // Zero is the version before the first briefing. A failure reports what is still in force and
    // doesn't use up a number.
    EXPECT_EQ(status->version, 0U);
    EXPECT_EQ(status->processed_segment_count, 0U);
    EXPECT_EQ(status->error, made.error().message);
    EXPECT_EQ(stored_briefing(), std::nullopt);
    EXPECT_EQ(rolling_summary_lease(), std::nullopt);
  }
}

TEST_F(RollingSummaryUpdate, ProseAroundTheJsonObjectIsIgnored) {
  capture.write_useful_transcript(4);
  // The JSON object is cut out of the surrounding text. Prose without an object is still invalid
  // JSON, as the failure cases show.
  script.push(ScriptedAnswer::reply(fmt::format("Here is the briefing:\n{}\nHope it helps.", briefing_reply)));
  const auto made = update();
  ASSERT_TRUE(made && *made);
  EXPECT_EQ((*made)->summary, "The customer wants a discount on the annual contract.");
}

TEST_F(RollingSummaryUpdate, TheNextVersionFollowsTheStoredBriefingAndItsPreviousJsonIsInThePrompt) {
  capture.write_useful_transcript(3);
  script.push(ScriptedAnswer::reply(std::string(briefing_reply)));
  ASSERT_TRUE(update());
  // Six segments less the three already covered leaves three new ones, enough to update at once.
  // The test needs no ageing of the status for that reason.
  capture.write_useful_transcript(6);
  script.push(ScriptedAnswer::reply(std::string(briefing_reply)));
  const auto made = update();
  ASSERT_TRUE(made && *made);
  EXPECT_EQ((*made)->version, 2U);
  EXPECT_EQ((*made)->processed_segment_count, 6U);
  const std::string prompt = *script.requests().back().messages[1].content;
  // The earlier briefing goes into the prompt with its version and count, so the model extends it
  // instead of starting over.
  EXPECT_NE(prompt.find(R"("version":1,"processed_segment_count":3)"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find(test::useful_sentence(2)), std::string::npos) << "covered segments are not sent again";
  // Index 5 is the last of the three new segments, while index 2 above belongs to the covered ones
  // and must be absent.
  EXPECT_NE(prompt.find(test::useful_sentence(5)), std::string::npos);
}

TEST_F(RollingSummaryUpdate, FewNewSegmentsShortlyAfterTheLastUpdateMarkTheBriefingStale) {
  capture.write_useful_transcript(3);
  script.push(ScriptedAnswer::reply(std::string(briefing_reply)));
  ASSERT_TRUE(update());
  // Five segments less three covered leaves two new ones, and the last update was moments ago, so
  // the briefing is marked stale and no model is asked.
  capture.write_useful_transcript(5);
  const auto made = update();
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, std::nullopt);
  EXPECT_EQ(stored_status()->phase, MeetingCaptureRollingSummaryPhase::stale);
  EXPECT_EQ(script.requests().size(), 1U);

  // Forty seconds after the marking the same transcript is due.
  MeetingCaptureRollingSummaryStatus aged = *stored_status();
  // Changing the status is enough, because its time is used ahead of the briefing's. Forty seconds
  // is past the limit of 30, so the same two segments now cause an update.
  aged.updated_at = time_ago(std::chrono::seconds(40));
  ASSERT_TRUE(meetings::store::write_rolling_summary_status(capture.output(), aged));
  script.push(ScriptedAnswer::reply(std::string(briefing_reply)));
  const auto later = update();
  ASSERT_TRUE(later && *later);
  // Marking the briefing stale didn't raise the version, so this second generation is number 2.
  EXPECT_EQ((*later)->version, 2U);
}

TEST_F(RollingSummaryUpdate, NothingHappensWithNotesOrWithoutATranscript) {
  // A missing transcript is an ordinary state here and gives an empty result, whereas notes
  // generation reports it as an error.
  EXPECT_EQ(update().value(), std::nullopt);
  capture.write_useful_transcript(5);
  // The content is no real set of notes. The presence of the file is enough to stop updates, even
  // a forced one with five segments waiting.
  test::CaptureFixture::write_file(capture.output().notes_path, "{}");
  EXPECT_EQ(update(true).value(), std::nullopt);
  EXPECT_EQ(stored_status(), std::nullopt);
  EXPECT_TRUE(script.requests().empty());
}

TEST_F(RollingSummaryUpdate, ALeaseOfAnotherOwnerSkipsTheUpdateQuietly) {
  capture.write_useful_transcript(3);
  capture.hand_stage_to_another_owner(MeetingCaptureProcessingStage::rolling_summary);
  // A stage that is held elsewhere counts as nothing to do. No error is returned and no status is
  // written that could disturb the holder's.
  EXPECT_EQ(update().value(), std::nullopt);
  EXPECT_EQ(stored_status(), std::nullopt);
  EXPECT_TRUE(script.requests().empty());
}

TEST_F(RollingSummaryUpdate, ALeaseLostDuringTheCallPublishesNothingMore) {
  capture.write_useful_transcript(3);
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string error_start;
  };
  // The loss of the lease is reported when there is an answer to publish. When the generation
  // itself failed, its own error is returned, since that is what went wrong first.
  const Case cases[] = {
      {"an answer", ScriptedAnswer::reply(std::string(briefing_reply)),
       "meeting capture processing lease was lost before publishing meeting rolling summary artifact: "
       "stage=RollingSummary"},
      {"a failure keeps its own text", ScriptedAnswer::empty(),
       "Meeting rolling summary generation returned no content."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAnswer answer = c.answer;
    // Moves the lease while the client is being called, after the update has stored "updating" and
    // before it publishes.
    answer.during_call = [this] { capture.hand_stage_to_another_owner(MeetingCaptureProcessingStage::rolling_summary); };
    script.push(std::move(answer));
    const auto made = update();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message.starts_with(c.error_start)) << made.error().message;
    // The status stays where the update had put it, because a worker without the lease may not
    // store "ready" or "failed".
    EXPECT_EQ(stored_status()->phase, MeetingCaptureRollingSummaryPhase::updating);
    EXPECT_EQ(stored_briefing(), std::nullopt);
    EXPECT_EQ(rolling_summary_lease()->owner, "tarvik-brenvic:1");
    // Removes the other owner's lease, which would otherwise make the next case skip its update
    // and return an empty result.
    ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(capture.output(), {}));
  }
}

// A client whose answers wait until the test lets them go.
class GatedClient final : public RollingSummaryCompletionClient {
 public:
  GatedClient(std::shared_future<void> gate, std::atomic<int>& calls) : gate_(std::move(gate)), calls_(calls) {}
  Result<llm::LlmChatResponse> complete_rolling_summary(llm::LlmChatRequest, const platform::CancellationToken&) override {
    // Counted before the wait, so a count of 1 tells the test that the task has reached the client
    // and is being held there.
    ++calls_;
    gate_.wait();
    llm::LlmChatResponse response;
    llm::LlmChatChoice choice;
    choice.message.content = std::string(briefing_reply);
    response.choices.push_back(choice);
    return response;
  }

 private:
  std::shared_future<void> gate_;
  std::atomic<int>& calls_;
};

TEST_F(RollingSummaryUpdate, ASpawnWhileTheCaptureUpdatesStartsNothing) {
  capture.write_useful_transcript(3);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> calls{0};
  pipeline.change_seams([&](meetings::capture::Seams& seams) {
    // The factory refers to locals of this test, so the tasks that use it have to end before the
    // function returns. The shutdown in the last line provides for that.
    seams.summary_client = [&] { return std::make_unique<GatedClient>(gate, calls); };
  });

  ASSERT_TRUE(meetings::workers::spawn_rolling_summary_update(pipeline, capture.target(), false));
  ASSERT_TRUE(test_support::eventually([&] { return calls == 1; }));
  // Even a forced offer starts nothing while the capture is claimed. It returns success, because a
  // running update is no error.
  ASSERT_TRUE(meetings::workers::spawn_rolling_summary_update(pipeline, capture.target(), true));
  open.set_value();
  // The status is read again on each attempt and may be missing or still "updating", so the
  // optional is tested before the phase.
  ASSERT_TRUE(test_support::eventually([&] {
    const auto status = stored_status();
    return status && status->phase == MeetingCaptureRollingSummaryPhase::ready;
  }));
  EXPECT_EQ(calls, 1);
  // The claim is given back with the task: a new offer can update again.
  ASSERT_TRUE(test_support::eventually(
      [&] { return !pipeline.rolling_summaries.lock().value()->contains("meeting-capture-1"); }));
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
}

TEST_F(RollingSummaryUpdate, ASpawnReadsNothingMoreOnceNotesExist) {
  capture.write_useful_transcript(5);
  test::CaptureFixture::write_file(capture.output().notes_path, "{}");
  // This text would fail to parse, so it reveals whether the briefing is read at all.
  test::CaptureFixture::write_file(capture.output().rolling_summary_path, "not JSON");
  // Succeeds because the notes are looked for first and end the offer before the broken briefing
  // is opened. With the notes removed, the same call fails.
  EXPECT_TRUE(meetings::workers::spawn_rolling_summary_update(pipeline, capture.target(), true));
  fs::remove(capture.output().notes_path);
  EXPECT_FALSE(meetings::workers::spawn_rolling_summary_update(pipeline, capture.target(), true))
      << "an unreadable briefing fails the offer once notes are gone";
}

}  // namespace
}  // namespace tarvik::desktop::meetings::workers
