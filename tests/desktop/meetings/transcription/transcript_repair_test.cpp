/*
 * Runs whole repairs of a meeting's transcript against scripted model replies and compares the
 * files, stored status and lease they leave with those from before. Several tests start from a
 * pass in which both chunks failed, then change the replies, the silence floor or the saved files
 * and call `repair`. An in-place repair replaces failed lines and recounts the status, while a
 * preview writes to files of its own. State must be read after the first pass and before the
 * repair to show what the repair changed. The last test merges records in memory, with no capture.
 */
#include "desktop/meetings/transcription/transcript_repair.h"

#include <gtest/gtest.h>

#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/capture_layout.h"
#include "pass_test_support.h"
#include "platform/files.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

using namespace testing;
using meetings::capture::microphone_source;
using Mode = MeetingCaptureTranscriptionRepairMode;

// A scripted reply stays in force until the model is scripted again. Tests that do not call
// `script` after the failed pass therefore repair against a model that is still down.
const auto failure = [] { return test_support::reply_json(500, R"({"error":{"message":"down"}})"); };

class TranscriptRepair : public PassTest {
 protected:
  // One configured model means one request for each chunk that is sent. The other two variables
  // are cleared so that values from the surrounding environment cannot add a model or a language.
  TranscriptRepair() {
    env.set("TARVIK_MEETING_TRANSCRIPTION_MODELS", "remote/a")
        .set("TARVIK_MEETING_TRANSCRIPTION_MODEL", std::nullopt)
        .set("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE", std::nullopt);
  }

  // A stopped capture whose pass failed both chunks, so the transcription
  // failed: a tone and silence (sent too, with the silence floor lowered for
  // the pass).
  TestCapture capture_with_two_failed_chunks() {
    TestCapture capture = make_capture("meeting-capture-1", "m1");
    capture.add_chunk(microphone_source, 1, tone_bytes());
    capture.add_chunk(microphone_source, 2, silence_bytes());
    capture.stop();
    script("remote/a", failure);
    // The lowered floor lasts only until this helper returns. A repair that follows sees the
    // normal floor again and skips chunk 2 as silence; a test that wants both chunks sent has to
    // lower the floor itself.
    test_support::ScopedEnv no_floor("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS", "-300");
    // The pass returns an error because no chunk was transcribed, yet it leaves a failed line for
    // each chunk, and those lines are what the repair works on.
    const auto pass =
        transcribe_target_with_candidates(pipeline, capture.target(), {"remote/a"}, true, pipeline.stop_token());
    EXPECT_FALSE(pass);
    if (!pass) {
      EXPECT_TRUE(pass.error().message.starts_with("No audio chunk could be transcribed (2 failed): "));
    }
    // These are non-fatal checks because GoogleTest's fatal ones cannot be used in a function that
    // returns a value. After a mismatch the helper still returns the capture and the test goes on.
    EXPECT_EQ(stored_status("m1")->phase, MeetingCaptureTranscriptionPhase::failed);
    EXPECT_EQ(stored_status("m1")->failed_chunks, 2u);
    return capture;
  }

  // The repair finds its capture by meeting id, so a test must make its capture under `m1`.
  // Leaving the argument out passes no options, which selects the repair of failed chunks.
  Result<MeetingCaptureTranscriptionRepairResult> repair(std::optional<TranscriptRepairOptions> options = {}) {
    return repair_transcription_for_meeting(pipeline, "m1", options, pipeline.stop_token());
  }

  // Only the summary is written, not its status file, so a status found after a repair was written
  // by that repair. Version 3 makes it visible that the stale status takes its version from this
  // summary.
  static void write_rolling_summary(const TestCapture& capture) {
    meetings::MeetingCaptureRollingSummary summary;
    summary.capture_id = capture.capture_id;
    summary.meeting_id = capture.meeting_id;
    summary.model = "summary-model";
    summary.version = 3;
    summary.processed_segment_count = 1;
    ASSERT_TRUE(platform::write_file(capture.output.rolling_summary_path, json::to_string_pretty(summary), 0600));
  }
};

