/*
 * Runs final and live transcription passes against scripted model replies and checks the
 * transcript, attempts, status, lease and the hooks for summary and notes. A test makes a capture,
 * adds chunks, usually stops it, starts a pass and waits for its end before reading results,
 * because a started pass works in the background. To act in the middle of a pass, a test holds the
 * replies, waits until the request has arrived, acts and then releases them. Replies and recorded
 * hook calls carry over within a test, so a second pass is judged by what it adds.
 */
#include "desktop/meetings/transcription/transcription_pass.h"

#include <gtest/gtest.h>

#include "desktop/meetings/capture/capture_runtime.h"
#include "pass_test_support.h"
#include "platform/files.h"
#include "support/log_capture.h"
#include "support/small_disk.h"

namespace tarvik::desktop::meetings::transcription {
namespace {

using namespace testing;
using meetings::capture::microphone_source;
using meetings::capture::system_audio_source;

class TranscriptionPass : public PassTest {
 protected:
  // Two models let a test see the order in which they are tried. With the floor variable cleared,
  // the normal silence floor applies and the silent chunks of these tests are skipped.
  TranscriptionPass() {
    env.set("TARVIK_MEETING_TRANSCRIPTION_MODELS", "remote/a,remote/b")
        .set("TARVIK_MEETING_TRANSCRIPTION_MODEL", std::nullopt)
        .set("TARVIK_MEETING_TRANSCRIPTION_LANGUAGE", std::nullopt)
        .set("TARVIK_MEETING_TRANSCRIPTION_MIN_RMS_DBFS", std::nullopt);
  }

  // Runs a final pass to its end.
  void run_final(const TestCapture& capture) {
    // Success here only says that the start was accepted; the outcome is read from the status
    // afterwards. The start goes by meeting id, the wait by capture id. A failed assertion leaves
    // only this helper, and the calling test continues.
    ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, capture.meeting_id));
    ASSERT_TRUE(wait_for_pass_end(capture.capture_id));
  }
};

// Three chunks are listed but only two are distinct, so there are two lines, and just one request,
// since the silent chunk is not sent.
TEST_F(TranscriptionPass, AFinalPassTranscribesSkipsSilenceAndHandlesARepeatedChunkOnce) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.add_chunk(microphone_source, 2, silence_bytes());
  capture.add_chunk(microphone_source, 1, tone_bytes());  // listed twice
  capture.stop();
  run_final(capture);

  const auto lines = capture.transcript();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_of(lines[0], "type"), "transcript_segment");
  EXPECT_EQ(text_of(lines[0], "text"), "hello world");
  EXPECT_EQ(text_of(lines[0], "model"), "remote/a");
  EXPECT_EQ(text_of(lines[0], "started_at"), "2025-01-01T10:00:00+00:00");
  EXPECT_EQ(text_of(lines[0], "audio_path"), capture.output.directory + "/mic/000001.wav");
  EXPECT_EQ(text_of(lines[1], "type"), "transcript_skipped_audio_chunk");
  EXPECT_EQ(text_of(lines[1], "reason"), "silence");
  EXPECT_EQ(capture.attempts().size(), 1u) << "the silent chunk is not sent";
  // The first model answered with words, so the second was not asked.
  EXPECT_EQ(requested_models(), std::vector<std::string>{"remote/a"});

  const auto status = stored_status("m1");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(status->segments, 1u);
  EXPECT_EQ(status->skipped_chunks, 1u);
  EXPECT_EQ(status->provider, "openrouter");
  // One summary call follows each of the two handled chunks, the skipped one included. The final
  // summary and then the notes come once the transcript is complete.
  EXPECT_EQ(hook_calls(), (std::vector<std::string>{"summary meeting-capture-1", "summary meeting-capture-1",
                                                    "summary meeting-capture-1 final", "notes meeting-capture-1"}));
  EXPECT_EQ(
      meetings::store::current_stage_lease(capture.output, meetings::store::MeetingCaptureProcessingStage::transcription).value(),
      std::nullopt)
      << "the lease is released";
}

