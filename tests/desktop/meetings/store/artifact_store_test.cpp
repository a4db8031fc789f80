/*
 * Checks how the artifacts of a meeting capture and their status files are written, read back and
 * turned into a status again. The fixture lays the files out in a temporary directory, and each
 * test puts some in place, whole, broken or missing, before it calls a read or a recover function
 * on the same output paths. Reading gives no value for a missing file and an error for one that
 * does not parse, while recovery turns an artifact that does not parse into a status with phase
 * failed. An artifact that exists decides over its stored status, which counts only while the
 * artifact is missing.
 */
#include "desktop/meetings/store/artifact_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/time.h"
#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/store/capture_layout.h"
#include "desktop/meetings/notes/notes_validation.h"
#include "log_lines.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::store {
namespace {

namespace fs = std::filesystem;
using testing::LogLines;

class ArtifactStore : public ::testing::Test {
 protected:
  // The target carries the same paths as output, so a status written for the target and a recovery
  // from the output meet in the same files.
  void SetUp() override {
    fs::create_directories(directory);
    target.capture_id = "meeting-capture-1";
    target.meeting_id = "m1";
    target.output = output;
  }

  // ASSERT leaves only this helper, not the test that called it: a failed write is reported and
  // the test still goes on.
  void write(const std::string& path, std::string_view text) { ASSERT_TRUE(platform::write_file(path, text, 0600)); }

  // The capture and meeting ids are deliberately those of others, so a test can tell that recovery
  // takes the ids it is given and not those in the file. Without detail the notes hold a summary
  // alone, which the strict check finds incomplete.
  void write_notes(std::string summary, bool with_detail) {
    MeetingCaptureNotes notes;
    notes.capture_id = "other-capture";
    notes.meeting_id = "other-meeting";
    notes.notes_path = output.notes_path;
    notes.model = "model-from-notes";
    notes.generated_at = "2025-01-01T10:00:00+00:00";
    notes.summary = std::move(summary);
    if (with_detail) notes.decisions.push_back("Ship on Friday");
    write(output.notes_path, json::to_string_pretty(notes));
  }

  // One segment, written as a single JSON line, with enough said in it for the transcript to count
  // as useful. Notes for it must then be specific to pass.
  void write_useful_transcript() {
    write(output.transcript_path,
          R"({"type":"transcript_segment","source":"microphone","sequence":1,"relative_path":"mic/000001.wav",)"
          R"("started_at":"2025-01-01T10:00:00+00:00","ended_at":"2025-01-01T10:00:10+00:00","model":"m",)"
          R"("text":"We agreed the budget for the launch campaign and Maria drafts the contract before Friday"})"
          "\n");
  }

