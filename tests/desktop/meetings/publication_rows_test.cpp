// Which rows of a listing publish their notes: the silent filters, then the
// skips that are logged with their reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/meeting_runtime/runtime_test_support.h"
#include "desktop/meetings/syncs.h"
#include "json/json.h"
#include "platform/files.h"
#include "support/log_capture.h"

#include <filesystem>

namespace tarvik::desktop::meetings {
namespace {

using testing::HasSubstr;

class PublicationRows : public meeting_runtime::testing::RuntimeTest {
 protected:
  // A completed, ready row whose capture has completed notes of `notes_meeting`.
  Meeting completed_row(std::string_view notes_meeting) {
    // The capture belongs to local-meeting-a whatever notes_meeting says. Another id there makes
    // the notes disagree with their row and leaves the rest of the row fit to publish.
    const MeetingCaptureOutput output = write_capture("cap-1", "local-meeting-a");
    MeetingCaptureNotes notes;
    notes.meeting_id = std::string(notes_meeting);
    notes.generated_at = "2025-01-01T11:00:00Z";
    // The notes themselves live in this file, while the row carries just their phase. Writing it
    // again for the same capture replaces the notes of an earlier call.
    EXPECT_TRUE(platform::write_file(output.notes_path, json::to_string(notes), 0600));
    Meeting row;
    row.id = "local-meeting-a";
    row.status = MeetingStatus::completed;
    row.source_state = MeetingSourceState::ready;
    row.capture = status_of("cap-1", "local-meeting-a", MeetingCapturePhase::idle, output);
    row.capture->notes = MeetingCaptureNotesStatus{};
    row.capture->notes->phase = MeetingCaptureNotesPhase::completed;
    return row;
  }
};

TEST_F(PublicationRows, SilentFiltersComeFirst) {
  // The base row passes these filters, and the cases start as copies of it that differ in one
  // respect, which is the filter they are named after.
  const Meeting base = completed_row("local-meeting-a");
  std::vector<std::pair<const char*, Meeting>> cases;
  Meeting processing = base;
  processing.status = MeetingStatus::processing;
  cases.emplace_back("not completed", processing);
  Meeting blocked = base;
  blocked.source_state = MeetingSourceState::blocked;
  cases.emplace_back("not ready", blocked);
  Meeting generating = base;
  generating.capture->notes->phase = MeetingCaptureNotesPhase::generating;
  cases.emplace_back("notes generating", generating);
  Meeting no_output = base;
  no_output.capture->output.reset();
  cases.emplace_back("no output", no_output);
  Meeting no_file = base;
  ASSERT_TRUE(std::filesystem::remove(no_file.capture->output->notes_path));
  cases.emplace_back("no notes file", no_file);
  test_support::LogCapture logs("warn");
  for (const auto& [name, row] : cases) EXPECT_FALSE(meeting_notes_publication_for_row(row)) << name;
  // The filters must also keep quiet: a listing holds many rows that are simply not finished, and
  // they would fill the log.
  EXPECT_TRUE(logs.with("meeting recollection publication skipped").empty());
}

TEST_F(PublicationRows, LoggedSkipsNameTheirReason) {
  test_support::LogCapture logs("warn");
  // The notes file names local-meeting-other while the row is local-meeting-a, so the identity
  // check refuses it first.
  EXPECT_FALSE(meeting_notes_publication_for_row(completed_row("local-meeting-other")));
  const auto skipped = logs.with("meeting recollection publication skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_THAT(skipped[0], HasSubstr("meeting_id=local-meeting-a"));
  EXPECT_THAT(skipped[0], HasSubstr("meeting notes identity does not match the projected meeting"));

  // The notes are this meeting's, but there is no transcript to judge them by.
  EXPECT_FALSE(meeting_notes_publication_for_row(completed_row("local-meeting-a")));
  const auto unjudged = logs.with("meeting recollection publication skipped");
  // The capture keeps its earlier entries, so the count is now two and the new reason is at index
  // 1.
  ASSERT_EQ(unjudged.size(), 2u);
  EXPECT_THAT(unjudged[1], HasSubstr("unavailable for publication"));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