// Models are tried until one returns words. If all answers are blank the chunk is skipped; if one
// failed and none gave words it counts as failed, even though another answered blank.
TEST_F(TranscriptionPass, TheModelsOfAChunkAreTriedInOrder) {
  struct Case {
    const char* name;
    std::function<Reply()> first, second;
    std::string type;    // of the chunk's line
    // Model and reason are compared in full, but for a failure this is just the start of the
    // error, because the text of the first model's failure follows it.
    std::string detail;  // its model, reason or error
    std::vector<std::string> outcomes;
    // The chunk is the only one in its capture, so its failure fails the whole stage, while a
    // skipped chunk still lets the stage complete.
    MeetingCaptureTranscriptionPhase phase = MeetingCaptureTranscriptionPhase::completed;
  };
  const auto failure = [] { return test_support::reply_json(500, R"({"error":{"message":"down"}})"); };
  const auto blank = [] { return test_support::reply_json(200, R"({"text":"  \n "})"); };
  const auto words = [] { return test_support::reply_json(200, R"({"text":" second says "})"); };
  const Case cases[] = {
      {"first fails, second answers", failure, words, "transcript_segment", "remote/b", {"failed", "success"}},
      {"both blank", blank, blank, "transcript_skipped_audio_chunk", "empty_transcript",
       {"empty_transcript", "empty_transcript"}},
      {"one fails, one blank", failure, blank, "transcript_failed_audio_chunk",
       "All meeting transcription candidates failed: remote/a: ", {"failed", "empty_transcript"},
       MeetingCaptureTranscriptionPhase::failed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script("remote/a", c.first);
    script("remote/b", c.second);
    // Each case gets its own capture and meeting, so transcripts, attempts and status of an
    // earlier case cannot mix in. The two models are scripted anew each time.
    const std::string id = "meeting-capture-" + std::to_string(++n);
    const TestCapture capture = make_capture(id, "m" + std::to_string(n));
    capture.add_chunk(microphone_source, 1, tone_bytes());
    capture.stop();
    run_final(capture);
    const auto lines = capture.transcript();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text_of(lines[0], "type"), c.type);
    if (c.type == "transcript_segment") {
      EXPECT_EQ(text_of(lines[0], "model"), c.detail);
      EXPECT_EQ(text_of(lines[0], "text"), "second says");
    } else if (c.type == "transcript_skipped_audio_chunk") {
      EXPECT_EQ(text_of(lines[0], "reason"), c.detail);
    } else {
      // The error lists the models in the order tried, joined by a semicolon: first `remote/a`
      // with its failure, then `remote/b: empty transcript`.
      EXPECT_TRUE(text_of(lines[0], "error").starts_with(c.detail)) << text_of(lines[0], "error");
      EXPECT_TRUE(text_of(lines[0], "error").ends_with("; remote/b: empty transcript")) << text_of(lines[0], "error");
      // The audio was read before the models failed, so its level is known and recorded. A chunk
      // that cannot be read has none.
      EXPECT_TRUE(lines[0].find("rms_dbfs") != nullptr);
    }
    // The attempts log has one entry for each model tried, not one for each chunk. A failure
    // followed by an answer gives `failed`, `success`.
    std::vector<std::string> outcomes;
    for (const auto& attempt : capture.attempts()) outcomes.push_back(text_of(attempt, "outcome"));
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(stored_phase(capture.meeting_id), c.phase);
  }
}

// With no segment at all, two failures outweigh the one skip and the stage fails. A stage that
// ends so is open to another start, unlike a completed one.
TEST_F(TranscriptionPass, ChunksThatAllFailFailTheStageAndAreTriedAgainOnceTheCauseIsGone) {
  const auto down = [] { return test_support::reply_json(500, R"({"error":{"message":"down"}})"); };
  script("remote/a", down);
  script("remote/b", down);
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.add_chunk(microphone_source, 2, silence_bytes());
  capture.add_chunk(microphone_source, 3, tone_bytes());
  capture.stop();
  run_final(capture);

  // Not a silent meeting: the stage failed with the chunks' error, and no notes were asked for.
  const auto failed = stored_status("m1");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->phase, MeetingCaptureTranscriptionPhase::failed);
  EXPECT_EQ(failed->failed_chunks, 2u);
  EXPECT_EQ(failed->skipped_chunks, 1u);
  EXPECT_EQ(failed->segments, 0u);
  EXPECT_TRUE(failed->error.value_or("").starts_with(
      "No audio chunk could be transcribed (2 failed): All meeting transcription candidates failed: remote/a: "))
      << failed->error.value_or("");
  // Each of the three chunks still triggers a summary call, but neither the final summary nor the
  // notes follow a failed stage.
  EXPECT_EQ(hook_calls(), (std::vector<std::string>{"summary meeting-capture-1", "summary meeting-capture-1",
                                                    "summary meeting-capture-1"}));

  // The model answers again: the failed chunks are transcribed in place of their lines, then the notes.
  script("remote/a", [] { return test_support::reply_json(200, R"({"text":"the budget is approved"})"); });
  run_final(capture);
  const auto lines = capture.transcript();
  ASSERT_EQ(lines.size(), 3u);
  // The lines were failed, skipped, failed. The failed ones are gone and the new segments stand
  // after the skip that was kept, so the silent chunk now comes first.
  EXPECT_EQ(text_of(lines[0], "type"), "transcript_skipped_audio_chunk");
  for (const auto& line : {lines[1], lines[2]}) {
    EXPECT_EQ(text_of(line, "type"), "transcript_segment");
    EXPECT_EQ(text_of(line, "text"), "the budget is approved");
  }
  const auto completed = stored_status("m1");
  EXPECT_EQ(completed->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(completed->failed_chunks, 0u);
  EXPECT_EQ(completed->segments, 2u);
  EXPECT_EQ(completed->error, std::nullopt);
  // The list still holds the calls of the failed pass, so only the last call is looked at.
  EXPECT_EQ(hook_calls().back(), "notes meeting-capture-1");
}