  // Sets a file's modification time, to tell it from "now".
  static void set_modified(const std::string& path, std::time_t seconds) {
    // The first entry is the access time and the second the modification time, both in whole
    // seconds.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // The order of these members matters: they are initialised from top to bottom, directory from
  // root and output from directory.
  platform::TempDir root = platform::TempDir::create("artifact-store-").value();
  fs::path directory = root.path() / "meeting-capture-1";
  MeetingCaptureOutput output = meetings::capture::capture_output_for_directory(directory);
  MeetingCaptureTranscriptionTarget target;
  // Both variables are unset for the length of a test, so a model named in the developer's
  // environment cannot change the expected default.
  test_support::ScopedEnv notes_model{"TARVIK_MEETING_NOTES_MODEL", std::nullopt};
  test_support::ScopedEnv summary_model{"TARVIK_MEETING_ROLLING_SUMMARY_MODEL", std::nullopt};
};

TEST_F(ArtifactStore, MissingFilesAreAbsentAndADirectoryToo) {
  EXPECT_EQ(read_meeting_capture_notes_status(output).value(), std::nullopt);
  // A directory now stands where the status file belongs. It is read as a missing file and not as
  // a failure.
  fs::create_directories(meeting_notes_status_path(output));
  EXPECT_EQ(read_meeting_capture_notes_status(output).value(), std::nullopt);
  EXPECT_EQ(read_meeting_capture_notes(output).value(), std::nullopt);
  EXPECT_EQ(read_meeting_capture_rolling_summary(output).value(), std::nullopt);
  EXPECT_EQ(read_rolling_summary_status(output).value(), std::nullopt);
  // With neither an artifact nor a stored status there is nothing to recover, so the result is
  // empty and not a failed status.
  EXPECT_EQ(recover_rolling_summary_status("c", "m", output), std::nullopt);
  EXPECT_EQ(recover_diarization_status_from_output("c", "m", output), std::nullopt);
}

TEST_F(ArtifactStore, ReadFailuresNameTheFile) {
  // An unfinished object: the error has to carry the path as well as the parser's position, since
  // a capture has several JSON files.
  write(meeting_notes_status_path(output), "{");
  const auto status = read_meeting_capture_notes_status(output);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "failed to parse meeting notes status " + meeting_notes_status_path(output) +
                                        ": EOF while parsing an object at line 1 column 1");
  // Valid JSON this time, but without a required member. Only the start of the message is
  // compared, up to the name of the missing field.
  write(output.rolling_summary_path, R"({"capture_id":"c"})");
  const auto summary = read_meeting_capture_rolling_summary(output);
  ASSERT_FALSE(summary);
  EXPECT_TRUE(summary.error().message.starts_with("failed to parse meeting rolling summary " +
                                                  output.rolling_summary_path + ": missing field `meeting_id`"))
      << summary.error().message;
}

TEST_F(ArtifactStore, StatusWritesArePrettyPrivateAndReadBack) {
  const auto status = notes_status(target, MeetingCaptureNotesPhase::generating, "model-x",
                                   std::string("2025-01-01T10:00:00+00:00"), std::nullopt);
  EXPECT_EQ(status.notes_path, output.notes_path);
  EXPECT_TRUE(status.updated_at.ends_with("+00:00"));
  ASSERT_TRUE(write_meeting_capture_notes_status(output, status));
  // The bytes on disk are compared with the pretty form, and the next line checks that reading
  // them gives an equal status.
  EXPECT_EQ(platform::read_file(meeting_notes_status_path(output)).value(), json::to_string_pretty(status));
  EXPECT_EQ(read_meeting_capture_notes_status(output).value(), status);
  struct stat st = {};
  ASSERT_EQ(::stat(meeting_notes_status_path(output).c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0600 leaves the file to its owner,
  // as it tells of a private meeting.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto diarization = diarization_status(target, MeetingCaptureDiarizationPhase::disabled, "disabled",
                                              std::nullopt, std::nullopt);
  // No provider was passed in; diarization_status fills in this name itself.
  EXPECT_EQ(diarization.provider, "diarist");
  ASSERT_TRUE(write_diarization_status(output, diarization));
  // There is no speaker transcript, so the stored status comes back whole, with the target's ids
  // and not the "c" and "m" given here.
  EXPECT_EQ(recover_diarization_status_from_output("c", "m", output), diarization);

  const auto summary = rolling_summary_status(target, MeetingCaptureRollingSummaryPhase::stale, "model-y", 3, 40,
                                              std::nullopt, std::string("boom"));
  ASSERT_TRUE(write_rolling_summary_status(output, summary));
  EXPECT_EQ(read_rolling_summary_status(output).value(), summary);
}

TEST_F(ArtifactStore, NotesRecoveryFromTheNotesFile) {
  write_useful_transcript();
  write_notes("Budget agreed for the launch.", true);
  set_modified(output.notes_path, 1'735'725'600);  // 2025-01-01T10:00:00Z
  // Not even JSON, so any attempt to read it would show as an error. The notes file exists and
  // decides alone.
  write(meeting_notes_status_path(output), "this status is never read");
  const auto status = recover_notes_status_from_output("meeting-capture-1", "m1", output).value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::completed);
  EXPECT_EQ(status->model, "model-from-notes");
  // The ids of the call, not the "other-capture" and "other-meeting" written in the notes.
  EXPECT_EQ(status->capture_id, "meeting-capture-1");
  EXPECT_EQ(status->meeting_id, "m1");
  // The modification time set above: 1735725600 seconds is 10:00 UTC on that day. A status stamped
  // during recovery would carry the time of the test run.
  EXPECT_EQ(status->updated_at, "2025-01-01T10:00:00+00:00");
  EXPECT_EQ(status->error, std::nullopt);
}

TEST_F(ArtifactStore, GenericNotesForAUsefulTranscriptRecoverAsFailedWithoutAWarning) {
  LogLines logs("warn");
  write_useful_transcript();
  // The notes have a decision, but the summary speaks of the notes themselves and not of the
  // meeting, which is what makes them fail.
  write_notes("Tarvik generated meeting notes from the transcript.", true);
  const auto status = recover_notes_status_from_output("c", "m1", output).value();
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::failed);
  EXPECT_EQ(status->error, std::string(notes::incomplete_meeting_notes_message));
  // The file was read without trouble and only its content was judged, so there is no artifact
  // failure to warn about.
  EXPECT_TRUE(logs.with("failed to recover").empty());
  // The same judgement reaches a caller that wants to reuse existing notes, but as an error and
  // not as a status.
  const auto existing = existing_notes_for_target(target);
  ASSERT_FALSE(existing);
  EXPECT_EQ(existing.error().message, notes::incomplete_meeting_notes_message);
}

TEST_F(ArtifactStore, NotesWithoutATranscriptAreCheckedStrictly) {
  write_notes("Budget agreed.", false);
  // A missing transcript is taken as useful, so notes are not let off lightly just because nothing
  // is there to compare them with. These have no detail and therefore recover as failed.
  EXPECT_EQ(transcript_signal_for_output(output.transcript_path).value(), MeetingTranscriptSignal::useful);
  EXPECT_EQ(recover_notes_status_from_output("c", "m1", output).value()->phase, MeetingCaptureNotesPhase::failed);
  // Publication is stricter than recovery: here a missing transcript is itself the error.
  const auto publication = publication_signal_for_output(output);
  ASSERT_FALSE(publication);
  EXPECT_EQ(publication.error().message, "meeting transcript is unavailable for publication: " + output.transcript_path);
}

TEST_F(ArtifactStore, AnUnreadableTranscriptEndsTheNotesRecovery) {
  write_notes("Budget agreed.", true);
  // Creating the child x makes the transcript's own path a directory.
  fs::create_directories(output.transcript_path + "/x");
  // A directory is no transcript; a transcript the reader cannot open is.
  EXPECT_TRUE(recover_notes_status_from_output("c", "m1", output));
  // The directory has to go before a file can be written at the same path.
  fs::remove_all(output.transcript_path);
  write(output.transcript_path, "");
  ASSERT_EQ(::chmod(output.transcript_path.c_str(), 0), 0);
  // Permission bits do not stop root, so the file would open and the last check could not hold.
  // The part above has already run by then.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  // The whole call fails here and gives no failed status: with a transcript that exists but cannot
  // be read, the notes cannot be judged either way.
  EXPECT_FALSE(recover_notes_status_from_output("c", "m1", output));
}

TEST_F(ArtifactStore, UnreadableNotesRecoverAsFailedWithAWarning) {
  LogLines logs("warn");
  // Set over the fixture's unset value, with blanks around it that must be trimmed. Notes that do
  // not parse cannot name their model, so the configured one is used.
  test_support::ScopedEnv model{"TARVIK_MEETING_NOTES_MODEL", " notes-model "};
  write(output.notes_path, "not json");
  const auto status = recover_notes_status_from_output("c", "m1", output).value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureNotesPhase::failed);
  EXPECT_EQ(status->model, "notes-model");
  EXPECT_TRUE(status->error->starts_with("failed to parse meeting notes " + output.notes_path));
  const auto warnings = logs.with("failed to recover optional meeting capture artifact");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("artifact=notes"), std::string::npos) << warnings[0];
}

