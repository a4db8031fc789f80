/*
 * Pins how meeting rows, summary sections, calendar access and listings are written as JSON, and
 * how recording commands read their arguments. The conventions differ by type: a meeting row
 * leaves absent parts out, while calendar access and the listing write null. Comparisons are on
 * exact text, so key order and default values are checked along with the content.
 */
#include "desktop/meetings/records/meeting.h"

#include <gtest/gtest.h>

#include "record_fixtures.h"

namespace tarvik::desktop::meetings {
namespace {

using testing::expect_golden_round_trip;
using testing::failure;

// Sets only the two strings that would otherwise be empty in the expected text; everything else
// shows the defaults of a new row.
Meeting bare_row() {
  Meeting m;
  m.id = "r";
  m.updated_at = "u";
  return m;
}

// Doubles as the list of keys a row always writes. Plain strings and lists appear even when empty,
// whereas capture, note_insights and operational_details are missing altogether.
constexpr std::string_view bare_row_text =
    R"({"id":"r","title":"","date_key":"","date_label":"","date_number":"","month":"","weekday":"",)"
    R"("time_range":"","start_time":"","duration":"","status":"upcoming","recording_state":"idle",)"
    R"("source_state":"ready","project":"","location":"","attendee_summary":"","attendees":[],"summary":"",)"
    R"("summary_sections":[],"follow_ups":[],"updated_at":"u"})";

TEST(MeetingListResponse, GoldenFileReadsAndWritesBackUnchanged) {
  const auto listing = expect_golden_round_trip<MeetingListResponse>("meeting_list.json");
  ASSERT_EQ(listing.meetings.size(), 2u);
  EXPECT_TRUE(listing.meetings[0].capture);
  // The second row has no insights, which covers reading a row whose note_insights holds nothing.
  EXPECT_TRUE(listing.meetings[1].note_insights.is_empty());
}

// An empty group is dropped as a whole, but a single filled list brings back the entire group with
// its sibling lists as []. Readers therefore see either no group or a complete one.
TEST(Meeting, AbsentAndEmptyPartsAreLeftOutNeverNull) {
  EXPECT_EQ(json::to_string(bare_row()), bare_row_text);
  Meeting m = bare_row();
  m.operational_details.risks_blockers_ambiguities = {{"Risks", std::vector<std::string>{"r"}}};
  m.note_insights.decisions = {"d"};
  const std::string text = json::to_string(m);
  EXPECT_NE(text.find(R"("note_insights":{"decisions":["d"],"risks":[],"dependencies":[],"open_questions":[],)"
                      R"("recommended_next_steps":[],"strategic_signals":[]},)"
                      R"("operational_details":{"state_changes_decisions":[],)"
                      R"("risks_blockers_ambiguities":[{"text":"Risks","children":["r"]}],)"
                      R"("engineering_product_strategy":[]},"follow_ups")"),
            std::string::npos)
      << text;
}

// The general kind is the default and is not written. For children, an absent list and an empty
// one are distinct: nullopt drops the key, while an empty vector writes [], so code filling these
// items must choose deliberately.
TEST(MeetingSummarySection, KindAndChildrenOnlyWhenTheyCarrySomething) {
  const MeetingSummarySection general{"t", MeetingNotesSectionKind::general, {{"a", std::nullopt}}};
  EXPECT_EQ(json::to_string(general), R"({"title":"t","items":[{"text":"a"}]})");
  const MeetingSummarySection key_points{"t", MeetingNotesSectionKind::key_points, {{"a", std::vector<std::string>{}}}};
  EXPECT_EQ(json::to_string(key_points),
            R"({"title":"t","section_kind":"key_points","items":[{"text":"a","children":[]}]})");
}

// Here the keys stay with null, the opposite of the meeting row, so the two conventions must not
// be unified without changing the readers.
TEST(MeetingCalendarAccess, AbsentValuesAreWrittenAsNull) {
  const MeetingCalendarAccess access{MeetingCalendarAccessStatus::blocked, "Sign in", std::nullopt, std::nullopt,
                                     std::nullopt};
  EXPECT_EQ(json::to_string(access),
            R"({"status":"blocked","label":"Sign in","detail":null,"action_label":null,"action_kind":null})");
  const MeetingListResponse empty{{}, access, std::nullopt, "u"};
  EXPECT_EQ(json::to_string(empty), R"({"meetings":[],"calendar_access":)" + json::to_string(access) +
                                        R"(,"sync_warning":null,"updated_at":"u"})");
}

TEST(MeetingRecordingArguments, AreReadAsCommandArguments) {
  // The bad key holds a capitalised action, to be read later as a failing value from the same
  // arguments.
  const auto args = *json::parse(R"({"recordingState":"recording","recordingAction":"resume","bad":"Resume"})");
  EXPECT_EQ(
      *json::read_command_argument<MeetingRecordingState>(args, "update_meeting_recording_state", "recordingState"),
      MeetingRecordingState::recording);
  EXPECT_EQ(*json::read_command_argument<std::optional<MeetingRecordingAction>>(args, "update_meeting_recording_state",
                                                                                "recordingAction"),
            MeetingRecordingAction::resume);
  // For an optional argument an explicit null means no action was given and is not an error.
  EXPECT_EQ(*json::read_command_argument<std::optional<MeetingRecordingAction>>(
                *json::parse(R"({"recordingAction":null})"), "update_meeting_recording_state", "recordingAction"),
            std::nullopt);
  // A value that is present but unknown still fails for an optional argument; it is not treated as
  // absent. The message names the argument, the command and the accepted spellings.
  EXPECT_EQ(failure(json::read_command_argument<std::optional<MeetingRecordingAction>>(
                args, "update_meeting_recording_state", "bad")),
            "invalid args `bad` for command `update_meeting_recording_state`: unknown variant `Resume`, expected one "
            "of `start`, `pause`, `resume`, `restart`, `end`");
  // A required argument that is missing gets its own wording, which repeats the command and the
  // key.
  EXPECT_EQ(failure(json::read_command_argument<MeetingRecordingState>(
                *json::parse("{}"), "update_meeting_recording_state", "recordingState")),
            "invalid args `recordingState` for command `update_meeting_recording_state`: command "
            "update_meeting_recording_state missing required key recordingState");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