// Both chunks have sequence 1 and differ in source, so they must not be taken for the same chunk.
// Losing the microphone file must not keep the system audio from being transcribed.
TEST_F(TranscriptionPass, AnUnreadableChunkIsAFailedLineWithoutLevelAndThePassGoesOn) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.add_chunk(system_audio_source, 1, tone_bytes());
  fs::remove(capture.output.directory + "/mic/000001.wav");
  capture.stop();
  run_final(capture);
  const auto lines = capture.transcript();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_of(lines[0], "type"), "transcript_failed_audio_chunk");
  EXPECT_EQ(text_of(lines[0], "error"), "failed to read audio chunk " + capture.output.directory +
                                            "/mic/000001.wav: No such file or directory");
  EXPECT_EQ(lines[0].find("rms_dbfs"), nullptr);
  EXPECT_EQ(text_of(lines[1], "type"), "transcript_segment");
  const auto status = stored_status("m1");
  // One transcribed chunk is enough for the stage to complete. The failure is still reported
  // through the count and the error text, so a completed status can carry an error.
  EXPECT_EQ(status->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(status->failed_chunks, 1u);
  EXPECT_EQ(status->error, "Transcript saved with 1 audio chunk that could not be transcribed.");
}

TEST_F(TranscriptionPass, AFinishedTranscriptIsRecoveredWithoutAPass) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.stop();
  run_final(capture);
  // State after the first pass, against which the second start is compared: it must send nothing,
  // call no hook and leave the file as it is.
  const auto before = platform::read_file(capture.output.transcript_path).value();
  const std::size_t requests = peer.requests().size();
  const std::size_t calls = hook_calls().size();

  ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, "m1"));
  // Looked at right after the start, without waiting, since a running pass would have its entry
  // here. The start still reports success, as there is nothing left to do.
  EXPECT_TRUE(pipeline.transcriptions.lock().value()->empty()) << "no task was started";
  EXPECT_EQ(stored_phase("m1"), MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(platform::read_file(capture.output.transcript_path).value(), before);
  EXPECT_EQ(peer.requests().size(), requests);
  EXPECT_EQ(hook_calls().size(), calls);
}

// The pass is called directly, so it runs on this thread and needs no wait. The capture is never
// stopped, but its one chunk has a line after the first run, so the second run has nothing to
// transcribe.
TEST_F(TranscriptionPass, AFinalPassOverACoveredCaptureWithoutAStopWritesNothing) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  const auto first =
      transcribe_target_with_candidates(pipeline, capture.target(), {"remote/a"}, true, pipeline.stop_token());
  ASSERT_TRUE(first) << first.error().message;
  const auto before = platform::read_file(capture.output.transcript_path).value();
  const std::size_t calls = hook_calls().size();

  const auto again =
      transcribe_target_with_candidates(pipeline, capture.target(), {"remote/a"}, true, pipeline.stop_token());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(platform::read_file(capture.output.transcript_path).value(), before);
  const auto calls_after = hook_calls();
  // Only the calls added by the second run are compared. It asks for the final summary again, but
  // not for the notes.
  EXPECT_EQ(std::vector<std::string>(calls_after.begin() + calls, calls_after.end()),
            std::vector<std::string>{"summary meeting-capture-1 final"});
}

