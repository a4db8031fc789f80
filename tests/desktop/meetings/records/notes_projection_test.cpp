/*
 * Checks how finished notes, a notes failure and a rolling summary are projected onto a meeting
 * row. Each apply function changes the row in place, so the tests start from rows with old values
 * and check which are replaced, cleared or kept. Finished notes complete the row, a failure blocks
 * its source, and a rolling summary only moves waiting rows forward. The group helpers are also
 * tested directly, since they decide how nested note items flatten into detail lines.
 */
#include "desktop/meetings/records/notes_projection.h"

#include <gtest/gtest.h>

#include "desktop/meetings/records/recording.h"
#include "record_fixtures.h"

namespace tarvik::desktop::meetings {
namespace {

using Kind = MeetingNotesSectionKind;
using Texts = std::vector<std::string>;

// Always sets a child list, so it suits detail groups; items without children are spelled with
// nullopt instead.
MeetingSummaryItem group(std::string heading, Texts lines) { return {std::move(heading), std::move(lines)}; }

// Takes the three fields the projections depend on or overwrite. The recording is marked available
// so that a test can notice if a projection resets it.
Meeting row(MeetingStatus status, MeetingSourceState source, std::string summary) {
  Meeting m;
  m.status = status;
  m.source_state = source;
  m.summary = std::move(summary);
  m.recording_available = true;
  return m;
}

// Starts from a missed meeting with a missing source to show that arriving notes override both:
// the row becomes completed and ready, and its recording state becomes ended.
TEST(ApplyMeetingCaptureNotes, FillsTheRowFromTheGoldenNotes) {
  auto notes = testing::expect_golden_round_trip<MeetingCaptureNotes>("meeting_notes.json");
  Meeting m = row(MeetingStatus::missed, MeetingSourceState::missing, "old");
  apply_meeting_capture_notes(m, notes);

  EXPECT_EQ(m.summary, notes.summary);
  EXPECT_EQ(m.status, MeetingStatus::completed);
  EXPECT_EQ(m.source_state, MeetingSourceState::ready);
  EXPECT_EQ(m.recording_state, MeetingRecordingState::ended);
  EXPECT_EQ(m.recording_available, true);
  // The task list is dropped; items keep children only when they have some.
  const std::vector<MeetingSummarySection> sections{
      {"Key Operational Points",
       Kind::key_points,
       {{"Launch", Texts{"moved to May", "owner Ana"}}, {"Rollout is staged", std::nullopt}}},
      {"Discussion", Kind::general, {{"Pricing stays as it is", std::nullopt}}}};
  EXPECT_EQ(m.summary_sections, sections);

  // The three lists are in field order: state changes, risks, strategy. The general Discussion
  // section reappears as a strategy group, while the key points section shows up only in
  // summary_sections. A reason is joined to its change as a second line, as in "March to May: why:
  // vendor delay".
  const MeetingOperationalDetails details{
      {group("Launch date", {"March to May", "March to May: why: vendor delay"}),
       group("Staged rollout", {"10% first"}), group("Decisions", {"Launch in May"})},
      {group("Vendor", {"Contract renewal open"}), group("Risks", {"Vendor contract ends in April"}),
       group("Dependencies", {"Legal review before launch"}), group("Ownership", {"Who runs the rollout?"})},
      {group("Discussion", {"Pricing stays as it is"}), group("Deploys", {"Canary stage added"}),
       group("Onboarding", {"Step 3 confuses users"}), group("Metrics", {"Signup funnel undercounts"}),
       group("Pattern", {"Vendors slip quarterly"}), group("Strategic Signals", {"Enterprise demand grows"}),
       group("Recommended Next Steps", {"Brief support"})}};
  // Comparing list by list makes a failure show which of the three differs.
  EXPECT_EQ(m.operational_details.state_changes_decisions, details.state_changes_decisions);
  EXPECT_EQ(m.operational_details.risks_blockers_ambiguities, details.risks_blockers_ambiguities);
  EXPECT_EQ(m.operational_details.engineering_product_strategy, details.engineering_product_strategy);

  const MeetingNoteInsights insights{
      notes.decisions,        notes.risks, notes.dependencies, notes.open_questions, notes.recommended_next_steps,
      notes.strategic_signals};
  EXPECT_EQ(m.note_insights, insights);
  EXPECT_EQ(m.follow_ups, notes.follow_ups);
}

// The notes hold one task list and one section without items, and neither yields a summary
// section.
TEST(ApplyMeetingCaptureNotes, EmptyNotesLeaveInsightsAndDetailsOutOfTheRow) {
  MeetingCaptureNotes notes;
  notes.summary = "s";
  notes.sections = {{"Tasks", Kind::task_list, {{"Call Ana", {}}}}, {"Empty", Kind::general, {}}};
  Meeting m = row(MeetingStatus::processing, MeetingSourceState::processing, "x");
  // Leftover details from an earlier projection must be cleared, not merged, or the row would keep
  // showing lines the current notes no longer contain.
  m.operational_details.engineering_product_strategy = {group("stale", {"line"})};
  apply_meeting_capture_notes(m, notes);
  EXPECT_TRUE(m.summary_sections.empty());
  EXPECT_TRUE(m.operational_details.is_empty());
  // With both groups empty, the serialized row has no key for them.
  const std::string text = json::to_string(m);
  EXPECT_EQ(text.find("note_insights"), std::string::npos);
  EXPECT_EQ(text.find("operational_details"), std::string::npos);
}

// Each item gives one line of its own and then one line per child prefixed with the item text, so
// Launch with two children becomes three lines. The prefix keeps a child understandable once the
// nesting is gone.
TEST(GroupItems, DetailLinesJoinEachChildToItsItem) {
  std::vector<MeetingSummaryItem> items;
  push_notes_sections_as_group_items(
      items, {{"Plan", Kind::general, {{"Launch", {"moved to May", "owner Ana"}}}}, {"Nothing", Kind::general, {}}});
  // A group without lines is not added, just like the section without items above, so no bare
  // heading reaches the row.
  push_text_group_item(items, "Risks", {});
  push_text_group_item(items, "Decisions", {"a", "b"});
  const std::vector<MeetingSummaryItem> expected{group("Plan", {"Launch", "Launch: moved to May", "Launch: owner Ana"}),
                                                 group("Decisions", {"a", "b"})};
  EXPECT_EQ(items, expected);
}

// A failure always sets the source to blocked and the recording to ended, but it is careful with
// the other two fields. Upcoming and missed rows move to processing, while recording, completed
// and processing rows keep their status. The summary is replaced only when it is blank or is the
// processing placeholder.
TEST(ApplyMeetingCaptureNotesFailure, BlocksTheRowAndExplainsUnlessItHasItsOwnSummary) {
  struct Case {
    MeetingStatus before;
    std::string summary;
    MeetingStatus after;
    std::string summary_after;
  };
  const std::string processing(summary_for_source_state(MeetingStatus::processing));
  const std::string failure(notes_failure_summary);
  // The whitespace-only summary counts as blank, yet the placeholder must match exactly: with one
  // extra space, as in the last case, it is taken for the meeting's own text and kept.
  const Case cases[] = {
      {MeetingStatus::upcoming, processing, MeetingStatus::processing, failure},
      {MeetingStatus::missed, " \n", MeetingStatus::processing, failure},
      {MeetingStatus::recording, "", MeetingStatus::recording, failure},
      {MeetingStatus::completed, "The team agreed.", MeetingStatus::completed, "The team agreed."},
      {MeetingStatus::processing, processing + " ", MeetingStatus::processing, processing + " "},
  };
  for (const Case& c : cases) {
    Meeting m = row(c.before, MeetingSourceState::processing, c.summary);
    apply_meeting_capture_notes_failure(m);
    EXPECT_EQ(m.status, c.after) << c.summary;
    EXPECT_EQ(m.summary, c.summary_after);
    EXPECT_EQ(m.recording_state, MeetingRecordingState::ended);
    EXPECT_EQ(m.source_state, MeetingSourceState::blocked);
  }
}

// A rolling summary arrives while a meeting may still be recording, so it must not end the
// recording or complete the row. Here the status and recording state stay as they were, and only
// the pending source moves to processing.
TEST(ApplyMeetingCaptureRollingSummary, ShowsTheKeyPointsAndMovesWaitingRowsToProcessing) {
  MeetingCaptureRollingSummary summary;
  summary.summary = "Launch under discussion.";
  summary.key_points = {{"Launch", {"May likely"}}, {"Pricing", {}}};
  summary.risks = {"Vendor delay"};
  Meeting m = row(MeetingStatus::recording, MeetingSourceState::pending, "old");
  m.recording_state = MeetingRecordingState::recording;
  // Decisions are not touched by a rolling summary. Open questions are replaced by the summary's
  // own list, which is empty here, so the old entry disappears.
  m.note_insights.decisions = {"kept"};
  m.note_insights.open_questions = {"replaced"};
  apply_meeting_capture_rolling_summary(m, summary);
  EXPECT_EQ(m.summary, "Launch under discussion.");
  // Key points become a single section. Pricing has no children and so gets nullopt, not an empty
  // list.
  const std::vector<MeetingSummarySection> sections{
      {"Key Operational Points", Kind::key_points, {{"Launch", Texts{"May likely"}}, {"Pricing", std::nullopt}}}};
  EXPECT_EQ(m.summary_sections, sections);
  EXPECT_EQ(m.note_insights.decisions, Texts{"kept"});
  EXPECT_EQ(m.note_insights.risks, Texts{"Vendor delay"});
  EXPECT_TRUE(m.note_insights.open_questions.empty());
  EXPECT_EQ(m.status, MeetingStatus::recording);
  EXPECT_EQ(m.source_state, MeetingSourceState::processing);
  EXPECT_EQ(m.recording_state, MeetingRecordingState::recording);

  struct Case {
    MeetingStatus status;
    MeetingSourceState source;
    MeetingStatus status_after;
    MeetingSourceState source_after;
  };
  // Missed and upcoming rows with a missing or pending source move to processing. A completed row
  // stays completed and ready, and a blocked source stays blocked, so a late rolling summary does
  // not undo either result.
  const Case cases[] = {
      {MeetingStatus::missed, MeetingSourceState::missing, MeetingStatus::processing, MeetingSourceState::processing},
      {MeetingStatus::upcoming, MeetingSourceState::pending, MeetingStatus::processing, MeetingSourceState::processing},
      {MeetingStatus::completed, MeetingSourceState::ready, MeetingStatus::completed, MeetingSourceState::ready},
      {MeetingStatus::processing, MeetingSourceState::blocked, MeetingStatus::processing, MeetingSourceState::blocked},
  };
  for (const Case& c : cases) {
    Meeting other = row(c.status, c.source, "");
    // Sections are filled in beforehand to show that a summary without key points removes them
    // instead of leaving the previous ones.
    other.summary_sections = sections;
    apply_meeting_capture_rolling_summary(other, MeetingCaptureRollingSummary{});
    EXPECT_EQ(other.status, c.status_after);
    EXPECT_EQ(other.source_state, c.source_after);
    EXPECT_TRUE(other.summary_sections.empty());
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
