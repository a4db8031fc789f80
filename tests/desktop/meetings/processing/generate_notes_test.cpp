// Notes made on demand: the stored notes when they pass (no claim, nothing
// written), the refusals before any work, the claim shared with the
// background worker, and a forced remake that fails putting back the status
// it found.

#include "desktop/meetings/processing/generate_notes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/meetings/capture/capture_runtime.h"
#include "desktop/meetings/capture/private_files.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "desktop/meetings/workers/notes_worker.h"
#include "json/json.h"
#include "platform/files.h"

namespace tarvik::desktop::meetings::processing {
namespace {

namespace fs = std::filesystem;
using meetings::MeetingCaptureNotes;
using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCaptureStatus;

constexpr std::string_view capture_id = "meeting-capture-g";
constexpr std::string_view meeting_id = "m-g";

// The summary sentence is repeated in the test that remakes unreadable notes, which uses it to
// recognise newly made ones; change both together.
constexpr std::string_view answered_notes =
    R"({"summary":"The customer wants a discount on the annual contract before renewing.",)"
    R"("sections":[{"title":"Key Operational Points","items":[{"text":"A revised offer goes out by Friday.","children":[]}]}]})";

// Answers every attempt with `content`, or fails with `failure`.
class ScriptedNotesClient final : public meetings::workers::NotesCompletionClient {
 public:
  // The counter belongs to the fixture and is held by reference, so the count carries on when one
  // client is destroyed and another made. It must outlive each client.
  ScriptedNotesClient(std::optional<std::string> content, int& calls) : content_(std::move(content)), calls_(calls) {}
  Result<llm::LlmChatResponse> complete_meeting_notes(llm::LlmChatRequest request,
                                                      const platform::CancellationToken&) override {
    // Counted before the failure check, so failed attempts count too. The tests read this number
    // to prove whether the model was asked.
    ++calls_;
    if (!content_) return make_error("LLM API error: HTTP 500");
    llm::LlmChatResponse response;
    response.model = request.model;
    response.choices.emplace_back();
    response.choices.back().message.role = llm::LlmMessageRole::assistant;
    response.choices.back().message.content = *content_;
    return response;
  }

 private:
  std::optional<std::string> content_;
  int& calls_;
};

// Runs the real generation against files in a temporary directory, with the notes client replaced
// by a scripted one. SetUp gives each test an ended capture and a good answer; a test then adds
// transcript, notes or status files as it needs them.
class GenerateNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    set_registry(ended_capture());
    answer_with(std::string(answered_notes));
  }
  // Replaces the factory, not a client: each call of the factory makes a fresh client with its own
  // copy of content. Calling this again after SetUp overrides the earlier answer, and nullopt
  // makes the attempts fail.
  void answer_with(std::optional<std::string> content) {
    pipeline.change_seams([this, content](meetings::capture::Seams& seams) {
      seams.notes_client = [this, content] { return std::make_unique<ScriptedNotesClient>(content, calls_); };
    });
  }

  // Replaces the active and completed captures under the registry's lock, which is held until the
  // function returns. With nullopt both are left empty. A given capture is filed under its meeting
  // id, the id that generate is later called with.
  void set_registry(std::optional<MeetingCaptureStatus> status) {
    auto registry = pipeline.registry.lock().value();
    registry->active.reset();
    registry->completed.clear();
    if (status) registry->completed.emplace(status->meeting_id, std::move(*status));
  }

  // The phase stays as idle_for sets it, which generation accepts as ended; the paused case below
  // changes it.
  MeetingCaptureStatus ended_capture() const {
    MeetingCaptureStatus status = MeetingCaptureStatus::idle_for(std::string(meeting_id), "pipewire_meeting_capture",
                                                                 "2026-12-01T10:00:00+00:00");
    status.capture_id = capture_id;
    status.output = output_;
    return status;
  }

