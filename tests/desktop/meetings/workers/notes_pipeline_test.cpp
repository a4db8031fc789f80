/*
 * Runs notes generation from transcript to published notes on the test's own thread, with a
 * scripted client giving the model answers. A test lays out the capture's files, queues answers in
 * the script and calls run(), then compares four things: the returned result, the files on disk,
 * the status in the registry and the requests that the script recorded. The order matters, because
 * a run consumes the queued answers as it asks its models and reads the transcript as it stands at
 * that moment. Between them the cases fix when a second model is asked, when a briefing stands in
 * for notes, and what a run may still write after it fails or loses its lease.
 */
#include "desktop/meetings/workers/notes_pipeline.h"

#include <gtest/gtest.h>

#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/notes/notes_instruction.h"
#include "desktop/meetings/notes/notes_response_format.h"
#include "desktop/meetings/workers/notes_worker.h"
#include "desktop/meetings/workers/worker_test_support.h"
#include "support/log_capture.h"

namespace tarvik::desktop::meetings::workers {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCaptureNotes;
using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCaptureNotesStatus;
using meetings::store::MeetingCaptureProcessingStage;
using test::ScriptedAnswer;

// The order of the pair counts: run() passes primary first, so it is asked first and is also the
// model named in a status when no model has answered.
constexpr std::string_view primary = "z-ai/glm-5.3-flash";
constexpr std::string_view fallback = "deepseek/deepseek-v4-flash";

// Complete enough to be accepted for a transcript with speech, since it has a specific summary and
// a section with an item. The "incomplete" case further down has only a generic summary and is
// turned away.
constexpr std::string_view notes_reply =
    R"({"summary":"The customer asked for a discount on the annual contract.",)"
    R"("sections":[{"title":"Pricing","section_kind":"key_points",)"
    R"("items":[{"text":"A discount was asked for on the annual contract","children":[]}]}]})";

// Its model name and summary differ from those in the scripted reply, so a test can tell from the
// result whether the notes were built from this briefing or from a model answer.
constexpr std::string_view briefing =
    R"({"capture_id":"meeting-capture-1","meeting_id":"m1","summary_path":"s","model":"briefing-model",)"
    R"("generated_at":"2026-01-05T10:00:00+00:00","version":2,"processed_segment_count":6,)"
    R"("summary":"The customer pressed for a lower price on the annual contract.",)"
    R"("key_points":[{"text":"A discount on the renewal is on the table","children":[]}]})";

class NotesPipeline : public ::testing::Test {
 protected:
  // A forced run generates again even when valid notes are on disk. Without force those notes are
  // returned and no model is asked, so tests that run twice must choose deliberately.
  Result<MeetingCaptureNotes> run(bool force = false,
                                  std::vector<std::string> models = {std::string(primary), std::string(fallback)}) {
    return generate_notes_with_client(pipeline, capture.target(), models, force, client);
  }
  // Unwraps the read result and leaves the optional, where nullopt means that no status has been
  // stored. The registry holds its own copy of the status, which the tests check separately.
  std::optional<MeetingCaptureNotesStatus> stored_status() const {
    return meetings::store::read_meeting_capture_notes_status(capture.output()).value();
  }
  std::optional<MeetingCaptureNotes> stored_notes() const {
    return meetings::store::read_meeting_capture_notes(capture.output()).value();
  }
  // Gives nullopt once a run has released the stage, so it shows both that a finished run let go
  // and who holds the stage after a takeover.
  std::optional<meetings::store::MeetingCaptureProcessingLease> notes_lease() const {
    return meetings::store::current_stage_lease(capture.output(), MeetingCaptureProcessingStage::final_notes).value();
  }
  // Keeps the order of the requests, so comparing it with {primary, fallback} checks the sequence
  // as well as the set of models.
  std::vector<std::string> models_asked() const {
    std::vector<std::string> models;
    for (const auto& request : script.requests()) models.push_back(request.model);
    return models;
  }
  void write_briefing() const { test::CaptureFixture::write_file(capture.output().rolling_summary_path, std::string(briefing)); }

