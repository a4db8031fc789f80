/*
 * Checks a rolling briefing from prompt to notes: the text that carries it to the model, the
 * response format, the reading of the model's answer, and its later use as meeting notes. Small
 * builders fix the ids and paths so that expected texts can be written out literally. Reading
 * starts from a JSON value, tidies and shortens the lists, and takes identity and numbers from the
 * caller. The last tests turn a briefing into notes, first directly and then through recovery,
 * which adds conditions of its own.
 */
#include "desktop/meetings/notes/rolling_summary_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/time.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::notes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The ids and paths reappear as literals in the expected prompts, summaries and notes below, so a
// change here has to be made there too.
MeetingCaptureTranscriptionTarget target() {
  MeetingCaptureTranscriptionTarget t;
  t.capture_id = "meeting-capture-1";
  t.meeting_id = "meeting-7";
  t.output.rolling_summary_path = "/captures/meeting-capture-1/meeting_rolling_summary.json";
  t.output.notes_path = "/captures/meeting-capture-1/meeting_notes.json";
  return t;
}

// Broken JSON in a test case is reported with its text and then yields a default value. EXPECT is
// used because the fatal ASSERT macros need a function that returns void.
json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

Result<MeetingCaptureRollingSummary> read_answer(std::string_view answer) {
  return rolling_summary_from_model_value(target(), "model/x", 3, 12, parsed(answer));
}

MeetingCaptureTranscriptSegment segment(std::string started_at, std::string ended_at,
                                        std::optional<std::string> speaker_label, std::string text) {
  MeetingCaptureTranscriptSegment s;
  s.started_at = std::move(started_at);
  s.ended_at = std::move(ended_at);
  s.speaker_label = std::move(speaker_label);
  s.text = std::move(text);
  return s;
}

// Empty lines are kept, and a final newline would add an empty last entry: "a\n\nb" gives "a", ""
// and "b". Text without a newline gives one entry.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The condition assigns end before testing it, so the missing initial value is never read.
  // Moving start past the newline keeps the search from finding the same one again.
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
    lines.emplace_back(text.substr(start, end - start));
  lines.emplace_back(text.substr(start));
  return lines;
}

TEST(RollingSummarySystemPrompt, HasItsSeventeenLines) {
  const std::string_view prompt = meeting_rolling_summary_system_prompt;
  EXPECT_EQ(prompt.size(), 775u);
  EXPECT_FALSE(prompt.ends_with("\n"));
  const std::vector<std::string> lines = lines_of(prompt);
  // Fatal, because lines[16] would be out of range in a shorter list. The byte count above catches
  // edits in the lines that are not compared one by one.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "You maintain a provisional rolling meeting briefing from partial transcripts.");
  EXPECT_EQ(lines[5], R"(    { "text": "A high-signal point that merges related details.", "children": [] })");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[16], "- Drop filler, greetings, and low-signal chatter.");
}

// With no previous briefing the prompt shows {} in its place. The total of 9 is the caller's
// number, not the count of the two segments passed. Segment text goes in untrimmed: its two
// leading blanks follow the one after the colon, giving three.
TEST(RollingSummaryPrompt, WithoutAPreviousBriefing) {
  const MeetingCaptureTranscriptSegment first =
      segment("2025-03-01T10:00:00Z", "2025-03-01T10:00:10Z", "Person A", "  we ship on friday ");
  MeetingCaptureTranscriptSegment second =
      segment("2025-03-01T10:00:10Z", "2025-03-01T10:00:20Z", std::nullopt, "the export is late");
  // A display name alone does not name the speaker in the prompt; the line still reads "Unknown
  // speaker" because speaker_label is empty.
  second.speaker_display_name = "Dana";
  EXPECT_EQ(meeting_rolling_summary_prompt(target(), std::nullopt, {&first, &second}, 9),
            "Meeting ID: meeting-7\nCapture ID: meeting-capture-1\nTotal useful transcript segments so far: 9\n\n"
            "Previous rolling briefing JSON:\n{}\n\n"
            "New transcript segments to incorporate:\n"
            "- [2025-03-01T10:00:00Z - 2025-03-01T10:00:10Z] Person A:   we ship on friday \n"
            "- [2025-03-01T10:00:10Z - 2025-03-01T10:00:20Z] Unknown speaker: the export is late\n");
}

