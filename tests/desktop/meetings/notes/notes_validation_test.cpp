/*
 * Checks when generated meeting notes are good enough to keep. The first two tests cover the
 * building blocks, recognising a stock summary and finding items with text in sections; the
 * parameterised test then runs whole notes against each transcript signal. Requirements grow with
 * the signal, from none for an empty transcript to a real summary plus some detail for a useful
 * one.
 */
#include "desktop/meetings/notes/notes_validation.h"

#include <gtest/gtest.h>

namespace tarvik::desktop::meetings::notes {
namespace {

using Signal = MeetingTranscriptSignal;

// The whole folded text has to equal a stock phrase, so the added words "about pricing" make a
// summary real. The dash must count as a gap between words, or "Generated—meeting" would fold into
// one word.
TEST(GenericSummary, FoldsCaseSpacingAndPunctuation) {
  EXPECT_TRUE(is_generic_meeting_notes_summary("Tarvik generated meeting notes from the transcript."));
  EXPECT_TRUE(is_generic_meeting_notes_summary("  MEETING notes   generated from transcript!  "));
  EXPECT_TRUE(is_generic_meeting_notes_summary("No speech was detected in the captured transcript."));
  EXPECT_TRUE(is_generic_meeting_notes_summary("Tarvik is building a draft summary from the live transcript…"));
  EXPECT_TRUE(is_generic_meeting_notes_summary("Generated—meeting notes\u00a0from the transcript"));
  EXPECT_FALSE(is_generic_meeting_notes_summary("Generated meeting notes from the transcript about pricing."));
  // Blank text and bare punctuation are not generic. Validation therefore has to reject a blank
  // summary by a check of its own, as the sparse_blank_summary case expects.
  EXPECT_FALSE(is_generic_meeting_notes_summary(""));
  EXPECT_FALSE(is_generic_meeting_notes_summary(" ... "));
  EXPECT_FALSE(is_generic_meeting_notes_summary("The team agreed on the Q3 budget."));
}

MeetingCaptureNotes notes_with_summary(std::string summary) {
  MeetingCaptureNotes notes;
  notes.summary = std::move(summary);
  return notes;
}

// A child with text is enough even when the item above it is blank, whereas a title never is.
TEST(NotesVisibleItems, TitlesDoNotCountChildrenDo) {
  EXPECT_FALSE(notes_sections_have_visible_items({{"Title", MeetingNotesSectionKind::general, {{" ", {"\t"}}}}}));
  EXPECT_TRUE(notes_sections_have_visible_items({{"", MeetingNotesSectionKind::general, {{" ", {"child"}}}}}));
  EXPECT_TRUE(notes_sections_have_visible_items({{"", MeetingNotesSectionKind::general, {{"text", {}}}}}));
}

struct ValidationCase {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  MeetingCaptureNotes notes;
  Signal signal;
  bool passes;
};

class NotesValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(NotesValidation, BySignal) {
  const Status result = validate_meeting_capture_notes(GetParam().notes, GetParam().signal);
  ASSERT_EQ(static_cast<bool>(result), GetParam().passes);
  if (!result) {
    // The error is read only for rejected notes. Every rejection carries the same message and
    // kind, whichever requirement was missed.
    EXPECT_EQ(result.error().message, incomplete_meeting_notes_message);
    EXPECT_TRUE(result.error().is(ErrorKind::invalid_argument)) << "the notes run branches on the kind";
  }
}

// Only the task is filled in, which is already sufficient detail for a useful transcript.
MeetingCaptureNotes with_follow_up() {
  MeetingCaptureNotes notes = notes_with_summary("Pricing was agreed.");
  MeetingCaptureNotesActionItem follow_up;
  follow_up.task = "Send the quote";
  notes.follow_ups.push_back(follow_up);
  return notes;
}

// The section has a title but its one item is blank, so these notes must be judged as if they had
// no detail.
MeetingCaptureNotes with_blank_section() {
  MeetingCaptureNotes notes = notes_with_summary("Pricing was agreed.");
  notes.sections.push_back({"Decisions", MeetingNotesSectionKind::key_points, {{"  ", {}}}});
  return notes;
}

// The same kind of notes can pass or fail by signal: a real summary without detail passes as
// sparse and fails as useful. For an empty transcript even a blank summary passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesValidation,
    ::testing::Values(
        ValidationCase{"empty_accepts_anything", notes_with_summary(""), Signal::empty, true},
        ValidationCase{"sparse_blank_summary", notes_with_summary("  "), Signal::sparse, false},
        ValidationCase{"sparse_generic_summary",
                       notes_with_summary("Tarvik generated meeting notes from the transcript."), Signal::sparse,
                       false},
        ValidationCase{"sparse_real_summary_without_detail", notes_with_summary("Only greetings were exchanged."),
                       Signal::sparse, true},
        ValidationCase{"useful_without_detail", notes_with_summary("Pricing was agreed."), Signal::useful, false},
        ValidationCase{"useful_with_one_follow_up", with_follow_up(), Signal::useful, true},
        ValidationCase{"useful_with_blank_section_items", with_blank_section(), Signal::useful, false},
        ValidationCase{"useful_generic_summary_with_detail",
                       [] {
                         // Starting from notes that pass and replacing just the summary makes the
                         // stock phrase the sole cause of the failure. Detail does not make up for
                         // it.
                         MeetingCaptureNotes n = with_follow_up();
                         n.summary = "Meeting notes generated from the transcript";
                         return n;
                       }(),
                       Signal::useful, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::desktop::meetings