TEST_F(ArtifactStore, StoredStatusIsTakenUnchangedWhileTheArtifactIsMissing) {
  const auto generating = notes_status(target, MeetingCaptureNotesPhase::generating, "m", std::nullopt, std::nullopt);
  ASSERT_TRUE(write_meeting_capture_notes_status(output, generating));
  // Equal in every field, so the status keeps the target's capture id although "c" is passed in.
  EXPECT_EQ(recover_notes_status_from_output("c", "m1", output).value(), generating);
}

TEST_F(ArtifactStore, RollingSummaryFileDecidesOverAStaleStatus) {
  // Version 1 and 2 segments here against 7 and 42 in the summary below, so the result shows which
  // of the two files it came from.
  ASSERT_TRUE(write_rolling_summary_status(
      output,
      rolling_summary_status(target, MeetingCaptureRollingSummaryPhase::stale, "m", 1, 2, std::nullopt, std::nullopt)));
  MeetingCaptureRollingSummary summary;
  summary.capture_id = "c";
  summary.meeting_id = "m1";
  summary.summary_path = output.rolling_summary_path;
  summary.model = "summary-model";
  summary.generated_at = "2025-01-01T10:00:00+00:00";
  summary.version = 7;
  summary.processed_segment_count = 42;
  write(output.rolling_summary_path, json::to_string_pretty(summary));
  const auto status = recover_rolling_summary_status("c", "m1", output);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureRollingSummaryPhase::ready);
  EXPECT_EQ(status->model, "summary-model");
  EXPECT_EQ(status->version, 7u);
  EXPECT_EQ(status->processed_segment_count, 42u);

  // The summary file still exists, so it still decides although it is broken. The stale status
  // with version 1 is not used as a fallback: the version is 0.
  write(output.rolling_summary_path, "[");
  const auto failed = recover_rolling_summary_status("c", "m1", output);
  EXPECT_EQ(failed->phase, MeetingCaptureRollingSummaryPhase::failed);
  // The default model, since the fixture leaves the variable for it unset and the broken file
  // names none.
  EXPECT_EQ(failed->model, "z-ai/glm-5.3-flash");
  EXPECT_EQ(failed->version, 0u);
}