// The previous briefing is written on one line, with its keys in a fixed order and its own
// summary_path rather than the target's. open_questions is left empty here, and its key is absent
// from the expected text.
TEST(RollingSummaryPrompt, CarriesThePreviousBriefingAsCompactJson) {
  MeetingCaptureRollingSummary previous;
  previous.capture_id = "meeting-capture-1";
  previous.meeting_id = "meeting-7";
  previous.summary_path = "/s.json";
  previous.model = "m";
  previous.generated_at = "2025-03-01T10:00:00+00:00";
  previous.version = 2;
  previous.processed_segment_count = 5;
  previous.summary = "Release slips.";
  previous.key_points = {{"Export late", {"waits on schema"}}};
  previous.risks = {"Data loss"};
  const MeetingCaptureTranscriptSegment only = segment("a", "b", "Person B", "ok");
  EXPECT_EQ(meeting_rolling_summary_prompt(target(), previous, {&only}, 1),
            "Meeting ID: meeting-7\nCapture ID: meeting-capture-1\nTotal useful transcript segments so far: 1\n\n"
            "Previous rolling briefing JSON:\n"
            R"({"capture_id":"meeting-capture-1","meeting_id":"meeting-7","summary_path":"/s.json","model":"m",)"
            R"("generated_at":"2025-03-01T10:00:00+00:00","version":2,"processed_segment_count":5,)"
            R"("summary":"Release slips.","key_points":[{"text":"Export late","children":["waits on schema"]}],)"
            R"("risks":["Data loss"]})"
            "\n\nNew transcript segments to incorporate:\n"
            "- [a - b] Person B: ok\n");
}

TEST(RollingSummaryPrompt, WithoutNewSegmentsEndsWithTheHeading) {
  EXPECT_TRUE(meeting_rolling_summary_prompt(target(), std::nullopt, {}, 0)
                  .ends_with("{}\n\nNew transcript segments to incorporate:\n"));
}

// The comparison is byte for byte, so key order and even a trailing newline in the fixture count.
// A fixture that cannot be opened leaves golden empty, which fails the comparison.
TEST(RollingSummaryResponseFormat, WritesTheGoldenDocument) {
  std::ifstream in(std::string(MEETING_NOTES_FIXTURES) + "/rolling_summary_response_format.json", std::ios::binary);
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(json::to_string(meeting_rolling_summary_response_format()), golden.str());
}

// Ids, path, model, version and count come from the arguments in read_answer; the answer supplies
// only the text. Runs of blanks inside the summary shrink to one and the ends are trimmed.
TEST(RollingSummaryFromModel, FillsIdentityAndNumbersFromTheCaller) {
  const Timestamp before = now_utc();
  Result<MeetingCaptureRollingSummary> summary = read_answer(R"({"summary":"  The   export slipped. "})");
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->capture_id, "meeting-capture-1");
  EXPECT_EQ(summary->meeting_id, "meeting-7");
  EXPECT_EQ(summary->summary_path, "/captures/meeting-capture-1/meeting_rolling_summary.json");
  EXPECT_EQ(summary->model, "model/x");
  EXPECT_EQ(summary->version, 3u);
  EXPECT_EQ(summary->processed_segment_count, 12u);
  EXPECT_EQ(summary->summary, "The export slipped.");
  const std::optional<Timestamp> generated = parse_rfc3339(summary->generated_at);
  ASSERT_TRUE(generated) << summary->generated_at;
  // The second of slack allows for a time written with less precision than the clock: 10:00:00.9
  // written as 10:00:00 would otherwise lie before the start of the test.
  EXPECT_GE(*generated, before - std::chrono::seconds(1));
  EXPECT_LE(*generated, now_utc());
  EXPECT_FALSE(summary->generated_at.ends_with("Z"));
}

struct AnswerCase {
  const char* name;
  const char* answer;
  std::string summary;
  std::vector<MeetingCaptureNotesItem> key_points;
  std::vector<std::string> risks;
  std::vector<std::string> open_questions;
};