// The normal floor is back, so chunk 2 is skipped without a request and only chunk 1 is sent. Both
// count as attempted: 2 selected is 1 repaired plus 1 skipped plus 0 still failed.
TEST_F(TranscriptRepair, RepairsOneChunkAndSkipsTheSilentOneInPlace) {
  const TestCapture capture = capture_with_two_failed_chunks();
  write_rolling_summary(capture);
  script("remote/a", [] { return test_support::reply_json(200, R"({"text":"  the contract is signed  "})"); });

  const auto result = repair();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->mode, Mode::failed_chunks_only);
  EXPECT_EQ(result->selected_chunks, 2u);
  EXPECT_EQ(result->attempted_chunks, 2u);
  EXPECT_EQ(result->repaired_chunks, 1u);
  EXPECT_EQ(result->skipped_chunks, 1u);
  EXPECT_EQ(result->still_failed_chunks, 0u);
  EXPECT_TRUE(result->transcript_rewritten);
  // The new segment changes the words of the transcript, and that is what makes the existing
  // summary stale. A rewrite that only adds a skip does not, as a later test shows.
  EXPECT_TRUE(result->transcript_content_changed);
  EXPECT_TRUE(result->rolling_summary_marked_stale);
  EXPECT_EQ(result->attempts_path, capture.output.directory + "/transcription_attempts.jsonl");
  EXPECT_EQ(result->preview, std::nullopt);

  const auto lines = capture.transcript();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_of(lines[0], "type"), "transcript_segment");
  // The reply was padded with spaces; the line holds the trimmed text.
  EXPECT_EQ(text_of(lines[0], "text"), "the contract is signed");
  EXPECT_EQ(text_of(lines[1], "type"), "transcript_skipped_audio_chunk");
  EXPECT_EQ(text_of(lines[1], "reason"), "silence");
  EXPECT_EQ(capture.attempts().size(), 3u) << "two failed in the pass, one success in the repair";

  const auto stored = stored_status("m1");
  EXPECT_EQ(stored->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(stored->failed_chunks, 0u);
  EXPECT_EQ(stored->error, std::nullopt);
  EXPECT_EQ(result->transcription.segments, 1u);
  const auto summary_status = meetings::store::read_rolling_summary_status(capture.output).value();
  ASSERT_TRUE(summary_status);
  EXPECT_EQ(summary_status->phase, meetings::MeetingCaptureRollingSummaryPhase::stale);
  EXPECT_EQ(summary_status->version, 3u);
  // Two separate claims must be gone: the lease stored with the capture, and the entry in the
  // pipeline's own set of running transcriptions. An entry left behind would have the next repair
  // refused as already running.
  EXPECT_EQ(
      meetings::store::current_stage_lease(capture.output, meetings::store::MeetingCaptureProcessingStage::transcription).value(),
      std::nullopt);
  EXPECT_TRUE(pipeline.transcriptions.lock().value()->empty());
}

// The floor is lowered again so that both chunks are sent, and the model still answers 500. The
// repair returns a result instead of an error, even though it recovered nothing; the failure shows
// in the counts and in the stored status.
TEST_F(TranscriptRepair, ChunksThatStillFailKeepTheirLinesAndTheStatusIsRecounted) {
  test_support::LogCapture log("warn");
  const TestCapture capture = capture_with_two_failed_chunks();
  const auto before = platform::read_file(capture.output.transcript_path).value();
  test_support::ScopedEnv no_floor("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS", "-300");
  const auto result = repair();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->still_failed_chunks, 2u);
  EXPECT_FALSE(result->transcript_rewritten);
  EXPECT_FALSE(result->rolling_summary_marked_stale);
  // The file is compared as a whole, so rewriting the failed lines with a new error or in another
  // order would also fail here.
  EXPECT_EQ(platform::read_file(capture.output.transcript_path).value(), before);
  EXPECT_EQ(log.with("meeting transcript repair did not recover saved audio chunk").size(), 2u);
  // Still no chunk transcribed: still failed, with the chunks' last error.
  EXPECT_EQ(result->transcription.phase, MeetingCaptureTranscriptionPhase::failed);
  EXPECT_EQ(stored_status("m1")->phase, MeetingCaptureTranscriptionPhase::failed);
  EXPECT_EQ(stored_status("m1")->failed_chunks, 2u);
  EXPECT_TRUE(stored_status("m1")->error.value_or("").starts_with("No audio chunk could be transcribed (2 failed): "))
      << stored_status("m1")->error.value_or("");
}