  // A failed ASSERT leaves only this helper, not the calling test, which is then marked as failed
  // but runs on.
  void write_transcript() const {
    meetings::capture::MeetingCaptureTranscriptSegmentRecord record;
    record.capture_id = capture_id;
    record.meeting_id = meeting_id;
    record.source = "microphone";
    record.sequence = 1;
    record.relative_path = "mic/000001.wav";
    record.started_at = "2026-12-01T09:00:00+00:00";
    record.ended_at = "2026-12-01T09:00:10+00:00";
    record.model = "local/whisper-base.en-q5_1";
    record.text = "The customer asked for a discount on the annual contract before they renew next month.";
    auto fd = meetings::capture::open_transcript_append_file(output_.transcript_path).value();
    ASSERT_TRUE(meetings::capture::write_transcript_record(fd.get(), output_.transcript_path, record));
  }

  // Fixed values, the time included, let a test compare whole objects. The summary differs from
  // the scripted answer's, so returned notes show where they came from.
  MeetingCaptureNotes stored_notes() const {
    MeetingCaptureNotes notes;
    notes.capture_id = capture_id;
    notes.meeting_id = meeting_id;
    notes.notes_path = output_.notes_path;
    notes.model = "deepseek/deepseek-v4-flash";
    notes.generated_at = "2026-12-01T10:05:00+00:00";
    notes.summary = "The renewal waits on a discount decision from finance.";
    notes.sections.push_back({"Key Operational Points", {}, {{"Finance decides on the discount this week.", {}}}});
    return notes;
  }

  // Notes and status are written as a pair because the failed-remake test needs a completed status
  // to find and put back, besides the notes themselves.
  void write_stored_notes_and_status() const {
    ASSERT_TRUE(platform::write_file(output_.notes_path, json::to_string_pretty(stored_notes()), 0600));
    meetings::MeetingCaptureTranscriptionTarget target{std::string(capture_id), std::string(meeting_id), output_, {}};
    ASSERT_TRUE(meetings::store::write_meeting_capture_notes_status(
        output_, meetings::store::notes_status(target, MeetingCaptureNotesPhase::completed, "deepseek/deepseek-v4-flash",
                                        std::nullopt, std::nullopt)));
  }

  Result<MeetingCaptureNotes> generate(std::string_view meeting, bool force) const {
    return generate_notes_for_meeting(pipeline, meeting, workspace_, force);
  }

  // Members are built in the order they are declared: pipeline needs owner, workspace_ needs
  // root_, and output_ needs workspace_. Reordering them would read members that do not exist yet.
  std::shared_ptr<meetings::capture::Pipeline> owner = std::make_shared<meetings::capture::Pipeline>();
  meetings::capture::Pipeline& pipeline = *owner;
  platform::TempDir root_ = platform::TempDir::create("generate-notes-").value();
  fs::path workspace_ = root_.path() / "output";
  meetings::MeetingCaptureOutput output_ =
      meetings::capture::prepare_capture_output(workspace_ / "meetings" / "captures", capture_id).value();
  int calls_ = 0;
};

// The claim is held and no transcript is written, yet the call succeeds, so stored notes that pass
// are returned before either is needed.
TEST_F(GenerateNotes, StoredNotesAreReturnedWithoutTheClaimAndNothingIsWritten) {
  write_stored_notes_and_status();
  const std::string status_before = platform::read_file(meetings::store::meeting_notes_status_path(output_)).value();
  // A forced run elsewhere holds the claim.
  auto claim =
      meetings::workers::MeetingNotesGenerationGuard::try_acquire(pipeline, std::string(capture_id)).value();
  ASSERT_TRUE(claim);
  const auto notes = generate(meeting_id, false);
  ASSERT_TRUE(notes) << notes.error().message;
  EXPECT_EQ(*notes, stored_notes());
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(platform::read_file(meetings::store::meeting_notes_status_path(output_)).value(), status_before);
  // Neither a lease file nor notes in the registry's status appear, so returning stored notes
  // changes nothing here on disk or in memory.
  EXPECT_FALSE(fs::exists(output_.directory + "/meeting_processing_leases.json"));
  EXPECT_FALSE(meetings::capture::meeting_capture_status_for_meeting(pipeline, meeting_id).value()->notes);
}