TEST_F(TranscriptionPass, ALeaseOfAnotherProcessLeavesThePendingStatus) {
  test_support::LogCapture log("warn");
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.stop();
  // Planted before the start, so the pass finds the stage taken from the outset and never gets to
  // a chunk.
  lease_to_another_process(capture.output);
  run_final(capture);
  const auto waiting = stored_status("m1");
  ASSERT_TRUE(waiting);
  // A lease held elsewhere is not a failure of this stage: the status stays pending and its error
  // names the holder that is being waited for.
  EXPECT_EQ(waiting->phase, MeetingCaptureTranscriptionPhase::pending);
  // The heartbeat time differs from run to run, so it is read from the lease file to build the
  // expected text.
  const std::string heartbeat = meetings::store::read_processing_leases(capture.output).value().leases.at(0).heartbeat_at;
  EXPECT_EQ(waiting->error, "Meeting transcription is already leased by another worker. Waiting for "
                            "stage=Transcription owner=tarvik-brenvic:1 attempt=1 heartbeat_at=" + heartbeat);
  EXPECT_FALSE(fs::exists(capture.output.transcript_path));
  EXPECT_EQ(log.with("meeting capture transcription failed: Meeting transcription is already leased by another worker.")
                .size(),
            1u);
  EXPECT_TRUE(hook_calls().empty());
}

TEST_F(TranscriptionPass, ALeaseThatCannotBeWrittenFailsTheStageAndTheNextStartTriesAgain) {
  TARVIK_ON_A_SMALL_DISK();
  const fs::path disk = test_support::mount_small_disk(4u << 20);
  // Set before the capture is made, so that its files, and the lease written later, lie on the
  // small disk.
  captures = disk / "captures";
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.stop();

  // Filled only after the chunk and the manifest are written, so the shortage hits the pass and
  // not the preparation.
  test_support::fill_disk(disk);
  run_final(capture);
  const auto failed = stored_status("m1");
  ASSERT_TRUE(failed);
  // The pass could not take the lease, yet the failed status is stored with the system's reason.
  // The stage must not be left looking as if it were still waiting.
  EXPECT_EQ(failed->phase, MeetingCaptureTranscriptionPhase::failed);
  EXPECT_NE(failed->error.value_or("").find("No space left on device"), std::string::npos)
      << failed->error.value_or("");

  // Freeing the space is all that changes. The same start now completes, so the earlier failure
  // left nothing behind that blocks a new pass.
  fs::remove(disk / "filler");
  run_final(capture);
  const auto completed = stored_status("m1");
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->phase, MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(completed->segments, 1u);
}

TEST_F(TranscriptionPass, ALeaseTakenOverWhileAChunkIsTranscribedEndsThePassUnpublished) {
  test_support::LogCapture log("warn");
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.stop();
  hold_replies();
  ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, "m1"));
  // Once the request has arrived, the pass is past its start and waiting for the reply. Taking the
  // lease now places the loss between sending the chunk and writing its line.
  ASSERT_TRUE(peer.wait_for_requests(1, std::chrono::seconds(5)));
  take_over_lease(capture.output);
  release_replies();
  ASSERT_TRUE(wait_for_pass_end(capture.capture_id));

  EXPECT_TRUE(capture.transcript().empty()) << "no segment line for the chunk";
  // The status belongs to the new holder from the moment the lease changes hands, so the old pass
  // must not overwrite it, not even to report its own failure.
  EXPECT_EQ(stored_phase("m1"), MeetingCaptureTranscriptionPhase::transcribing) << "no failed status";
  // The text names the lease this pass held.
  const auto warnings = log.with(
      "meeting capture transcription failed: meeting capture processing lease was lost "
      "before publishing transcript segment: stage=Transcription owner=" +
      meetings::store::processing_lease_owner() + " attempt=1");
  EXPECT_EQ(warnings.size(), 1u);
  // Ending without the lease must neither warn about the release nor remove the lease that the new
  // holder now has.
  EXPECT_TRUE(log.with("lease release failed").empty());
  EXPECT_TRUE(meetings::store::current_stage_lease(capture.output, meetings::store::MeetingCaptureProcessingStage::transcription)
                  .value()
                  .has_value())
      << "the new holder's lease stays";
}

