// The meeting road end to end: a sentence spoken into the microphone of a
// private PipeWire session is recorded, transcribed by the local
// speech-to-text program while the meeting runs, and made into notes by the
// control plane (the local test peer) once the recording ends. A new process
// (tarvik-invoke on the same home) then finds the capture on disk: its
// transcript, nothing left to reconcile, the stored notes, and a forced
// remake that fails in local-dev without a key and puts the status back.
// After a worker process is killed while it holds a capture's transcription
// lease, one reconcile of this process takes the capture to its notes.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "desktop/core/app/app_state.h"
#include "base/env.h"
#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/manifest.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/store/processing_lease_store.h"
#include "desktop/meetings/processing/processing_scheduler.h"
#include "desktop/meetings/completion/app_handle.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/workers/workers.h"
#include "desktop/meetings/transcription/transcription_pass.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/command_support.h"
#include "support/eventually.h"
#include "support/line_reader.h"
#include "support/http_peer.h"
#include "support/meeting_invoke.h"
#include "support/pipewire_session.h"
#include "support/scoped_env.h"
#include "road_setup.h"
#include "transcription/stt_fixtures.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meetings::MeetingCaptureNotesPhase;
using test_support::eventually;

constexpr std::string_view meeting_id = "local-meeting-renewal";
// Spliced unescaped into the JSON of scripted_notes_reply() and later compared whole with the
// stored summary, so it must hold no quote, backslash or line break.
constexpr std::string_view scripted_summary =
    "The customer asked for a discount on the annual contract, and the team will answer with a revised offer.";

// Puts the notes document together as text and leaves its wrapping to road_setup::notes_reply.
// Both tests that make notes use this one reply, so a stored summary equal to scripted_summary
// shows that the notes came from the peer.
std::string scripted_notes_reply() {
  const std::string notes = std::string(R"({"summary":")") + std::string(scripted_summary) +
                            R"(","sections":[{"title":"Key Operational Points","items":[)"
                            R"({"text":"A discount on the annual contract is requested by the customer.","children":[]}]}],)"
                            R"("follow_ups":[{"task":"Send the revised contract offer","source":"explicit","confidence":"high"}]})";
  return road_setup::notes_reply(notes);
}

// Folds a failed lookup and a meeting without a status into the same nullopt. The polling loops
// can then treat either as "not yet" and ask again until their time is up.
std::optional<meetings::MeetingCaptureStatus> status_of(meetings::capture::Pipeline& pipeline, std::string_view id) {
  auto status = meetings::capture::meeting_capture_status_for_meeting(pipeline, id);
  return status ? *status : std::nullopt;
}

// An ended capture in the workspace, as a recording leaves it: one chunk of
// flite speech from the microphone.
meetings::MeetingCaptureOutput write_spoken_capture(const fs::path& workspace, const std::string& capture_id,
                                                    std::string_view meeting) {
  const auto output = meetings::capture::prepare_capture_output(workspace / "meetings" / "captures", capture_id).value();
  // The same file is named three times: here, in the record's relative_path and through sequence
  // 1. The three must change together, or the manifest points at audio that is not there.
  const fs::path chunk = fs::path(output.directory) / "mic" / "000001.wav";
  fs::create_directories(chunk.parent_path());
  tarvik::transcription::test::flite_wav(chunk, "The customer asked for a discount on the annual contract.");
  // Read after the speech is written, because both counts in the audio record come from this size.
  const std::uintmax_t chunk_bytes = fs::file_size(chunk);
  meetings::capture::CaptureStartedRecord started{.capture_id = capture_id, .meeting_id = std::string(meeting),
                                                .started_at = "2026-12-01T09:00:00+00:00"};
  // The counts leave out 44 bytes of the file and take two bytes for a frame. A file of 160,044
  // bytes is recorded with a byte_count of 160,000 and a frame_count of 80,000.
  meetings::capture::AudioChunkRecord audio{.capture_id = capture_id,
                                          .meeting_id = std::string(meeting),
                                          .source = "microphone",
                                          .sequence = 1,
                                          .path = chunk.string(),
                                          .relative_path = "mic/000001.wav",
                                          .started_at = "2026-12-01T09:00:00+00:00",
                                          .ended_at = "2026-12-01T09:00:05+00:00",
                                          .frame_count = (chunk_bytes - 44) / 2,
                                          .byte_count = chunk_bytes - 44};
  meetings::capture::CaptureStoppedRecord stopped{.capture_id = capture_id, .meeting_id = std::string(meeting),
                                                .stopped_at = "2026-12-01T09:00:05+00:00",
                                                .reason = std::nullopt};
  // The records go in as a recording produces them: start, chunk, stop. These checks are EXPECT
  // and not ASSERT because a fatal gtest assertion returns without a value, which does not compile
  // in a function that returns the output.
  EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, started));
  EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, audio));
  EXPECT_TRUE(meetings::capture::append_manifest_record(output.manifest_path, stopped));
  return output;
}

