// The facts of a Meetings listing for the notification service, and its
// counts in reply.
#include "desktop/meetings/screen/notification_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "support/record_text.h"

namespace tarvik::desktop::meetings::screen {
namespace {

using test_support::round_trip;
using test_support::reads;

TEST(MeetingNotificationSync, CountsAreNonNegativeIntegersGivenOnce) {
  // The last count is 2^64 - 1, the largest unsigned 64-bit value. A reader that went through a
  // double or a signed integer could not give it back digit for digit.
  const std::string counts = R"({"accepted_count":3,"suppressed_count":0,"skipped_count":18446744073709551615})";
  EXPECT_EQ(round_trip<MeetingNotificationSyncResponse>(counts), counts);
  // The unknown member x is dropped, and the members come out in the order accepted, suppressed,
  // skipped, whatever order they arrived in.
  EXPECT_EQ(round_trip<MeetingNotificationSyncResponse>(
                R"({"skipped_count":1,"x":2,"accepted_count":0,"suppressed_count":2})"),
            R"({"accepted_count":0,"suppressed_count":2,"skipped_count":1})");
  // In turn: a missing count, a negative one, a fraction, and a count given twice. The repeated
  // one is refused although both values are 1, so a duplicate is not settled by taking either.
  for (const std::string_view refused :
       {R"({"accepted_count":3,"suppressed_count":0})",
        R"({"accepted_count":-1,"suppressed_count":0,"skipped_count":0})",
        R"({"accepted_count":1.5,"suppressed_count":0,"skipped_count":0})",
        R"({"accepted_count":1,"accepted_count":1,"suppressed_count":0,"skipped_count":0})"})
    EXPECT_FALSE(reads<MeetingNotificationSyncResponse>(std::string(refused))) << refused;
}

// The default title is never blank, so a test that cares only about ids can leave it out and still
// know the fact's exact text.
Meeting meeting(std::string id, std::string title = "Review") {
  Meeting m;
  m.id = std::move(id);
  m.title = std::move(title);
  return m;
}

// The notes status is optional in a capture, so it has to be emplaced before its fields can be
// set.
MeetingCaptureStatus capture_with_notes(MeetingCaptureNotesPhase phase, std::string updated_at) {
  MeetingCaptureStatus capture;
  capture.notes.emplace();
  capture.notes->phase = phase;
  capture.notes->updated_at = std::move(updated_at);
  return capture;
}

TEST(MeetingNotificationSync, EachMeetingWithAnIdGivesOneFactInListOrder) {
  // Blanks are treated field by field: the id "  m1\t" becomes "m1" and the start time " 9:00 AM "
  // becomes "9:00 AM", while the title and start_at go out with their spaces.
  Meeting full = meeting("  m1\t", "  Weekly  ");
  full.start_at = " 2026-03-02T09:00:00+01:00";
  full.start_time = " 9:00 AM ";
  full.capture = capture_with_notes(MeetingCaptureNotesPhase::generating, "2026-03-02T10:00:00Z");
  Meeting blank_start = meeting("m2");
  // A start time of blanks alone counts as none: the expected fact for m2 has no start_time
  // member, not an empty string.
  blank_start.start_time = "   ";
  blank_start.capture = MeetingCaptureStatus{};  // a capture without a notes status
  Meeting failed = meeting("m3");
  // "u" is no timestamp. It comes out unchanged, which shows that the notes' updated_at is copied
  // as text and never parsed.
  failed.capture = capture_with_notes(MeetingCaptureNotesPhase::failed, "u");

  // Five rows go in and three facts come out. The empty id is dropped, and so is the one made of a
  // space and U+3000, the ideographic space, so trimming has to know more than the ASCII blanks.
  const MeetingNotificationSyncRequest request =
      meeting_notification_sync_request({meeting(""), full, meeting(" \u3000"), blank_start, failed});
  // Comparing the whole text also fixes the member order and shows that an absent value leaves its
  // member out and is not sent as null.
  EXPECT_EQ(json::to_string(request),
            R"({"meetings":[)"
            R"({"meeting_id":"m1","title":"  Weekly  ","start_at":" 2026-03-02T09:00:00+01:00","start_time":"9:00 AM",)"
            R"("notes_phase":"generating","notes_updated_at":"2026-03-02T10:00:00Z"},)"
            R"({"meeting_id":"m2","title":"Review"},)"
            R"({"meeting_id":"m3","title":"Review","notes_phase":"failed","notes_updated_at":"u"}]})");
}

TEST(MeetingNotificationSync, EveryNotesPhaseKeepsItsName) {
  // The names are spelled out here, not taken from the code under test, so renaming an
  // enumerator's text in the JSON fails this test.
  const std::pair<MeetingCaptureNotesPhase, std::string_view> phases[] = {
      {MeetingCaptureNotesPhase::pending, "pending"},
      {MeetingCaptureNotesPhase::generating, "generating"},
      {MeetingCaptureNotesPhase::completed, "completed"},
      {MeetingCaptureNotesPhase::failed, "failed"},
  };
  for (const auto& [phase, name] : phases) {
    Meeting m = meeting("m");
    m.capture = capture_with_notes(phase, "t");
    const auto fact = meeting_notification_sync_fact(m);
    // The fact is optional, being empty for a row without a usable id, so it must be checked
    // before it is dereferenced below.
    ASSERT_TRUE(fact);
    EXPECT_EQ(json::to_string(*fact), R"({"meeting_id":"m","title":"Review","notes_phase":")" + std::string(name) +
                                          R"(","notes_updated_at":"t"})");
  }
}