  // Both settings are cleared for the length of a test, so values in the developer's environment
  // can't change the chosen model or switch speaker labelling on.
  test_support::ScopedEnv notes_model{"TARVIK_MEETING_NOTES_MODEL", std::nullopt};
  test_support::ScopedEnv diarization{"TARVIK_MEETING_DIARIZATION_MODE", std::nullopt};
  // Members are built from top to bottom and destroyed in reverse. The reference needs owner, the
  // capture needs the pipeline and the client needs the script, so moving one above what it uses
  // would bind it to an object that doesn't exist yet.
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  test::CaptureFixture capture{pipeline};
  test::Script script;
  test::ScriptedNotesClient client{script};
};

TEST_F(NotesPipeline, AnsweredNotesAreWrittenAndCompletedWithTheAnsweringModel) {
  capture.write_useful_transcript(6);
  script.push(ScriptedAnswer::reply(std::string(notes_reply)));
  const auto notes = run();
  ASSERT_TRUE(notes) << notes.error().message;
  EXPECT_EQ(notes->model, primary);
  // Reads the notes back from disk, so a field lost in writing or parsing would break the
  // equality.
  EXPECT_EQ(stored_notes(), *notes);
  const auto status = stored_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_EQ(status->model, primary);
  // A start time marks a status that came from a real run. Notes merely found on disk get a
  // completed status without one.
  EXPECT_TRUE(status->started_at);
  EXPECT_EQ(capture.registry_status()->notes->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_EQ(notes_lease(), std::nullopt) << "released";

  const auto requests = script.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].messages[0].content, meetings::notes::meeting_notes_instruction());
  // useful_sentence counts from 0, so index 5 is the last of the six segments. Finding it shows
  // that the end of the transcript reached the prompt.
  EXPECT_NE(requests[0].messages[1].content->find(test::useful_sentence(5)), std::string::npos);
  EXPECT_EQ(requests[0].max_tokens, 4200U);
  EXPECT_EQ(requests[0].temperature, 0.2F);
  EXPECT_EQ(requests[0].response_format, meetings::notes::meeting_notes_response_format());
  // The diarization mode is unset: the "disabled" status, no labels.
  EXPECT_EQ(capture.registry_status()->diarization->phase, meetings::MeetingCaptureDiarizationPhase::disabled);
}

TEST_F(NotesPipeline, ProviderPreferencesGoOnlyToTheDefaultModel) {
  struct Case {
    std::string_view model;
    bool routed;
  };
  // The comparison ignores case, outer blanks and a leading "~", so the second name still counts
  // as the default model. The last name is only a prefix of the default and gets no preferences.
  // The tidied form serves the comparison alone, since the request keeps the name as it was given.
  for (const Case c : {Case{"z-ai/glm-5.3-flash", true}, Case{"~Z-AI/GLM-5.3-Flash ", true},
                       Case{"deepseek/deepseek-v4-flash", false}, Case{"z-ai/glm-5.3", false}}) {
    SCOPED_TRACE(c.model);
    const auto request = notes_chat_request(std::string(c.model), "prompt");
    EXPECT_EQ(request.model, c.model) << "sent as configured";
    if (c.routed)
      EXPECT_EQ(json::to_string(request.provider.value()), R"({"require_parameters":true,"sort":"latency"})");
    else
      EXPECT_EQ(request.provider, std::nullopt);
  }
}

// Failed chunks and no segment say nothing about silence: no notes, no status.
TEST_F(NotesPipeline, ATranscriptWhoseChunksFailedMakesNoNotes) {
  // One failed chunk and one silent chunk, with no segment at all. The refusal says "1 failed", so
  // the silent chunk is not counted among the failures, and the text of the failure is carried
  // into the message.
  const std::string failed =
      R"({"type":"transcript_failed_audio_chunk","source":"microphone","sequence":1,"relative_path":"mic/000001.wav",)"
      R"("error":"Required local Whisper model is missing or unreadable at /m: No such file or directory"})";
  const std::string silent =
      R"({"type":"transcript_skipped_audio_chunk","source":"microphone","sequence":2,"relative_path":"mic/000002.wav",)"
      R"("reason":"silence"})";
  // The transcript holds one JSON record per line, so each record needs its own line end.
  test::CaptureFixture::write_file(capture.output().transcript_path, failed + "\n" + silent + "\n");
  const std::string refusal =
      "Meeting notes need a transcript: No audio chunk could be transcribed (1 failed): Required local Whisper model "
      "is missing or unreadable at /m: No such file or directory";
  // Force skips the reuse of existing notes but not the need for a usable transcript, so both
  // passes must give the same refusal.
  for (const bool force : {false, true}) {
    const auto notes = run(force);
    ASSERT_FALSE(notes) << "force " << force;
    EXPECT_EQ(notes.error().message, refusal);
  }
  // Queueing refuses straight away with the same text instead of starting a task that would fail
  // later. The empty claim set checked below shows that the refusal left no claim on the capture.
  EXPECT_EQ(meetings::workers::spawn_notes_generation(pipeline, capture.target()).error().message, refusal);
  EXPECT_FALSE(fs::exists(capture.output().notes_path));
  EXPECT_EQ(stored_status(), std::nullopt);
  EXPECT_TRUE(script.requests().empty());
  EXPECT_TRUE(pipeline.notes.lock().value()->empty());
}