// Neither chunk yields words: the audio of chunk 1 is gone, and chunk 2 is skipped under the
// normal floor. Replacing the failed line of chunk 2 with a skip rewrites the file but adds no
// text, so the summary stays valid and no status file is made for it.
TEST_F(TranscriptRepair, ADeletedChunkStaysFailedAndOnlyASkipRewritesWithoutStaleMark) {
  test_support::LogCapture log("warn");
  const TestCapture capture = capture_with_two_failed_chunks();
  write_rolling_summary(capture);
  fs::remove(capture.output.directory + "/mic/000001.wav");
  const auto result = repair();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->still_failed_chunks, 1u);
  EXPECT_EQ(result->skipped_chunks, 1u);
  EXPECT_TRUE(result->transcript_rewritten);
  EXPECT_FALSE(result->transcript_content_changed);
  EXPECT_FALSE(result->rolling_summary_marked_stale);
  EXPECT_FALSE(fs::exists(meetings::store::meeting_rolling_summary_status_path(capture.output)));
  EXPECT_EQ(log.with("meeting transcript repair could not read saved audio chunk").size(), 1u);
  EXPECT_EQ(text_of(capture.transcript()[0], "type"), "transcript_failed_audio_chunk");
}

TEST_F(TranscriptRepair, RefusedWhileRecordingOrWhileTranscriptionRuns) {
  make_capture("meeting-capture-1", "m1", meetings::MeetingCapturePhase::recording);
  auto refused = repair();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "End the meeting capture before transcribing it.");

  // Clears the active recording, so that the repair finds the second capture, made under the same
  // meeting id, and not the one that is still recording.
  pipeline.registry.lock().value()->active.reset();
  const TestCapture capture = make_capture("meeting-capture-2", "m1");
  // The claim is kept in a variable because it holds only as long as the guard lives. It is made
  // for the capture id, while the repair is asked for by meeting id.
  const auto claim = meetings::capture::MeetingCaptureWorkerInProgressGuard::try_acquire(
                         pipeline.transcriptions, "meeting-capture-2", "lock failed")
                         .value();
  refused = repair();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Meeting transcription is already running.");
  EXPECT_EQ(stored_status("m1"), std::nullopt) << "a failed repair stores no status";
}

// The lease is taken over while the request for chunk 1 is in flight, so the loss is noticed
// before chunk 2 starts. The words received for chunk 1 must not reach the transcript, and the
// status must stay as the pass left it.
TEST_F(TranscriptRepair, ALeaseLostBetweenChunksEndsTheRepairUnpublished) {
  test_support::LogCapture log("warn");
  const TestCapture capture = capture_with_two_failed_chunks();
  const auto before = platform::read_file(capture.output.transcript_path).value();
  const auto status_before = stored_status("m1");
  script("remote/a", [] { return test_support::reply_json(200, R"({"text":"words"})"); });
  test_support::ScopedEnv no_floor("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS", "-300");
  hold_replies();
  // The first pass has already sent requests to this peer, so the thread waits for one more than
  // this number rather than for the first.
  const std::size_t before_requests = peer.requests().size();
  // The repair blocks this thread while replies are held, so the takeover needs a second one. It
  // acts only once the request has arrived and releases the replies last, so the repair cannot go
  // on before the lease has changed hands.
  std::thread take_over([&] {
    ASSERT_TRUE(peer.wait_for_requests(before_requests + 1, std::chrono::seconds(5)));
    take_over_lease(capture.output);
    release_replies();
  });
  const auto result = repair();
  // Joined before the fatal check below: leaving the test early with a thread still joinable would
  // end the whole program.
  take_over.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "meeting capture processing lease was lost before repairing meeting transcript chunk: "
            "stage=Transcription owner=" +
                meetings::store::processing_lease_owner() + " attempt=1");
  EXPECT_EQ(platform::read_file(capture.output.transcript_path).value(), before);
  EXPECT_EQ(stored_status("m1"), status_before);
  EXPECT_TRUE(log.with("lease release failed").empty());
}