// Tidying comes before cutting. Of the eight key points the blank second one goes first, so the
// five kept are 1, 3, 4, 5 and 6; cutting first would have left four. In the same way "A", " a ",
// "B", "C", "D" becomes A, B, C: a repeat is found regardless of case and outer blanks, and the
// first spelling stays.
TEST(RollingSummaryFromModel, NormalisesAndCutsTheLists) {
  const std::string placeholder(rolling_summary_placeholder_summary);
  const AnswerCase cases[] = {
      {"no summary", R"({"key_points":[{"text":"x"}]})", placeholder, {{"x", {}}}, {}, {}},
      {"null summary", R"({"summary":null})", placeholder, {}, {}, {}},
      {"blank summary", R"({"summary":" \t\u00a0"})", placeholder, {}, {}, {}},
      {"eight key points, the second blank",
       R"({"summary":"s","key_points":[{"text":"1"},{"text":"  "},{"text":"3"},{"text":"4"},{"text":"5"},)"
       R"({"text":"6"},{"text":"7"},{"text":"8"}]})",
       "s",
       {{"1", {}}, {"3", {}}, {"4", {}}, {"5", {}}, {"6", {}}},
       {},
       {}},
      {"a textless point goes with its children",
       R"({"summary":"s","key_points":[{"children":["kept?"]},{"text":null},{"text":" a  b ","children":[" c ","C",""]}]})",
       "s",
       {{"a b", {"c"}}},
       {},
       {}},
      {"repeats go before the cut to three",
       R"({"summary":"s","risks":["A"," a ","B","C","D"]})",
       "s",
       {},
       {"A", "B", "C"},
       {}},
      {"open questions cut to three",
       R"({"summary":"s","open_questions":["q1","","q2","q3","q4"]})",
       "s",
       {},
       {},
       {"q1", "q2", "q3"}},
      {"an extra key is ignored", R"({"title":"T","summary":"s","risks":["r"]})", "s", {}, {"r"}, {}},
      {"a repeated key keeps its last value", R"({"summary":"first","summary":"last"})", "last", {}, {}, {}},
      {"four values in order",
       R"(["s",[{"text":"k","children":["c"]}],["r"],["q"]])",
       "s",
       {{"k", {"c"}}},
       {"r"},
       {"q"}},
      {"three values leave no open questions", R"(["s",[],["r"]])", "s", {}, {"r"}, {}},
      {"one value", R"([null])", placeholder, {}, {}, {}},
      {"a point given by position", R"({"summary":"s","key_points":[["k",["c"]]]})", "s", {{"k", {"c"}}}, {}, {}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MeetingCaptureRollingSummary> summary = read_answer(c.answer);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->summary, c.summary);
    EXPECT_EQ(summary->key_points, c.key_points);
    EXPECT_EQ(summary->risks, c.risks);
    EXPECT_EQ(summary->open_questions, c.open_questions);
  }
}

// Null is accepted for a summary or a point's text but not for a list, and a number is not turned
// into text. Arrays of one, three and four values are accepted above, while none and five are
// refused here.
TEST(RollingSummaryFromModel, AnAnswerOfTheWrongShapeFails) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"summary":"s","risks":null})", "invalid type: null, expected a sequence"},
      {R"({"summary":"s","open_questions":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"summary":3})", "invalid type: integer `3`, expected a string"},
      {R"({"key_points":["bare"]})", "invalid type: string \"bare\", expected struct MeetingNotesModelItem"},
      {R"({"key_points":[{"children":null}]})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid length 0, expected struct MeetingRollingSummaryModelOutput with 4 elements"},
      {R"(["s",[],[],[],[]])", "invalid length 5, expected fewer elements in array"},
      {R"("just prose")", "invalid type: string \"just prose\", expected struct MeetingRollingSummaryModelOutput"},
      {R"(null)", "invalid type: null, expected struct MeetingRollingSummaryModelOutput"},
  };
  for (const auto& [answer, reason] : cases) {
    SCOPED_TRACE(answer);
    Result<MeetingCaptureRollingSummary> summary = read_answer(answer);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, std::string("failed to parse meeting rolling summary response: ") + reason);
  }
}

MeetingCaptureRollingSummary briefing(std::string summary, std::vector<MeetingCaptureNotesItem> key_points,
                                      std::vector<std::string> risks, std::vector<std::string> open_questions) {
  MeetingCaptureRollingSummary s;
  s.capture_id = "meeting-capture-1";
  s.meeting_id = "meeting-7";
  s.model = "briefing/model";
  s.summary = std::move(summary);
  s.key_points = std::move(key_points);
  s.risks = std::move(risks);
  s.open_questions = std::move(open_questions);
  return s;
}

TEST(NotesFromRollingSummary, HoldTheBriefingAsOneKeyPointsSection) {
  // Eight entries, the fourth without text, leave seven points in the notes. The cut to five seen
  // when reading a model's answer does not happen here. The blank point takes its child "x" with
  // it, and " C " falls away as a repeat of "c".
  const std::vector<MeetingCaptureNotesItem> seven{
      {"1", {}}, {" 2 ", {"c", " C "}}, {"3", {}}, {"  ", {"x"}}, {"5", {}}, {"6", {}}, {"7", {}}, {"8", {}}};
  const std::optional<MeetingCaptureNotes> notes =
      notes_from_rolling_summary(target(), briefing("  The export   slipped. ", seven, {"r", "R", " "}, {"q"}));
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->capture_id, "meeting-capture-1");
  EXPECT_EQ(notes->meeting_id, "meeting-7");
  EXPECT_EQ(notes->notes_path, "/captures/meeting-capture-1/meeting_notes.json");
  EXPECT_EQ(notes->model, "briefing/model");
  EXPECT_TRUE(parse_rfc3339(notes->generated_at));
  EXPECT_EQ(notes->summary, "The export slipped.");
  ASSERT_EQ(notes->sections.size(), 1u);
  EXPECT_EQ(notes->sections[0].title, "Key Operational Points");
  EXPECT_EQ(notes->sections[0].section_kind, MeetingNotesSectionKind::key_points);
  EXPECT_EQ(notes->sections[0].items,
            (std::vector<MeetingCaptureNotesItem>{
                {"1", {}}, {"2", {"c"}}, {"3", {}}, {"5", {}}, {"6", {}}, {"7", {}}, {"8", {}}}));
  EXPECT_THAT(notes->risks, ElementsAre("r"));
  EXPECT_THAT(notes->open_questions, ElementsAre("q"));

  // Emptying the four parts checked above and comparing the rest with a fresh object shows that
  // the conversion fills no other field that the equality operator covers.
  MeetingCaptureNotes rest = *notes;
  rest.summary.clear();
  rest.sections.clear();
  rest.risks.clear();
  rest.open_questions.clear();
  MeetingCaptureNotes expected_rest;
  expected_rest.capture_id = rest.capture_id;
  expected_rest.meeting_id = rest.meeting_id;
  expected_rest.notes_path = rest.notes_path;
  expected_rest.model = rest.model;
  expected_rest.generated_at = rest.generated_at;
  EXPECT_EQ(rest, expected_rest);
}

