/*
 * Pins the JSON form of meeting notes, of their sections and follow-ups, and of the rolling
 * summary. Golden fixtures go through a shared round-trip check, while the other cases use short
 * inline texts whose expected errors name the exact column. Two ways of reading are exercised:
 * from text, where errors carry a position, and from an already parsed value, where they carry
 * none. One test leaves JSON aside and settles which entries count as visible detail.
 */
#include "desktop/meetings/records/notes.h"

#include <gtest/gtest.h>

#include "desktop/meetings/records/rolling_summary.h"
#include "record_fixtures.h"

namespace tarvik::desktop::meetings {
namespace {

using testing::expect_golden_round_trip;
using testing::failure;

// The members stand without braces so that notes_text can wrap them. The four lists appear because
// the writer emits them even when they are empty, in this order.
constexpr std::string_view required_keys =
    R"("capture_id":"c","meeting_id":"m","notes_path":"/n","model":"x","generated_at":"g","summary":"s",)"
    R"("sections":[],"decisions":[],"open_questions":[],"follow_ups":[])";

std::string notes_text(std::string_view members) { return "{" + std::string(members) + "}"; }

TEST(MeetingCaptureNotes, GoldenFileReadsAndWritesBackUnchanged) {
  const auto notes = expect_golden_round_trip<MeetingCaptureNotes>("meeting_notes.json");
  // This assertion is fatal because the next line indexes sections[1], which must exist before it
  // is read.
  ASSERT_EQ(notes.sections.size(), 3u);
  // The writer leaves out the general kind, so a file that comes back byte for byte has no
  // section_kind key here and the reader filled in the default.
  EXPECT_EQ(notes.sections[1].section_kind, MeetingNotesSectionKind::general);
  // An empty string and an absent value stay distinct: this blocker is present but empty, while
  // the owner checked below holds no value at all.
  EXPECT_EQ(notes.follow_ups[0].blocker, "");
  EXPECT_FALSE(notes.follow_ups[1].owner);
}

TEST(MeetingCaptureNotes, EmptyOptionalListsAreLeftOutRequiredOnesWritten) {
  MeetingCaptureNotes notes;
  notes.capture_id = "c";
  notes.meeting_id = "m";
  notes.notes_path = "/n";
  notes.model = "x";
  notes.generated_at = "g";
  notes.summary = "s";
  EXPECT_EQ(json::to_string(notes), notes_text(required_keys));
  // Stripping the layout from the pretty form must give the compact form, so the two writers may
  // differ only in blanks and line breaks.
  EXPECT_EQ(json::to_string(notes), testing::without_layout(json::to_string_pretty(notes)));
}

TEST(MeetingCaptureNotes, ReadingIsStrictAboutRequiredKeysAndTypes) {
  // The required keys other than the sections and the follow-ups.
  const std::string head =
      R"({"capture_id":"c","meeting_id":"m","notes_path":"/n","model":"x","generated_at":"g","summary":"s",)"
      R"("decisions":[],"open_questions":[])";
  struct Case {
    std::string tail;
    const char* verdict;
  };
  // The head is 132 characters long, so the columns can be checked by hand: adding
  // `,"sections":[]}` ends the text at 147, and a missing key is reported at the closing brace of
  // its object. A null in place of a list is reported at its last character (175), a null section
  // kind at its first (174), and a repeated key at its closing quote. Unknown keys such as `extra`
  // are skipped with their values.
  const Case cases[] = {
      {R"(,"sections":[],"follow_ups":[]})", "ok"},
      {R"(,"sections":[]})", "missing field `follow_ups` at line 1 column 147"},
      {R"(,"sections":[],"follow_ups":[],"risks":null})",
       "invalid type: null, expected a sequence at line 1 column 175"},
      {R"(,"sections":[{"title":"t","section_kind":"Key_Points","items":[]}],"follow_ups":[]})",
       "unknown variant `Key_Points`, expected one of `general`, `key_points`, `task_list` at line 1 column 185"},
      {R"(,"sections":[{"title":"t","section_kind":null,"items":[]}],"follow_ups":[]})",
       "expected value at line 1 column 174"},
      {R"(,"sections":[],"key_decisions":[{"title":"t","items":[{"children":["c"]}]}],"follow_ups":[]})",
       "missing field `text` at line 1 column 204"},
      {R"(,"sections":[],"follow_ups":[{"owner":"a"}]})", "missing field `task` at line 1 column 174"},
      {R"(,"sections":[],"follow_ups":[],"follow_ups":[]})", "duplicate field `follow_ups` at line 1 column 175"},
      {R"(,"sections":[],"follow_ups":[],"strategic_insights":[{"title":"t","items":[]}],"extra":[{"x":1}]})", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(json::from_text<MeetingCaptureNotes>(head + c.tail)), c.verdict) << c.tail;
  // Without decisions: the first missing key in declared order is named.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotes>(
                R"({"capture_id":"c","meeting_id":"m","notes_path":"/n","model":"x","generated_at":"g",)"
                R"("summary":"s","sections":[],"open_questions":[],"follow_ups":[]})")),
            "missing field `decisions` at line 1 column 148");
}