TEST_F(NotesPipeline, AnEmptyTranscriptGivesNoSpeechNotesWithoutAModel) {
  // The transcript file exists but has no records, which counts as a capture without speech and
  // succeeds. A missing file is an error instead, as the last test shows.
  capture.write_transcript({});
  const auto notes = run();
  ASSERT_TRUE(notes) << notes.error().message;
  // The first model of the list is recorded although it was never asked.
  EXPECT_EQ(notes->model, primary);
  EXPECT_EQ(notes->summary, "No speech was detected in the captured transcript.");
  EXPECT_EQ(stored_status()->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_TRUE(script.requests().empty());
  EXPECT_EQ(capture.registry_status()->diarization, std::nullopt) << "no speaker step without segments";
}

TEST_F(NotesPipeline, ValidNotesOnDiskAreReturnedWithoutALeaseOrAModel) {
  capture.write_useful_transcript(6);
  script.push(ScriptedAnswer::reply(std::string(notes_reply)));
  const MeetingCaptureNotes first = run().value();
  // Empties the lease file after the first run, so an entry found at the end could only come from
  // the second run.
  ASSERT_TRUE(meetings::store::write_processing_leases_unlocked(capture.output(), {}));

  const auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first);
  const auto status = stored_status();
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::completed);
  // The status is written anew for the notes found on disk, and with no run behind it there is no
  // start time to record.
  EXPECT_EQ(status->started_at, std::nullopt);
  EXPECT_TRUE(meetings::store::read_processing_leases(capture.output()).value().leases.empty());
  EXPECT_EQ(script.requests().size(), 1U);
}

// No content, a time-out and incomplete notes lead on to the next model. Invalid JSON and a
// provider error such as HTTP 401 end the run at the first model, so those cases queue a single
// answer.
TEST_F(NotesPipeline, RetryableAnswersFallBackAndOtherFailuresStop) {
  capture.write_useful_transcript(6);
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    std::vector<std::string> models;
    std::optional<std::string> notes_model;  // none: the run fails
    std::string error;
  };
  const std::string p(primary), f(fallback);
  // When both models fail, the two errors are joined. The first loses its final full stop and
  // gains the model name, so "returned no content." becomes "returned no content from" the primary
  // model, and the second error follows unchanged after "also failed:".
  const Case cases[] = {
      {"no content, then notes", {ScriptedAnswer::empty(), ScriptedAnswer::reply(std::string(notes_reply))}, {p, f}, f, ""},
      {"a time-out, then notes",
       {ScriptedAnswer::fail("LLM API error: request timed out"), ScriptedAnswer::reply(std::string(notes_reply))},
       {p, f}, f, ""},
      {"incomplete, then notes",
       {ScriptedAnswer::reply(R"({"summary":"Tarvik generated meeting notes from the transcript."})"),
        ScriptedAnswer::reply(std::string(notes_reply))},
       {p, f}, f, ""},
      {"invalid JSON stops at once", {ScriptedAnswer::reply("Sorry, I cannot help with that.")}, {p},
       std::nullopt, "Meeting notes generation returned invalid JSON."},
      {"a provider failure stops at once", {ScriptedAnswer::fail("LLM API error: HTTP 401")}, {p}, std::nullopt,
       "LLM API error: HTTP 401"},
      {"both without content", {ScriptedAnswer::empty(), ScriptedAnswer::empty()}, {p, f}, std::nullopt,
       fmt::format("Meeting notes generation returned no content from {}. Fallback model {} also failed: Meeting "
                   "notes generation returned no content.",
                   p, f)},
      {"no content, then invalid JSON",
       {ScriptedAnswer::empty(), ScriptedAnswer::reply("[1, 2")}, {p, f}, std::nullopt,
       fmt::format("Meeting notes generation returned no content from {}. Fallback model {} also failed: Meeting "
                   "notes generation returned invalid JSON.",
                   p, f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the case before, because models_asked() reads everything the script
    // has recorded and would otherwise report both cases together.
    script.clear();
    for (const ScriptedAnswer& answer : c.answers) script.push(answer);
    // Created anew in each pass, so the count of warnings below covers this case alone.
    test_support::LogCapture logs("warn");
    // Force is needed here: the first case leaves valid notes on disk, and an unforced second case
    // would return them without asking a model.
    const auto notes = run(true);
    EXPECT_EQ(models_asked(), c.models);
    if (c.notes_model) {
      ASSERT_TRUE(notes) << notes.error().message;
      EXPECT_EQ(notes->model, *c.notes_model);
      EXPECT_EQ(stored_status()->model, *c.notes_model);
      EXPECT_EQ(stored_status()->phase, MeetingCaptureNotesPhase::completed);
      // Changing to the fallback is logged once and names both models, which lets a reader of the
      // log see which one was given up.
      const auto warnings = logs.with("trying fallback model");
      ASSERT_EQ(warnings.size(), 1U);
      EXPECT_NE(warnings[0].find(p), std::string::npos);
      EXPECT_NE(warnings[0].find(f), std::string::npos);
    } else {
      ASSERT_FALSE(notes);
      EXPECT_EQ(notes.error().message, c.error);
      // Clears notes left by an earlier successful case. Removing a file that isn't there only
      // returns false, so the later failing cases can repeat this.
      fs::remove(capture.output().notes_path);
    }
  }
}

TEST_F(NotesPipeline, AFailedRunStoresFailedWithTheStatusModel) {
  capture.write_useful_transcript(6);
  script.push(ScriptedAnswer::reply("not json"));
  ASSERT_FALSE(run());
  const auto status = stored_status();
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::failed);
  // No model produced notes, so the status names the first of the list, the one the run set out
  // with.
  EXPECT_EQ(status->model, primary);
  EXPECT_EQ(status->error, "Meeting notes generation returned invalid JSON.");
  EXPECT_TRUE(status->started_at);
  EXPECT_FALSE(fs::exists(capture.output().notes_path));
  EXPECT_EQ(notes_lease(), std::nullopt);
}