// Two final passes may run at once. Each capture has one chunk and the replies are held, so every
// running pass shows as exactly one request.
TEST_F(TranscriptionPass, AThirdFinalPassWaitsForAPermit) {
  std::vector<TestCapture> passes;
  for (int i = 1; i <= 3; ++i) {
    passes.push_back(make_capture("meeting-capture-" + std::to_string(i), "m" + std::to_string(i)));
    passes.back().add_chunk(microphone_source, 1, tone_bytes());
    passes.back().stop();
  }
  hold_replies();
  for (const TestCapture& capture : passes)
    ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, capture.meeting_id));
  ASSERT_TRUE(peer.wait_for_requests(2, std::chrono::seconds(5)));
  // That a third request does not come can only be seen by giving it time to arrive. Two requests
  // have been seen before the wait, and there must still be two after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.requests().size(), 2u);
  // Each comparison adds 1 if true, so the sum is the number of passes still pending: the one
  // without a permit.
  int pending = 0;
  for (const TestCapture& capture : passes)
    pending += stored_phase(capture.meeting_id) == MeetingCaptureTranscriptionPhase::pending;
  EXPECT_EQ(pending, 1);
  // The first two passes can now finish and free their permits. The third must then complete
  // without being started again.
  release_replies();
  for (const TestCapture& capture : passes) {
    ASSERT_TRUE(wait_for_pass_end(capture.capture_id));
    EXPECT_EQ(stored_phase(capture.meeting_id), MeetingCaptureTranscriptionPhase::completed);
  }
}

TEST_F(TranscriptionPass, TwoFinalPassesShareTheOneLocalRunnerPermit) {
  // A stand-in speech-to-text program that notes how many runs overlap.
  const fs::path runs = temp.path() / "runs";
  fs::create_directories(runs);
  const fs::path program = temp.path() / "whisper-cli";
  // Each run creates a file named after its process id, counts such files, appends the count to
  // `overlap`, sleeps and removes its file. Two runs at once would make at least one of them write
  // 2. The loop at the end finds the argument after `-of` and writes the text to that name plus
  // `.txt`. Mode 0700 makes the script executable.
  ASSERT_TRUE(platform::write_file(program,
                                   "#!/bin/sh\n"
                                   "runs='" + runs.string() + "'\n"
                                   "touch \"$runs/running.$$\"\n"
                                   "ls \"$runs\" | grep -c '^running' >> \"$runs/overlap\"\n"
                                   "sleep 0.3\n"
                                   "rm \"$runs/running.$$\"\n"
                                   "while [ $# -gt 0 ]; do [ \"$1\" = -of ] && base=\"$2\"; shift; done\n"
                                   "echo 'local words' > \"$base.txt\"\n",
                                   0700));
  const fs::path model = temp.path() / "model.bin";
  ASSERT_TRUE(platform::write_file(model, "", 0600));
  // Clearing the concurrency variable leaves the limit at its default, which this test expects to
  // be one run at a time even with two passes active.
  env.set("TARVIK_MEETING_TRANSCRIPTION_MODELS", "local/whisper-base.en-q5_1")
      .set("TARVIK_WHISPER_CLI_PATH", program.string())
      .set("TARVIK_WHISPER_MODEL_PATH", model.string())
      .set("TARVIK_WHISPER_MAX_CONCURRENCY", std::nullopt);
  std::vector<TestCapture> passes;
  for (int i = 1; i <= 2; ++i) {
    passes.push_back(make_capture("meeting-capture-" + std::to_string(i), "m" + std::to_string(i)));
    passes.back().add_chunk(microphone_source, 1, tone_bytes());
    // Two chunks in each of two captures make four runs, which is why four counts are expected in
    // the end.
    passes.back().add_chunk(microphone_source, 2, tone_bytes());
    passes.back().stop();
  }
  for (const TestCapture& capture : passes)
    ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, capture.meeting_id));
  for (const TestCapture& capture : passes) {
    ASSERT_TRUE(wait_for_pass_end(capture.capture_id));
    const auto lines = capture.transcript();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text_of(lines[0], "text"), "local words");
    EXPECT_EQ(stored_status(capture.meeting_id)->provider, "local-whisper");
  }
  // Four runs each saw only themselves. An overlap would put a 2 in the list, and a missing run
  // would shorten it.
  EXPECT_EQ(platform::read_file(runs / "overlap").value(), "1\n1\n1\n1\n") << "one run at a time";
}