TEST(MeetingCaptureNotesSection, GeneralKindIsLeftOutAndReadBackAsGeneral) {
  // The item's empty children list is left out as well, so only title and items remain in the
  // text.
  const MeetingCaptureNotesSection general{"Discussion", MeetingNotesSectionKind::general, {{"a", {}}}};
  EXPECT_EQ(json::to_string(general), R"({"title":"Discussion","items":[{"text":"a"}]})");
  EXPECT_EQ(*json::from_text<MeetingCaptureNotesSection>(json::to_string(general)), general);
  const MeetingCaptureNotesSection key_points{"K", MeetingNotesSectionKind::key_points, {{"a", {"b"}}}};
  EXPECT_EQ(json::to_string(key_points),
            R"({"title":"K","section_kind":"key_points","items":[{"text":"a","children":["b"]}]})");
}

// Follow-ups of a model reply are read from a parsed value.
TEST(MeetingCaptureNotesActionItem, ReadsFromParsedModelReplies) {
  struct Case {
    const char* reply;
    const char* verdict;
  };
  // A parsed value has no line or column left, so these messages end without a position. A null
  // owner is accepted as absent, but a null in place of the whole list is refused.
  const Case cases[] = {
      {R"([{"task":"t","owner":null,"unknown":{"a":1}}])", "ok"},
      {R"([{"owner":"a"}])", "missing field `task`"},
      {R"([{"task":"t","confidence":0.9}])", "invalid type: floating point `0.9`, expected a string"},
      {R"([{"task":"t","owner":"a","owner":"b"}])", "ok"},  // a parsed value keeps the last repeat
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"({"task":"t"})", "invalid type: map, expected a sequence"},
      {R"(["t"])", "invalid type: string \"t\", expected struct MeetingCaptureNotesActionItem"},
  };
  for (const Case& c : cases) {
    const auto parsed = json::parse(c.reply);
    ASSERT_TRUE(parsed) << c.reply;
    EXPECT_EQ(failure(json::from_value<std::vector<MeetingCaptureNotesActionItem>>(*parsed)), c.verdict) << c.reply;
  }
  // Null and unknown members vanish when written back, whereas the empty status survives because
  // it is a value.
  const auto items = *json::from_value<std::vector<MeetingCaptureNotesActionItem>>(
      *json::parse(R"([{"task":"t","owner":null,"unknown":1,"status":""}])"));
  EXPECT_EQ(json::to_string(items), R"([{"task":"t","status":""}])");
  // In the notes file a repeated key is refused.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesActionItem>(R"({"task":"t","owner":"a","owner":"b"})")),
            "duplicate field `owner` at line 1 column 31");
}

TEST(MeetingCaptureNotes, VisibleDetailIgnoresBlankTextsAndTheSummary) {
  MeetingCaptureNotes notes;
  notes.summary = "A summary alone is not detail.";
  // U+3000 is the ideographic space, so blank here means more than ASCII whitespace.
  notes.decisions = {" ", "\u3000"};
  notes.sections = {{"Only a title", MeetingNotesSectionKind::general, {{"\t", {""}}}}};
  notes.follow_ups = {testing::task_only(" ")};
  EXPECT_FALSE(notes_have_visible_detail(notes));
  // Each copy starts from the notes without detail and gains one entry, so that entry alone must
  // turn the result. Here the item's own text is empty and only its child counts.
  auto with_child = notes;
  with_child.strategic_insights = {{"t", MeetingNotesSectionKind::general, {{"", {"child counts"}}}}};
  EXPECT_TRUE(notes_have_visible_detail(with_child));
  auto with_task = notes;
  with_task.follow_ups = {testing::task_only("Call Ana")};
  EXPECT_TRUE(notes_have_visible_detail(with_task));
  auto with_text = notes;
  with_text.strategic_signals = {"x"};
  EXPECT_TRUE(notes_have_visible_detail(with_text));
}

TEST(MeetingCaptureRollingSummary, GoldenFileReadsAndWritesBackUnchanged) {
  const auto summary = expect_golden_round_trip<MeetingCaptureRollingSummary>("meeting_rolling_summary.json");
  EXPECT_EQ(summary.version, 3u);
  EXPECT_EQ(summary.key_points[0].children, std::vector<std::string>{"May is likely"});
}

TEST(MeetingCaptureRollingSummary, EmptyListsAreLeftOutAndReadBackEmpty) {
  // Of the three empty lists at the end only key_points is written, because it is a required key;
  // the other two are left out.
  const MeetingCaptureRollingSummary summary{"c", "m", "/s", "x", "g", 1, 12, "s", {}, {}, {}};
  const std::string text = json::to_string(summary);
  EXPECT_EQ(text, R"({"capture_id":"c","meeting_id":"m","summary_path":"/s","model":"x","generated_at":"g",)"
                  R"("version":1,"processed_segment_count":12,"summary":"s","key_points":[]})");
  EXPECT_EQ(*json::from_text<MeetingCaptureRollingSummary>(text), summary);
  // The unknown key is skipped and does not stand in for the missing one, which is reported at the
  // closing brace in column 154.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureRollingSummary>(
                R"({"capture_id":"c","meeting_id":"m","summary_path":"/s","model":"x","generated_at":"g",)"
                R"("version":1,"processed_segment_count":12,"summary":"s","other":true})")),
            "missing field `key_points` at line 1 column 154");
}

}  // namespace
}  // namespace tarvik::desktop::meetings