// Ties the crash test to its second process: the parent sets it on the child alone, with the
// capture directory as its value. In an ordinary run it is unset and the lease holder skips
// itself.
constexpr std::string_view lease_holder_variable = "TARVIK_TEST_TRANSCRIPTION_LEASE_DIRECTORY";

// Member order matters here. The paths are built from root_, and pipeline is a reference into
// owner, so each must follow what it is built from. Destruction runs the other way, which lets go
// of the pipeline before the temporary directory.
class MeetingNotesGoal : public ::testing::Test {
 protected:
  // The control plane of an employee build, played by the peer, answering
  // the notes with scripted_notes_reply().
  std::shared_ptr<meetings::completion::MeetingCompletionAppHandle> control_plane_for_notes(test_support::HttpPeer& peer,
                                                                                         AppState& state) {
    return road_setup::control_plane_for_notes(peer, state, pipeline, scripted_notes_reply());
  }

  // Runs one command in a process of its own and waits for its output. That process gets
  // root_.path() and the model but nothing of this fixture's pipeline, so whatever it knows of a
  // capture it has read from disk.
  platform::Output invoke(std::string_view command, std::string_view arguments) const {
    return test_support::invoke_meeting_command(TARVIK_INVOKE_PATH, TARVIK_STT_PATH, root_.path(), model_, command,
                                                arguments);
  }

  platform::TempDir root_ = platform::TempDir::create("notes-goal-").value();
  fs::path home_ = root_.path() / "home";
  fs::path workspace_ = home_ / "output";
  fs::path model_ = root_.path() / "model.bin";
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
};