// The held reply keeps the first pass running while a final and then a live start are tried. Both
// report success although they start nothing, so callers need not check for a running pass first.
TEST_F(TranscriptionPass, ASecondStartWhileAPassRunsStartsNothing) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1");
  capture.add_chunk(microphone_source, 1, tone_bytes());
  capture.stop();
  hold_replies();
  ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, "m1"));
  ASSERT_TRUE(peer.wait_for_requests(1, std::chrono::seconds(5)));
  ASSERT_TRUE(spawn_meeting_capture_transcription(pipeline, "m1"));
  ASSERT_TRUE(spawn_live_transcription(pipeline, "m1"));
  release_replies();
  ASSERT_TRUE(wait_for_pass_end(capture.capture_id));
  // A second pass would have sent the chunk again or written another line for it.
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(capture.transcript().size(), 1u);
}

TEST_F(TranscriptionPass, ALivePassFollowsTheRecordingUntilItsStop) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1", meetings::MeetingCapturePhase::recording);
  // The recording process's lock: the pass must wait, not close the capture.
  auto recording = platform::FileLock::try_lock(capture.output.manifest_path, platform::LockKind::exclusive).value();
  ASSERT_TRUE(recording);
  install_live_transcription(pipeline);
  ASSERT_TRUE(spawn_live_transcription(pipeline, "m1"));
  // A missing status is turned into `failed`, so that it cannot pass for the expected pending.
  EXPECT_EQ(stored_phase("m1").value_or(MeetingCaptureTranscriptionPhase::failed),
            MeetingCaptureTranscriptionPhase::pending);
  capture.add_chunk(microphone_source, 1, tone_bytes());
  // The chunk was added after the pass had started, so its line shows that the running pass
  // notices new chunks in the manifest by itself.
  ASSERT_TRUE(wait_until([&] { return capture.transcript().size() == 1; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a poll with nothing new
  // Having caught up is not the end: while the capture is recording, the pass stays in this phase,
  // and an idle poll adds no summary call.
  EXPECT_EQ(stored_phase("m1"), MeetingCaptureTranscriptionPhase::transcribing);
  EXPECT_TRUE(hook_calls() == std::vector<std::string>{"summary meeting-capture-1"});

  capture.add_chunk(microphone_source, 2, tone_bytes());
  capture.stop();
  // Released only after the stop has been written. A free lock on a capture still marked as
  // recording means that the recorder is gone, and the pass would close the capture itself, as the
  // next test shows.
  recording.reset();
  ASSERT_TRUE(wait_for_pass_end(capture.capture_id));
  EXPECT_EQ(capture.transcript().size(), 2u);
  EXPECT_EQ(stored_phase("m1"), MeetingCaptureTranscriptionPhase::completed);
  EXPECT_EQ(hook_calls().back(), "notes meeting-capture-1");
}

// The capture is marked as recording, but nobody holds the lock on its manifest. The pass takes
// the recorder for gone, writes the interruption to the manifest and still completes with the
// saved chunk, so the test needs no `stop`.
TEST_F(TranscriptionPass, ALivePassWhoseRecorderIsGoneClosesTheCapture) {
  const TestCapture capture = make_capture("meeting-capture-1", "m1", meetings::MeetingCapturePhase::recording);
  capture.add_chunk(microphone_source, 1, tone_bytes());
  ASSERT_TRUE(spawn_live_transcription(pipeline, "m1"));
  ASSERT_TRUE(wait_for_pass_end(capture.capture_id));
  EXPECT_EQ(stored_phase("m1"), MeetingCaptureTranscriptionPhase::completed);
  const auto manifest = platform::read_file(capture.output.manifest_path).value();
  EXPECT_NE(manifest.find(R"("reason":"recording_interrupted")"), std::string::npos) << manifest;
}

// Live and final starts word the missing capture differently. A capture that exists but is still
// recording is refused for a final pass with a third text. All three come back from the start
// itself, before any pass runs.
TEST_F(TranscriptionPass, StartTextsForMissingCaptures) {
  const auto live = spawn_live_transcription(pipeline, "nobody");
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().message, "No meeting capture is available to transcribe.");
  const auto final_start = spawn_meeting_capture_transcription(pipeline, "nobody");
  ASSERT_FALSE(final_start);
  EXPECT_EQ(final_start.error().message, "No saved meeting capture is available to transcribe.");
  make_capture("meeting-capture-1", "m1", meetings::MeetingCapturePhase::recording);
  const auto recording = spawn_meeting_capture_transcription(pipeline, "m1");
  ASSERT_FALSE(recording);
  EXPECT_EQ(recording.error().message, "End the meeting capture before transcribing it.");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::transcription