// When the primary and the fallback both time out, a stored briefing is turned into notes and the
// run succeeds. Without a briefing the joined error is returned and stored.
TEST_F(NotesPipeline, TimeOutsEverywhereAreRecoveredFromAUsefulBriefing) {
  capture.write_useful_transcript(6);
  for (bool with_briefing : {true, false}) {
    SCOPED_TRACE(with_briefing ? "with a briefing" : "without one");
    if (with_briefing) write_briefing();
    else fs::remove(capture.output().rolling_summary_path);
    // The pass with a briefing writes notes, and the unforced run of the second pass would simply
    // return them if they stayed.
    fs::remove(capture.output().notes_path);
    // Two time-outs are queued in each pass, one for each model, so nothing is left over for the
    // next pass.
    script.push(ScriptedAnswer::fail("LLM API error: request timed out"));
    script.push(ScriptedAnswer::fail("LLM API error: request timed out"));
    test_support::LogCapture logs("warn");
    const auto notes = run(false);
    if (with_briefing) {
      ASSERT_TRUE(notes) << notes.error().message;
      EXPECT_EQ(notes->model, "briefing-model");
      EXPECT_EQ(notes->summary, "The customer pressed for a lower price on the annual contract.");
      EXPECT_EQ(stored_status()->phase, MeetingCaptureNotesPhase::completed);
      EXPECT_EQ(logs.with("meeting notes generation recovered from rolling summary").size(), 1U);
    } else {
      ASSERT_FALSE(notes);
      EXPECT_EQ(notes.error().message,
                fmt::format("LLM API error: request timed out from {}. Fallback model {} also failed: LLM API error: "
                            "request timed out",
                            primary, fallback));
      EXPECT_EQ(stored_status()->phase, MeetingCaptureNotesPhase::failed);
      EXPECT_EQ(stored_status()->error, notes.error().message);
    }
  }
}

TEST_F(NotesPipeline, AForcedRunThatFailsPutsThePreviousStatusBack) {
  capture.write_useful_transcript(6);
  // The model name matches neither model of the run, and the old update time is fixed, so a status
  // that was rewritten instead of restored would fail the comparison of the whole struct below.
  MeetingCaptureNotesStatus previous =
      meetings::store::notes_status(capture.target(), MeetingCaptureNotesPhase::completed, "an-earlier-model", std::nullopt,
                             std::nullopt);
  previous.updated_at = "2026-01-01T09:00:00+00:00";
  ASSERT_TRUE(meetings::store::write_meeting_capture_notes_status(capture.output(), previous));
  script.push(ScriptedAnswer::fail("LLM API error: HTTP 500"));
  ASSERT_FALSE(run(true));
  EXPECT_EQ(stored_status(), previous);
  EXPECT_EQ(capture.registry_status()->notes->model, "an-earlier-model");
}