// Both calls are forced, so force does not get past these refusals. The first runs with an empty
// registry, the second with a capture that is paused rather than ended.
TEST_F(GenerateNotes, RefusalsComeBeforeAnyWork) {
  MeetingCaptureStatus recording = ended_capture();
  recording.phase = meetings::MeetingCapturePhase::paused;
  const struct {
    std::string_view name;
    std::optional<MeetingCaptureStatus> registry;
    std::string_view meeting;
    std::string_view refusal;
  } cases[] = {
      {"no capture", std::nullopt, "other", "No saved meeting capture is available to transcribe."},
      {"paused", recording, meeting_id, "End the meeting capture before transcribing it."},
  };
  for (const auto& c : cases) {
    set_registry(c.registry);
    const auto notes = generate(c.meeting, true);
    ASSERT_FALSE(notes) << c.name;
    EXPECT_EQ(notes.error().message, c.refusal) << c.name;
  }
  EXPECT_EQ(calls_, 0);
  EXPECT_FALSE(fs::exists(meetings::store::meeting_notes_status_path(output_)));
}

// The transcript is there and no notes are stored, so the held claim is what stops the call. The
// claim variable has to live until the call returns, since the guard's lifetime is what keeps the
// claim.
TEST_F(GenerateNotes, AClaimHeldInThisProcessIsAlreadyRunning) {
  write_transcript();
  auto claim =
      meetings::workers::MeetingNotesGenerationGuard::try_acquire(pipeline, std::string(capture_id)).value();
  ASSERT_TRUE(claim);
  const auto notes = generate(meeting_id, false);
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "Meeting notes generation is already running.");
  EXPECT_EQ(calls_, 0);
  EXPECT_FALSE(fs::exists(meetings::store::meeting_notes_status_path(output_)));
}

// Without force, a notes file that cannot be parsed is an error that names its path, and the model
// is not asked. With force the same file is replaced.
TEST_F(GenerateNotes, UnreadableNotesStopTheCallUnlessForcedAndTheClaimIsGivenBack) {
  write_transcript();
  ASSERT_TRUE(platform::write_file(output_.notes_path, "{ not notes", 0600));
  const auto refused = generate(meeting_id, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find(output_.notes_path), std::string::npos) << refused.error().message;
  EXPECT_EQ(calls_, 0);

  // Success here also shows that the refused call gave its claim back; otherwise this one would be
  // told that generation is already running.
  const auto remade = generate(meeting_id, true);
  ASSERT_TRUE(remade) << remade.error().message;
  EXPECT_EQ(remade->summary, "The customer wants a discount on the annual contract before renewing.");
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(meetings::store::read_meeting_capture_notes(output_).value(), remade.value());
  EXPECT_EQ(meetings::store::read_meeting_capture_notes_status(output_).value()->phase, MeetingCaptureNotesPhase::completed);
  // The claim went with the run.
  EXPECT_TRUE(
      meetings::workers::MeetingNotesGenerationGuard::try_acquire(pipeline, std::string(capture_id)).value());
}

TEST_F(GenerateNotes, AFailedForcedRemakePutsBackTheCompletedStatusAndKeepsTheNotes) {
  write_transcript();
  write_stored_notes_and_status();
  const std::string notes_before = platform::read_file(output_.notes_path).value();
  const auto status_before = meetings::store::read_meeting_capture_notes_status(output_).value();
  answer_with(std::nullopt);
  const auto notes = generate(meeting_id, true);
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "LLM API error: HTTP 500");
  EXPECT_EQ(calls_, 1);  // a provider failure of that kind stops the run
  // Compared as text, so even a rewrite of the same notes with other formatting would fail.
  EXPECT_EQ(platform::read_file(output_.notes_path).value(), notes_before);
  const auto restored = meetings::store::read_meeting_capture_notes_status(output_).value();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_EQ(restored->model, status_before->model);
  // The failure goes to the caller only; the restored status keeps its old model and carries no
  // error.
  EXPECT_FALSE(restored->error);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::processing