// A section without items is not created. The child "c" cannot save its textless point, yet the
// notes are still made because there is summary text.
TEST(NotesFromRollingSummary, BlankKeyPointsLeaveNoSectionButKeepRisksAndQuestions) {
  const std::optional<MeetingCaptureNotes> notes =
      notes_from_rolling_summary(target(), briefing("S.", {{" ", {}}, {"", {"c"}}}, {"r"}, {"q"}));
  ASSERT_TRUE(notes);
  EXPECT_THAT(notes->sections, IsEmpty());
  EXPECT_THAT(notes->risks, ElementsAre("r"));
  EXPECT_THAT(notes->open_questions, ElementsAre("q"));
}

TEST(NotesFromRollingSummary, NoneWithoutSummaryText) {
  EXPECT_FALSE(notes_from_rolling_summary(target(), briefing(" \n ", {{"k", {}}}, {"r"}, {})));
}

TEST(RollingSummaryRecoverableDetail, NeedsARealSummaryAndOneDetail) {
  const struct {
    const char* name;
    MeetingCaptureRollingSummary summary;
    bool recoverable;
  } cases[] = {
      {"a key point", briefing("Export slipped.", {{"k", {}}}, {}, {}), true},
      {"only a child", briefing("Export slipped.", {{" ", {"c"}}}, {}, {}), true},
      {"only a risk", briefing("Export slipped.", {}, {"r"}, {}), true},
      {"only an open question", briefing("Export slipped.", {}, {" "}, {"q"}), true},
      {"nothing but blanks", briefing("Export slipped.", {{" ", {"\t"}}}, {" "}, {"\u3000"}), false},
      {"blank summary", briefing(" ", {{"k", {}}}, {"r"}, {"q"}), false},
      {"the placeholder", briefing(std::string(rolling_summary_placeholder_summary), {{"k", {}}}, {"r"}, {"q"}), false},
      {"another generic summary", briefing("Meeting notes generated from transcript", {{"k", {}}}, {}, {}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary_has_recoverable_detail(c.summary), c.recoverable);
  }
}

// Recovery gives the same notes as the direct conversion once its extra conditions hold: there is
// a briefing and the signal is useful. A sparse transcript is not enough.
TEST(RollingSummaryRecovery, OnlyForAUsefulTranscriptAndNotesThatPass) {
  const MeetingCaptureRollingSummary rich = briefing("The export slipped a week.", {{"Export late", {}}}, {"r"}, {"q"});
  using Signal = MeetingTranscriptSignal;

  const std::optional<MeetingCaptureNotes> recovered =
      notes_from_rolling_summary_recovery(target(), rich, Signal::useful);
  ASSERT_TRUE(recovered);
  std::optional<MeetingCaptureNotes> direct = notes_from_rolling_summary(target(), rich);
  ASSERT_TRUE(direct);
  // Each call stamps its own time, so the two are made equal before the full comparison.
  direct->generated_at = recovered->generated_at;
  EXPECT_EQ(*recovered, *direct);

  EXPECT_FALSE(notes_from_rolling_summary_recovery(target(), rich, Signal::sparse));
  EXPECT_FALSE(notes_from_rolling_summary_recovery(target(), rich, Signal::empty));
  EXPECT_FALSE(notes_from_rolling_summary_recovery(target(), std::nullopt, Signal::useful));
  // Recoverable (a child is not blank), but the notes drop the textless point
  // and show no detail, so they fail the check.
  EXPECT_FALSE(notes_from_rolling_summary_recovery(
      target(), briefing("The export slipped a week.", {{" ", {"child"}}}, {}, {}), Signal::useful));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