TEST_F(NotesPipeline, ALeaseTakenOverDuringTheModelCallPublishesNothing) {
  capture.write_useful_transcript(6);
  ScriptedAnswer answer = ScriptedAnswer::reply(std::string(notes_reply));
  // The hook runs inside the client call, when the run already holds its lease but hasn't
  // published. That is the gap in which a takeover has to be noticed.
  answer.during_call = [this] { capture.hand_stage_to_another_owner(MeetingCaptureProcessingStage::final_notes); };
  script.push(std::move(answer));
  const auto notes = run();
  ASSERT_FALSE(notes);
  EXPECT_TRUE(notes.error().message.starts_with("meeting capture processing lease was lost before publishing meeting "
                                                "notes artifact: stage=FinalNotes"))
      << notes.error().message;
  EXPECT_FALSE(fs::exists(capture.output().notes_path));
  // The status stays at "generating" because a run that has lost its lease no longer writes one,
  // not even "failed". The new owner's lease also stays, since the loser must not release what it
  // doesn't hold.
  EXPECT_EQ(stored_status()->phase, MeetingCaptureNotesPhase::generating);
  EXPECT_EQ(notes_lease()->owner, "tarvik-brenvic:1");
}

TEST_F(NotesPipeline, AStageHeldByAnotherWorkerIsRefusedAndTheStatusSaysForWhom) {
  capture.write_useful_transcript(6);
  capture.hand_stage_to_another_owner(MeetingCaptureProcessingStage::final_notes);
  // The forced run goes first, while no status exists yet, so the nullopt below shows that it
  // wrote nothing. The unforced run afterwards does store "pending", with the details of the
  // holder.
  const auto forced = run(true);
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error().message, "Meeting notes generation is already leased by another worker.");
  EXPECT_EQ(stored_status(), std::nullopt) << "a forced run changes no status";

  const auto notes = run();
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "Meeting notes generation is already leased by another worker.");
  const auto waiting = stored_status();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->phase, MeetingCaptureNotesPhase::pending);
  // The heartbeat is taken from the stored lease because it varies from one test run to the next.
  // The other details in the text are fixed.
  EXPECT_EQ(waiting->error, "Meeting notes generation is already leased by another worker. Waiting for "
                            "stage=FinalNotes owner=tarvik-brenvic:1 attempt=7 heartbeat_at=" +
                                notes_lease()->heartbeat_at);
  EXPECT_EQ(capture.registry_status()->notes->error, waiting->error);
}

TEST_F(NotesPipeline, AnEmptyModelListAsksTheNotesModelSetting) {
  // The blanks around the name are trimmed before it is used, as the request and the status below
  // show. This setting hides the cleared one of the fixture until the test ends.
  const test_support::ScopedEnv model("TARVIK_MEETING_NOTES_MODEL", " my/notes-model ");
  capture.write_useful_transcript(6);
  script.push(ScriptedAnswer::reply("nope"));
  // The empty list has to be passed explicitly, since leaving it out would select the two default
  // models. The answer isn't JSON, so the run stops after the one model from the setting.
  ASSERT_FALSE(run(false, {}));
  EXPECT_EQ(models_asked(), std::vector<std::string>{"my/notes-model"});
  EXPECT_EQ(stored_status()->model, "my/notes-model");
}

TEST_F(NotesPipeline, AnUnreadableSpeakerTranscriptFallsBackToThePlainTranscript) {
  capture.write_useful_transcript(6);
  // A broken speaker transcript costs only the speaker labels. The run logs one warning and sends
  // the plain transcript with "Unknown speaker" in the prompt.
  test::CaptureFixture::write_file(capture.output().speaker_transcript_path, "{ not a speaker transcript");
  script.push(ScriptedAnswer::reply(std::string(notes_reply)));
  test_support::LogCapture logs("warn");
  ASSERT_TRUE(run());
  EXPECT_EQ(logs.with("meeting speaker diarization failed; falling back to raw transcript").size(), 1U);
  EXPECT_NE(script.requests()[0].messages[1].content->find("Unknown speaker"), std::string::npos);
}

TEST_F(NotesPipeline, WithoutATranscriptFileTheRunFails) {
  const auto notes = run();
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "No transcript is available for meeting notes generation.");
  // Unlike a transcript whose chunks failed, which leaves no status, a missing file is recorded as
  // a failed run.
  EXPECT_EQ(stored_status()->phase, MeetingCaptureNotesPhase::failed);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::workers