TEST_F(TranscriptRepair, APreviewTranscribesASparseTranscriptIntoItsOwnFiles) {
  TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.add_chunk(microphone_source, 2, tone_bytes());
  capture.stop();
  // Each chunk gets the single word `ok`, which makes two segments but still a sparse transcript,
  // as a preview needs.
  script("remote/a", [] { return test_support::reply_json(200, R"({"text":"ok"})"); });
  ASSERT_TRUE(transcribe_target_with_candidates(pipeline, capture.target(), {"remote/a"}, true, pipeline.stop_token()));
  // Taken after the pass and before the preview, these three values are compared at the end to
  // show that the preview left the transcript, the attempts log and the status alone.
  const auto transcript_before = platform::read_file(capture.output.transcript_path).value();
  const auto attempts_before = capture.attempts().size();
  const auto status_before = stored_status("m1");
  script("remote/better", [] {
    return test_support::reply_json(
        200, R"({"text":"We agreed the budget for the launch campaign and Maria drafts the contract before Friday"})");
  });

  TranscriptRepairOptions options;
  options.mode = Mode::sparse_transcript_preview;
  // The names are equal once trimmed, so they count as the one explicit model a preview must have.
  options.models = std::vector<std::string>{" remote/better ", "remote/better"};
  const auto result = repair(options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->selected_chunks, 2u);
  EXPECT_EQ(result->repaired_chunks, 2u);
  // Two chunks count as repaired, yet nothing is rewritten, because their lines went to the
  // preview file. Going from sparse to useful is what counts as improved.
  EXPECT_FALSE(result->transcript_rewritten);
  EXPECT_FALSE(result->transcript_content_changed);
  ASSERT_TRUE(result->preview);
  EXPECT_EQ(result->preview->baseline_signal, meetings::MeetingTranscriptSignal::sparse);
  EXPECT_EQ(result->preview->candidate_signal, meetings::MeetingTranscriptSignal::useful);
  EXPECT_TRUE(result->preview->candidate_improved);
  EXPECT_EQ(result->preview->candidate_path, meetings::store::transcript_repair_preview_path(capture.output));
  EXPECT_EQ(capture.lines(meetings::store::transcript_repair_preview_path(capture.output)).size(), 2u);
  EXPECT_EQ(capture.lines(meetings::store::transcript_repair_preview_attempts_path(capture.output)).size(), 2u);
  EXPECT_EQ(platform::read_file(capture.output.transcript_path).value(), transcript_before);
  EXPECT_EQ(capture.attempts().size(), attempts_before);
  EXPECT_EQ(stored_status("m1"), status_before);
}

TEST(RepairedTranscriptRecords, AReplacedChunkStandsOnceWhereItsLastLineStood) {
  using meetings::capture::MeetingCaptureTranscriptJsonlRecord;
  using meetings::capture::TranscriptChunkKey;
  const TranscriptChunkKey a{"microphone", "mic/000001.wav", 1};
  const TranscriptChunkKey b{"microphone", "mic/000002.wav", 2};
  const auto line = [](std::string name, std::optional<TranscriptChunkKey> key) {
    return MeetingCaptureTranscriptJsonlRecord{json::Value::object({{"n", name}}), "t", std::move(key)};
  };
  const std::vector<MeetingCaptureTranscriptJsonlRecord> records{
      line("1", b), line("2 a failed", a), line("3", std::nullopt), line("4", b), line("5 a failed", a)};
  // The second replacement has the same sequence as a but another source and path, so it is a
  // different key. No record carries that key, and it must not add a line.
  const std::map<TranscriptChunkKey, TranscriptRepairReplacement> replacements{
      {a, {json::Value::object({{"n", "a repaired"}}), TranscriptRepairReplacement::Kind::segment}},
      {TranscriptChunkKey{"system_audio", "system/000001.wav", 1},
       {json::Value::object({{"n", "no line"}}), TranscriptRepairReplacement::Kind::skipped}}};
  std::vector<std::string> names;
  for (const json::Value& value : repaired_transcript_records(records, replacements))
    names.push_back(text_of(value, "n"));
  EXPECT_EQ(names, (std::vector<std::string>{"1", "3", "4", "a repaired"}));
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