TEST_F(MeetingNotesGoal, ASpokenSentenceBecomesNotesThatANewProcessFindsOnDisk) {
  ASSERT_TRUE(platform::write_file(model_, "", 0600));
  // Declared before the peer, the state and the session, so it is destroyed after them and the
  // environment stays in place while they are still alive.
  test_support::ScopedEnv env;
  road_setup::use_local_speech_program(env, TARVIK_STT_PATH, model_);

  // The peer plays the control plane of an employee build.
  test_support::HttpPeer peer;
  AppState state(workspace_, DesktopDistribution::employee);
  const auto handle = control_plane_for_notes(peer, state);

  // The private session has to be up before the capture starts, since both the recorder and the
  // played sentence use it.
  auto session = test_support::PipeWireTestSession::start();
  ASSERT_TRUE(session) << session.error().message;
  // Both installs come before the capture starts: the first lets transcription run during the
  // recording, the second turns the finished transcript into notes. Nothing below starts either
  // step by hand, so without them the wait for completed notes would run out.
  meetings::transcription::install_live_transcription(pipeline);
  meetings::workers::install_meeting_notes_workers(pipeline);

  auto started = meetings::capture::start_capture_in_workspace(pipeline, meeting_id, workspace_);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE((*session)->play_speech("The customer asked for a discount on the annual contract."));
  // The capture must not end while the sentence is still being played, or its last words would be
  // missing from the transcript.
  ASSERT_TRUE((*session)->wait_for_players(15s));
  std::this_thread::sleep_for(300ms);  // the recorder's last blocks of the sentence
  ASSERT_TRUE(meetings::capture::end_meeting_capture_for_meeting(pipeline, meeting_id));

  // The limit has to cover what is left of the transcription as well as the notes request. On a
  // timeout the status is read once more and printed, which shows the phase where the work
  // stopped.
  ASSERT_TRUE(eventually(
      [&] {
        const auto status = status_of(pipeline, meeting_id);
        return status && status->notes && status->notes->phase == MeetingCaptureNotesPhase::completed;
      },
      120s, 100ms))
      << json::to_string(status_of(pipeline, meeting_id));
  // Kept as a copy from before the shutdown; the checks below take the capture's paths from it and
  // read the files themselves again.
  const auto status = status_of(pipeline, meeting_id);
  // The pipeline is shut down first and the handle closed second, so workers do not lose their
  // control plane while still running. The requests are counted after both, when a late second one
  // would already show.
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
  handle->close();

  // The one request the control plane saw: the notes, first attempt.
  const auto requests = peer.requests();
  // Fatal, because the next lines index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v2/meetings/notes");
  const json::Value body = json::parse(requests[0].body).value();
  EXPECT_EQ(body.find("attempt")->as_string(), "primary");
  const std::string context = body.find("context")->as_string();
  // Looks for three telling words and not the whole sentence, so a small slip of the speech
  // recognition elsewhere does not fail the test.
  for (const std::string_view word : {"customer", "discount", "contract"})
    EXPECT_NE(context.find(word), std::string::npos) << word << " in: " << context;

  const auto notes = meetings::store::read_meeting_capture_notes(*status->output).value();
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->summary, scripted_summary);
  EXPECT_EQ(notes->model, "z-ai/glm-5.3-flash");
  const auto stored_status = meetings::store::read_meeting_capture_notes_status(*status->output).value();
  ASSERT_TRUE(stored_status);
  EXPECT_EQ(stored_status->phase, MeetingCaptureNotesPhase::completed);
  // The exact bytes of the notes, compared again at the end to show that the failed forced remake
  // did not touch the file.
  const std::string notes_file = platform::read_file(status->output->notes_path).value();

  // A new process knows the capture only from its directory.
  const std::string meeting = std::string(R"({"meetingId":")") + std::string(meeting_id) + R"("})";
  const platform::Output transcript = invoke("get_meeting_capture_transcript", meeting);
  ASSERT_EQ(transcript.status.code, 0) << transcript.err.bytes;
  const json::Value read = json::parse(transcript.out.bytes).value();
  const auto& segments = read.find("segments")->as_array();
  // One spoken sentence must come back as one segment. The check is fatal because segments[0] is
  // read next.
  ASSERT_EQ(segments.size(), 1u) << transcript.out.bytes;
  EXPECT_NE(segments[0].find("text")->as_string().find("discount"), std::string::npos) << transcript.out.bytes;

  // Transcription and notes are both completed on disk, a state for which the scheduler has no
  // next step. The list of started steps must therefore be empty, not merely free of errors.
  const platform::Output reconciled = invoke("reconcile_meeting_capture_processing", meeting);
  ASSERT_EQ(reconciled.status.code, 0) << reconciled.err.bytes;
  const json::Value reconcile = json::parse(reconciled.out.bytes).value();
  EXPECT_TRUE(reconcile.find("started_steps")->as_array().empty()) << reconciled.out.bytes;
  EXPECT_EQ(reconcile.find("status")->find("notes")->find("phase")->as_string(), "completed") << reconciled.out.bytes;

  // Without force the command answers from the stored notes. The forced call below shows that this
  // process has no key to make new ones, so the scripted summary can only have come from disk.
  const platform::Output stored = invoke("generate_meeting_capture_notes", meeting);
  ASSERT_EQ(stored.status.code, 0) << stored.err.bytes;
  EXPECT_EQ(json::parse(stored.out.bytes).value().find("summary")->as_string(), scripted_summary);

  const platform::Output forced = invoke(
      "generate_meeting_capture_notes", std::string(R"({"meetingId":")") + std::string(meeting_id) + R"(","force":true})");
  EXPECT_EQ(forced.status.code, 1);
  EXPECT_NE(forced.err.bytes.find("Config: OPENROUTER_API_KEY not set"), std::string::npos) << forced.err.bytes;
  // Read afresh from disk, since the remake ran in another process. The phase must be back at
  // completed and no error of the failed attempt may remain.
  const auto restored = meetings::store::read_meeting_capture_notes_status(*status->output).value();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_FALSE(restored->error);
  EXPECT_EQ(platform::read_file(status->output->notes_path).value(), notes_file);
}

// The worker process of the crash test: takes the transcription lease of the
// capture directory it is given, says so, and waits to be killed.
TEST(MeetingNotesGoalLeaseHolder, Body) {
  const std::optional<std::string> directory = env_raw(lease_holder_variable);
  if (!directory) GTEST_SKIP() << "runs only as the second process of the crash test";
  // The result has two layers: the call can fail, or it can succeed without granting the lease.
  // The assertion below checks both before the owner is read.
  const auto lease = meetings::store::acquire_stage_lease(
      meetings::capture::capture_output_for_directory(*directory), meetings::store::MeetingCaptureProcessingStage::transcription,
      meetings::transcription::transcription_lease_stale_after, meetings::store::MeetingCaptureProcessingRecoveryAction::retry);
  ASSERT_TRUE(lease && *lease);
  // std::endl also flushes. Standard output into a pipe is normally buffered, so with a plain
  // newline the parent could wait its 30 seconds for a line that never left this process.
  std::cout << "holding " << (*lease)->owner << std::endl;
  std::string line;
  // Blocks on standard input so that the lease is still held when the kill arrives. If the parent
  // goes away instead, the input ends, the read returns and no process is left hanging.
  std::getline(std::cin, line);
}

TEST_F(MeetingNotesGoal, AfterAWorkerIsKilledHoldingTheTranscriptionOneReconcileMakesTheNotes) {
  constexpr std::string_view crash_meeting_id = "local-meeting-crash";
  ASSERT_TRUE(platform::write_file(model_, "", 0600));
  test_support::ScopedEnv env;
  road_setup::use_local_speech_program(env, TARVIK_STT_PATH, model_);

  // An ended capture on disk: one chunk of speech.
  const std::string capture_id = "meeting-capture-crash";
  const auto output = write_spoken_capture(workspace_, capture_id, crash_meeting_id);

  // A worker of another process takes the transcription and is killed.
  test_support::LineSession worker(test_support::this_test_alone("MeetingNotesGoalLeaseHolder.Body")
                                       .env(std::string(lease_holder_variable), output.directory));
  const std::optional<std::string> said = worker.line_starting("holding ", 30s);
  ASSERT_TRUE(said) << "the worker took no lease";
  // Drops the eight characters of "holding ", so "holding abc:123" leaves "abc:123", the owner
  // named in the last check's message.
  const std::string dead_owner = said->substr(8);
  // SIGKILL cannot be caught, so the worker has no chance to give the lease back and the ledger
  // still names it as the owner.
  ASSERT_TRUE(worker.child().signal(SIGKILL));
  // Reaps the child as well as waiting for it. A killed process that nobody has waited for keeps
  // its pid as a zombie and could still pass for a living owner.
  ASSERT_TRUE(worker.child().wait());

  test_support::HttpPeer peer;
  AppState state(workspace_, DesktopDistribution::employee);
  auto handle = control_plane_for_notes(peer, state);
  meetings::transcription::install_live_transcription(pipeline);
  meetings::workers::install_meeting_notes_workers(pipeline);

  // The one reconcile of this test. It reports transcription alone as started; the notes have to
  // follow from the installed workers, because the loop below only reads the status.
  const auto reconciled = meetings::processing::reconcile_processing_in_workspace(pipeline, crash_meeting_id, workspace_);
  ASSERT_TRUE(reconciled) << reconciled.error().message;
  EXPECT_EQ(reconciled->started_steps, std::vector{meetings::processing::MeetingCaptureProcessingStep::transcription});
  // The outcome is stored and not asserted at once, since a fatal assertion would leave the test
  // before the pipeline is shut down and the handle closed. It is asserted after both, ahead of
  // the lines that dereference the status.
  const bool noted = eventually(
      [&] {
        const auto status = status_of(pipeline, crash_meeting_id);
        return status && status->notes && status->notes->phase == MeetingCaptureNotesPhase::completed;
      },
      60s, 100ms);
  const auto status = status_of(pipeline, crash_meeting_id);
  EXPECT_TRUE(pipeline.shut_down(std::chrono::seconds(5)));
  handle->close();
  ASSERT_TRUE(noted) << json::to_string(status);

  EXPECT_EQ(status->transcription->phase, meetings::MeetingCaptureTranscriptionPhase::completed);
  // The capture has one chunk with one sentence. A second segment would mean the chunk had been
  // transcribed twice.
  EXPECT_EQ(status->transcription->segments, 1u);
  const std::string transcript = platform::read_file(output.transcript_path).value();
  for (const std::string_view word : {"customer", "discount", "contract"})
    EXPECT_NE(transcript.find(word), std::string::npos) << word << " in: " << transcript;
  EXPECT_EQ(meetings::store::read_meeting_capture_notes(output).value()->summary, scripted_summary);
  // The killed worker's lease was taken over and then given up.
  EXPECT_EQ(meetings::store::current_stage_lease(output, meetings::store::MeetingCaptureProcessingStage::transcription).value(),
            std::nullopt)
      << "after " << dead_owner;
}

// tarvik-invoke as a fresh install runs it: a new home, nothing configured
// for speech, the model and program found beside it.
TEST_F(MeetingNotesGoal, AFreshHomeDictatesAndTranscribesWithNothingConfigured) {
  const fs::path fresh_home = root_.path() / "fresh-home";
  fs::create_directories(fresh_home);
  test_support::InvokeEnv invoke_env = test_support::home_env(root_.path(), "http://127.0.0.1:9");
  // HOME points at the empty directory, while PATH is cut down to the system directories so that a
  // speech program installed elsewhere on the machine cannot be picked up by name.
  invoke_env.insert(invoke_env.end(), {{"HOME", fresh_home.string()}, {"PATH", "/usr/bin:/bin"}});
  // Written before the program starts, and below root_ rather than below the fresh HOME.
  write_spoken_capture(workspace_, "meeting-capture-fresh", "local-meeting-fresh");
  // Unlike invoke(), one process stays up for all the calls. The transcription started by the
  // reconcile call goes on inside it while later calls ask for the transcript.
  test_support::LineSession program(
      test_support::invoke_process(TARVIK_INVOKE_PATH, {"--distribution", "local-dev"}, root_.path(), invoke_env));
  ASSERT_TRUE(program.started());
  int next_id = 0;
  // One call: its answer's "ok" value, or the whole answer line when it has none.
  const auto call = [&](std::string_view command, std::string_view arguments) -> json::Value {
    const int id = ++next_id;
    // The doubled braces are fmt's escape for literal ones, and arguments must already be JSON.
    // The first call sends {"id":1,"cmd":"chat_voice_input_status","args":{}}.
    EXPECT_TRUE(program.send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, command, arguments) + "\n"));
    if (const auto answer = program.answer(id, 60s)) {
      const json::Value value = json::parse(*answer).value();
      // Returned by value, because the parsed answer it points into ends with this block.
      if (const json::Value* ok = value.find("ok")) return *ok;
      // An error answer is recorded as a failure and yields null. The lambda returns a value and
      // so cannot use a fatal assertion; callers must cope with null.
      ADD_FAILURE() << command << ": " << *answer;
      return json::Value();
    }
    ADD_FAILURE() << command << ": no answer";
    return json::Value();
  };

  const json::Value voice = call("chat_voice_input_status", "{}");
  // A missing "ready" is turned into null and compared as text, so the test fails with the whole
  // answer printed and does not dereference a null pointer.
  EXPECT_EQ(json::to_string(voice.find("ready") ? *voice.find("ready") : json::Value()), "true")
      << json::to_string(voice);

  const std::string meeting = R"({"meetingId":"local-meeting-fresh"})";
  const json::Value reconciled = call("reconcile_meeting_capture_processing", meeting);
  // is_object() comes first because call() returns null after a failure, and the next line
  // dereferences started_steps.
  ASSERT_TRUE(reconciled.is_object() && reconciled.find("started_steps")) << json::to_string(reconciled);
  EXPECT_EQ(json::to_string(*reconciled.find("started_steps")), R"(["transcription"])") << json::to_string(reconciled);
  std::string transcript;
  EXPECT_TRUE(eventually(
      [&] {
        // Each poll is a full call with a new id. An answer without "ok" during the wait fails the
        // test even if a later poll finds the word, so asking before the transcript is ready must
        // not be an error.
        transcript = json::to_string(call("get_meeting_capture_transcript", meeting));
        return transcript.find("discount") != std::string::npos;
      },
      60s, 200ms))
      << transcript;
  for (const std::string_view word : {"customer", "contract"})
    EXPECT_NE(transcript.find(word), std::string::npos) << word << " in: " << transcript;
  // The end of its input is the program's signal to finish. It must then leave by itself with
  // success; nothing here kills it.
  program.end_input();
  EXPECT_TRUE(program.child().wait().value().success());
}

}  // namespace
}  // namespace tarvik::desktop