TEST_F(ArtifactStore, SpeakerTranscriptDecidesOverAFailedStatus) {
  ASSERT_TRUE(write_diarization_status(
      output, diarization_status(target, MeetingCaptureDiarizationPhase::failed, "cpu", std::nullopt, "no engine")));
  // Only the describing members are given. That is enough to read it as completed, and the stored
  // "no engine" error goes away with the failed status.
  write(output.speaker_transcript_path,
        R"({"capture_id":"c","meeting_id":"m1","provider":"diarist","mode":"cpu","generated_at":"t"})");
  const auto status = recover_diarization_status_from_output("c", "m1", output);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, MeetingCaptureDiarizationPhase::completed);
  EXPECT_EQ(status->mode, "cpu");
  EXPECT_EQ(status->provider, "diarist");
  EXPECT_EQ(status->error, std::nullopt);

  LogLines logs("warn");
  // The same record without its mode. It no longer parses, so the phase is failed and the mode
  // becomes "unknown", not the "cpu" of the stored status.
  write(output.speaker_transcript_path, R"({"capture_id":"c","meeting_id":"m1","provider":"p","generated_at":"t"})");
  const auto failed = recover_diarization_status_from_output("c", "m1", output);
  EXPECT_EQ(failed->phase, MeetingCaptureDiarizationPhase::failed);
  EXPECT_EQ(failed->mode, "unknown");
  EXPECT_NE(failed->error->find("missing field `mode`"), std::string::npos) << *failed->error;
  EXPECT_EQ(logs.with("artifact=diarization").size(), 1u);
}

TEST_F(ArtifactStore, RecoveryWritesNothing) {
  write_useful_transcript();
  write_notes("Budget agreed.", true);
  // The broken files matter here: they send recovery down its failing paths, where a failed status
  // is made up and must be returned without being stored.
  write(output.rolling_summary_path, "[");
  write(diarization_status_path(output), "{");
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(directory)) before.push_back(entry.path().string());
  ASSERT_TRUE(recover_notes_status_from_output("c", "m1", output));
  recover_rolling_summary_status("c", "m1", output);
  recover_diarization_status_from_output("c", "m1", output);
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(directory)) after.push_back(entry.path().string());
  // No file was added or removed, so no new status file appeared. The next line checks that the
  // broken summary was left as it was.
  EXPECT_EQ(after, before);
  EXPECT_EQ(platform::read_file(output.rolling_summary_path).value(), "[");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
