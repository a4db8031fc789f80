/*
 * Pins the paths that the layout functions derive from a capture's output record, first for a
 * record built from a directory and then for one whose notes lie elsewhere.
 */
#include "desktop/meetings/store/capture_layout.h"

#include <gtest/gtest.h>

#include "desktop/meetings/capture/layout.h"

namespace tarvik::desktop::meetings::store {
namespace {

TEST(CaptureLayout, StatusFilesLieBesideTheirArtifactsTheRestInTheDirectory) {
  // Both spellings of the directory must give identical paths, so the trailing slash may not show
  // up as a doubled one.
  for (const char* directory : {"/tmp/c/m1", "/tmp/c/m1/"}) {
    const auto output = meetings::capture::capture_output_for_directory(directory);
    EXPECT_EQ(meeting_notes_status_path(output), "/tmp/c/m1/meeting_notes_status.json");
    EXPECT_EQ(meeting_rolling_summary_status_path(output), "/tmp/c/m1/meeting_rolling_summary_status.json");
    EXPECT_EQ(diarization_status_path(output), "/tmp/c/m1/speaker_diarization_status.json");
    EXPECT_EQ(meeting_processing_leases_path(output), "/tmp/c/m1/meeting_processing_leases.json");
    EXPECT_EQ(transcript_repair_preview_path(output), "/tmp/c/m1/transcript_repair_preview.jsonl");
    EXPECT_EQ(transcript_repair_preview_attempts_path(output), "/tmp/c/m1/transcript_repair_preview_attempts.jsonl");
  }
  // A status follows its artifact wherever the record says it lies.
  MeetingCaptureOutput moved;
  // Only notes_path is set here, so the expected directory can come from nowhere else in the
  // record.
  moved.notes_path = "/elsewhere/meeting_notes.json";
  EXPECT_EQ(meeting_notes_status_path(moved), "/elsewhere/meeting_notes_status.json");
}

TEST(CaptureLayout, InvalidBytesBecomeReplacementCharacters) {
  // The byte ff never occurs in UTF-8; it comes out as U+FFFD, the bytes ef bf bd.
  const auto output = meetings::capture::capture_output_for_directory("/tmp/c/m\xff");
  EXPECT_EQ(meeting_processing_leases_path(output), "/tmp/c/m\xef\xbf\xbd/meeting_processing_leases.json");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