// Sources made apart (a listing's pages) and appended, some empty, some
// added to after the append, give the facts of one list in that order.
TEST(MeetingNotificationSync, AppendedSourcesGiveTheFactsOfOneListInOrder) {
  Meeting with_notes = meeting("m2", "Notes");
  with_notes.start_at = "2026-03-02T09:00:00+01:00";
  with_notes.start_time = "9:00 AM";
  with_notes.capture = capture_with_notes(MeetingCaptureNotesPhase::completed, "2026-03-02T10:00:00Z");
  // The row with the blank id sits in the middle, so dropping it must not disturb the order of the
  // rows around it.
  const std::vector<Meeting> listing = {meeting("m1", "First"), with_notes, meeting(" "), meeting("m3", "Third"),
                                        meeting("m4", "Fourth")};

  MeetingNotificationSyncSources first;
  first.add(listing[0]);
  MeetingNotificationSyncSources second;
  // Exactly the two rows added next. Reserving must not count as adding, or the joined list would
  // gain entries.
  second.reserve(2);
  second.add(listing[1]);
  second.add(listing[2]);
  MeetingNotificationSyncSources joined;
  joined.append(MeetingNotificationSyncSources{});
  EXPECT_TRUE(joined.empty());
  joined.append(std::move(first));
  joined.append(std::move(second));
  // This row is added directly after two appends, so it has to land behind everything appended so
  // far: m1, m2, the blank one, then m3.
  joined.add(listing[3]);
  MeetingNotificationSyncSources last;
  last.add(listing[4]);
  joined.append(std::move(last));
  EXPECT_FALSE(joined.empty());
  // request() is called here and again below on the same object, so building a request must leave
  // the sources in place.
  EXPECT_EQ(json::to_string(joined.request()), json::to_string(meeting_notification_sync_request(listing)));
  // Five rows went in; the one with the blank id gives no fact.
  EXPECT_EQ(joined.request().meetings.size(), 4u);
}

TEST(MeetingNotificationSync, AListingWithoutMeetingsWithIdsSendsAnEmptyList) {
  // The member is still sent with an empty list. A request without it would be a different
  // message.
  EXPECT_EQ(json::to_string(meeting_notification_sync_request({})), R"({"meetings":[]})");
  EXPECT_EQ(json::to_string(meeting_notification_sync_request({meeting(" "), meeting("\n")})), R"({"meetings":[]})");
}

}  // namespace
}  // namespace tarvik::desktop::meetings::screen
