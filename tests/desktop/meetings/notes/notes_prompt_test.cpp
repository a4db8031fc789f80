/*
 * Checks how transcript segments, a signal and an optional rolling briefing become the meeting
 * notes prompt, and how that prompt is fitted to a token budget. The small builders below make the
 * inputs; the tests then go from the token estimate to the prefix, to a single transcript line,
 * and to the budgeted prompt made of prefix plus lines. A prompt that fits is kept whole, while a
 * larger one gets a budget note and a sample of lines, some of them cut. Expected texts are mostly
 * spelled out in full, so a change of wording, order or rounding shows up here.
 */
#include "desktop/meetings/notes/notes_prompt.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

namespace tarvik::desktop::meetings::notes {
namespace {

using Signal = MeetingTranscriptSignal;
using Segments = std::vector<MeetingCaptureTranscriptSegment>;

// Both ids appear word for word at the head of the expected prefixes, so they cannot be changed
// here alone.
MeetingCaptureTranscriptionTarget target() {
  MeetingCaptureTranscriptionTarget t;
  t.capture_id = "meeting-capture-7";
  t.meeting_id = "meeting-7";
  return t;
}

// Expected lines such as "- [10:00 - 10:01] Person A: ..." rest on these defaults. Passing nullopt
// as the speaker is a different input from passing an empty label, and the two give different
// lines.
MeetingCaptureTranscriptSegment segment(std::string text, std::optional<std::string> speaker = "Person A",
                                        std::string started_at = "10:00", std::string ended_at = "10:01") {
  MeetingCaptureTranscriptSegment s;
  s.source = "microphone";
  s.started_at = std::move(started_at);
  s.ended_at = std::move(ended_at);
  s.speaker_label = std::move(speaker);
  s.text = std::move(text);
  return s;
}

// The pointers refer to the elements of the caller's vector, which must outlive the result and
// must not grow while it is in use.
std::vector<const MeetingCaptureTranscriptSegment*> refs(const Segments& segments) {
  std::vector<const MeetingCaptureTranscriptSegment*> out;
  for (const MeetingCaptureTranscriptSegment& s : segments) out.push_back(&s);
  return out;
}

// The indices of the segments whose lines the prompt holds, found by their
// unique texts.
std::set<std::size_t> indices_in(const std::string& prompt, const Segments& segments) {
  // The leading ": " and the closing newline tie a match to a whole text. A segment cut with the
  // truncation marker is therefore not found, so a match also shows that the line was kept in
  // full.
  std::set<std::size_t> found;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (prompt.find(": " + segments[i].text + "\n") != std::string::npos) found.insert(i);
  return found;
}

// Leaves the lists empty. A summary alone does not get a briefing into the prompt, so tests that
// expect one add a risk, key point or question.
MeetingCaptureRollingSummary briefing(std::string summary) {
  MeetingCaptureRollingSummary s;
  s.summary = std::move(summary);
  return s;
}

// The first rule depends on the signal and the remaining ones follow it. The blank line at the end
// belongs to the block, so whatever section comes next can be appended directly.
constexpr std::string_view rules_for_useful =
    "Generation rules:\n"
    "- The transcript has usable meeting content. Return a contentful summary plus at least one visible operational "
    "detail.\n"
    "- Never return a generic summary such as \"Tarvik generated meeting notes from the transcript.\"\n"
    "- For every object in `sections`, include `section_kind` as one of `general`, `key_points`, or `task_list`.\n"
    "- Put actionable follow-ups in `follow_ups`; if a task recap section is included, mark it `section_kind: "
    "\"task_list\"` so it is not duplicated in visible summary sections.\n"
    "\n";

// The character count is divided by three and rounded up: 7 characters give 3. Words win when they
// are short: "a b c d" has 7 characters, hence 3, but 4 words, hence 4. Two spaces hold no word
// and still cost 1.
TEST(NotesPromptTokens, TheLargerOfCharactersByThreeAndWords) {
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens(""), 0u);
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens("ab cd"), 2u);
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens("abcdefg"), 3u);
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens("a b c d"), 4u);
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens("  "), 1u);
  // Characters, not bytes; words split at every White_Space character.
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens("ééé"), 1u);
  // Five characters give 2, so the expected 3 can come only from the word count, with the no-break
  // space and the ideographic space both separating words.
  EXPECT_EQ(estimate_meeting_notes_prompt_tokens("a\u00a0b\u3000c"), 3u);
}

TEST(NotesPromptPrefix, LayoutWithoutBriefingOrNote) {
  EXPECT_EQ(meeting_notes_prompt_prefix(target(), Signal::useful, std::nullopt, std::nullopt),
            "Meeting ID: meeting-7\nCapture ID: meeting-capture-7\n\n" + std::string(rules_for_useful) +
                "Transcript segments:\n");
}

// The searched text runs from the heading through the signal's line into the start of the next
// rule. A second signal line, or one in another place, would break the match.
TEST(NotesPromptPrefix, OneRuleLineForEachSignal) {
  const struct {
    Signal signal;
    std::string_view line;
  } cases[] = {
      {Signal::empty,
       "- The transcript is empty; return a concise no-speech summary and leave unsupported arrays empty.\n"},
      {Signal::sparse,
       "- The transcript appears sparse or low-signal. If it cannot support operational notes, say that plainly in "
       "summary and leave unsupported arrays empty.\n"},
      {Signal::useful, "- The transcript has usable meeting content. Return a contentful summary plus at least one "
                       "visible operational detail.\n"},
  };
  for (const auto& c : cases) {
    const std::string prefix = meeting_notes_prompt_prefix(target(), c.signal, std::nullopt, std::nullopt);
    EXPECT_NE(prefix.find("Generation rules:\n" + std::string(c.line) + "- Never return"), std::string::npos)
        << prefix;
  }
}

// Fixes the order of ids, rules, budget note, briefing and transcript heading. Blank entries are
// dropped, and a list with nothing but blanks, here the open questions, loses its heading too. The
// double space in the summary stays, so its text is not normalised on the way into the prompt.
TEST(NotesPromptPrefix, BudgetNoteThenBriefingWithOnlyTheListsThatHaveText) {
  MeetingCaptureRollingSummary summary = briefing("Pricing  is being negotiated.");
  summary.risks = {" ", "Churn if the discount is refused"};
  summary.open_questions = {"", "\t"};
  EXPECT_EQ(meeting_notes_prompt_prefix(target(), Signal::useful, summary, notes_input_budget_note),
            "Meeting ID: meeting-7\nCapture ID: meeting-capture-7\n\n" + std::string(rules_for_useful) +
                "Input budget note:\n"
                "- The transcript section is a bounded evidence sample from a longer transcript; use the provisional "
                "rolling briefing for continuity and do not assume omitted segments contradict it.\n"
                "\n"
                "Provisional rolling briefing context:\n"
                "- Use this as context for continuity, but ground final notes in the transcript segments below.\n"
                "Summary: Pricing  is being negotiated.\n"
                "Risks:\n"
                "- Churn if the discount is refused\n"
                "\n"
                "Transcript segments:\n");
}

// A key point with blank text takes its children with it, and a blank child is dropped on its own.
// Unlike risks and open questions, the key points heading remains even when no point under it
// survives.
TEST(NotesPromptPrefix, KeyPointsWithoutTextLeaveOnlyTheHeading) {
  MeetingCaptureRollingSummary summary = briefing("Pricing is being negotiated.");
  summary.key_points = {{" ", {"orphan child"}}, {"Annual plan preferred", {" ", "cheaper per seat"}}};
  summary.open_questions = {"Who signs?"};
  const std::string prefix = meeting_notes_prompt_prefix(target(), Signal::useful, summary, std::nullopt);
  EXPECT_NE(prefix.find("Summary: Pricing is being negotiated.\n"
                        "Key points:\n"
                        "- Annual plan preferred\n"
                        "  - cheaper per seat\n"
                        "Open questions:\n"
                        "- Who signs?\n"
                        "\n"
                        "Transcript segments:\n"),
            std::string::npos)
      << prefix;
  EXPECT_EQ(prefix.find("orphan"), std::string::npos);

  // The child under the blank key point is never printed, yet the briefing is still included.
  // Compare the blank risk in the next test, which does not count as detail.
  MeetingCaptureRollingSummary only_orphan = briefing("Pricing is being negotiated.");
  only_orphan.key_points = {{"", {"orphan child"}}};
  const std::string heading_only = meeting_notes_prompt_prefix(target(), Signal::useful, only_orphan, std::nullopt);
  EXPECT_NE(heading_only.find("Summary: Pricing is being negotiated.\nKey points:\n\nTranscript segments:\n"),
            std::string::npos)
      << heading_only;
}

// A briefing needs both a summary that is neither blank nor generic and some detail with text. The
// three cases each miss one of these: a generic summary beside a real risk, a real summary beside
// a blank risk, and a blank summary.
TEST(NotesPromptPrefix, ABriefingWithoutRecoverableDetailIsLeftOut) {
  MeetingCaptureRollingSummary generic = briefing("Tarvik is building a draft summary from the live transcript.");
  generic.risks = {"Churn"};
  MeetingCaptureRollingSummary no_detail = briefing("Pricing is being negotiated.");
  no_detail.risks = {" "};
  const std::string plain = meeting_notes_prompt_prefix(target(), Signal::useful, std::nullopt, std::nullopt);
  for (const MeetingCaptureRollingSummary& summary : {generic, no_detail, briefing("  ")}) {
    EXPECT_EQ(meeting_notes_prompt_prefix(target(), Signal::useful, summary, std::nullopt), plain);
    // One short segment stays far below 24000 tokens, so the flag is false because of the briefing
    // itself and not for lack of room.
    const Segments segments{segment("We agreed on the annual plan.")};
    EXPECT_FALSE(
        notes_prompt_within_budget(target(), refs(segments), Signal::useful, summary, 24000).rolling_summary_included);
  }
}

TEST(NotesPromptLine, SpeakerLabelOrUnknownSpeaker) {
  EXPECT_EQ(meeting_notes_transcript_line(segment("Hello there", std::nullopt, "s", "e"), "Hello there"),
            "- [s - e] Unknown speaker: Hello there\n");
  // An empty label is kept as it is and leaves nothing before the colon. The fallback name is used
  // only when the label is absent.
  EXPECT_EQ(meeting_notes_transcript_line(segment("Hi", ""), "Hi"), "- [10:00 - 10:01] : Hi\n");
  EXPECT_EQ(meeting_notes_transcript_line(segment("Hi", "Person B"), "Hi"), "- [10:00 - 10:01] Person B: Hi\n");
}

// The 900 character text alone is worth 300 tokens, more than the 240 a sampled line may take. It
// still appears uncut, because the cap on a line applies only once the whole prompt is over
// budget.
TEST(NotesPromptBudget, WithinTheBudgetEverySegmentInFullWithoutNote) {
  const Segments segments{segment("We agreed on the annual plan."), segment(std::string(900, 'x'), std::nullopt)};
  MeetingCaptureRollingSummary summary = briefing("Pricing is being negotiated.");
  summary.risks = {"Churn"};
  const MeetingNotesBudgetedPrompt result =
      notes_prompt_within_budget(target(), refs(segments), Signal::useful, summary, 24000);
  EXPECT_EQ(result.prompt, notes_prompt_from_segments(target(), refs(segments), Signal::useful, summary));
  EXPECT_EQ(result.prompt.find("Input budget note:"), std::string::npos);
  EXPECT_TRUE(result.prompt.ends_with("- [10:00 - 10:01] Person A: We agreed on the annual plan.\n"
                                      "- [10:00 - 10:01] Unknown speaker: " +
                                      std::string(900, 'x') + "\n"));
  EXPECT_EQ(result.estimated_prompt_tokens, estimate_meeting_notes_prompt_tokens(result.prompt));
  EXPECT_EQ(result.max_input_tokens, 24000u);
  EXPECT_EQ(result.prompt_transcript_rows, 2u);
  EXPECT_EQ(result.selected_prompt_rows, 2u);
  EXPECT_EQ(result.omitted_prompt_rows, 0u);
  EXPECT_EQ(result.truncated_prompt_rows, 0u);
  EXPECT_TRUE(result.rolling_summary_included);
}

// The prefix alone is over a budget of 1, but with no segments there is nothing to sample, so the
// budget note must not appear.
TEST(NotesPromptBudget, NoSegmentsEndsWithTheHeading) {
  const MeetingNotesBudgetedPrompt result = notes_prompt_within_budget(target(), {}, Signal::empty, std::nullopt, 1);
  EXPECT_TRUE(result.prompt.ends_with("Transcript segments:\n"));
  EXPECT_EQ(result.prompt.find("Input budget note:"), std::string::npos);
  EXPECT_EQ(result.prompt_transcript_rows, 0u);
  EXPECT_EQ(result.selected_prompt_rows, 0u);
  EXPECT_EQ(result.omitted_prompt_rows, 0u);
}

// The limit is inclusive: a prompt whose estimate equals the budget is returned unchanged. The
// budget is measured from the real prompt, so the test holds if the wording of the prefix changes.
TEST(NotesPromptBudget, ExactlyMetIsKeptOneTokenLessSamples) {
  const Segments segments{segment("The customer asked for a discount."), segment("We agreed on the annual plan.")};
  const std::string full = notes_prompt_from_segments(target(), refs(segments), Signal::useful, {});
  const std::uint64_t estimate = estimate_meeting_notes_prompt_tokens(full);

  const MeetingNotesBudgetedPrompt met =
      notes_prompt_within_budget(target(), refs(segments), Signal::useful, {}, estimate);
  EXPECT_EQ(met.prompt, full);
  EXPECT_EQ(met.estimated_prompt_tokens, estimate);

  const MeetingNotesBudgetedPrompt over =
      notes_prompt_within_budget(target(), refs(segments), Signal::useful, {}, estimate - 1);
  EXPECT_NE(over.prompt.find("Input budget note:"), std::string::npos);
  EXPECT_EQ(over.max_input_tokens, estimate - 1);
}

// Budgets that leave exactly `left` tokens after the prefix with its note.
MeetingNotesBudgetedPrompt with_tokens_left(const Segments& segments, std::uint64_t left) {
  // The note has to be part of the measured prefix, because the sampled prompt carries it. The
  // segments must need more than `left` tokens by a clear margin, or the full prompt would fit and
  // no sampling would take place.
  const std::uint64_t prefix = estimate_meeting_notes_prompt_tokens(
      meeting_notes_prompt_prefix(target(), Signal::useful, std::nullopt, notes_input_budget_note));
  return notes_prompt_within_budget(target(), refs(segments), Signal::useful, std::nullopt, prefix + left);
}

// 48 tokens is the least for which a line is tried at all. Each line here is 57 characters, or 19
// tokens, so one would fit into 47 as well; it is the floor that keeps it out.
TEST(NotesPromptBudget, FortyEightTokensLeftStillTryLinesFortySevenDoNot) {
  Segments segments;
  for (int i = 0; i < 40; ++i) segments.push_back(segment(fmt::format("point {:02} of the pricing talk", i)));
  const std::string prefix =
      meeting_notes_prompt_prefix(target(), Signal::useful, std::nullopt, notes_input_budget_note);

  const MeetingNotesBudgetedPrompt at_48 = with_tokens_left(segments, 48);
  EXPECT_GE(at_48.selected_prompt_rows, 1u);
  // Index 39 is the last segment: when there is room for very little, the newest line is the one
  // that must survive.
  EXPECT_TRUE(indices_in(at_48.prompt, segments).contains(39));
  EXPECT_EQ(at_48.omitted_prompt_rows, 40u - at_48.selected_prompt_rows);

  const MeetingNotesBudgetedPrompt at_47 = with_tokens_left(segments, 47);
  EXPECT_EQ(at_47.prompt, prefix);
  EXPECT_EQ(at_47.selected_prompt_rows, 0u);
  EXPECT_EQ(at_47.omitted_prompt_rows, 40u);
  EXPECT_EQ(at_47.truncated_prompt_rows, 0u);

  // A budget below the prefix itself: the prefix alone, over the budget.
  const MeetingNotesBudgetedPrompt tiny =
      notes_prompt_within_budget(target(), refs(segments), Signal::useful, std::nullopt, 10);
  EXPECT_EQ(tiny.prompt, prefix);
  // The prefix is never shortened, so the result can exceed the budget and callers can see this
  // from the estimate.
  EXPECT_GT(tiny.estimated_prompt_tokens, 10u);
}

TEST(NotesPromptBudget, NewestLinesFirstThenEarlierOnesSpreadFromTheStartInTranscriptOrder) {
  // 100 segments whose lines are 20 tokens each (60 characters).
  Segments segments;
  for (int i = 0; i < 100; ++i) {
    std::string text = fmt::format("segment {:03} ", i);
    text.resize(46, 'x');
    segments.push_back(segment(std::move(text), "S", "a", "b"));
  }
  // The frame "- [a - b] S: " has 13 characters, the text 46 and the newline 1, which makes 60.
  // The counts expected below hold only for lines of exactly 20 tokens.
  for (const MeetingCaptureTranscriptSegment& s : segments)
    ASSERT_EQ(estimate_meeting_notes_prompt_tokens(meeting_notes_transcript_line(s, s.text)), 20u);
  // 400 tokens left: the newest lines get 240 (ten lines, until fewer than
  // 48 are left), then 200 remain for eight of the 90 earlier lines, taken
  // at k * 90 / 24.
  const MeetingNotesBudgetedPrompt result = with_tokens_left(segments, 400);
  // Integer division gives the positions: 1 * 90 / 24 is 3, 2 * 90 / 24 is 7, and 7 * 90 / 24 is
  // 26. Both passes stop below 48 tokens: nine lines out of 240 leave 60, enough for a tenth,
  // which leaves 40. In the same way 200 tokens allow eight.
  std::set<std::size_t> expected{0, 3, 7, 11, 15, 18, 22, 26};
  for (std::size_t i = 90; i < 100; ++i) expected.insert(i);
  EXPECT_EQ(indices_in(result.prompt, segments), expected);
  EXPECT_EQ(result.selected_prompt_rows, 18u);
  EXPECT_EQ(result.omitted_prompt_rows, 82u);
  EXPECT_EQ(result.truncated_prompt_rows, 0u);
  EXPECT_EQ(result.prompt_transcript_rows, 100u);
  EXPECT_EQ(result.estimated_prompt_tokens, estimate_meeting_notes_prompt_tokens(result.prompt));
  // In transcript order, right after the prefix.
  std::string lines;
  // The set iterates in ascending order, so this joins the lines in transcript order although the
  // newest ones were chosen first.
  for (std::size_t i : expected) lines += meeting_notes_transcript_line(segments[i], segments[i].text);
  EXPECT_EQ(result.prompt,
            meeting_notes_prompt_prefix(target(), Signal::useful, std::nullopt, notes_input_budget_note) + lines);
}

// A cut line counts as selected and as truncated, not as omitted. The long text would take 2000
// tokens by itself, so the full prompt cannot fit into the 1000 that are left.
TEST(NotesPromptBudget, ALongLineIsCutAndCounted) {
  Segments segments{segment("The customer asked for a discount."), segment(std::string(6000, 'w'))};
  const MeetingNotesBudgetedPrompt result = with_tokens_left(segments, 1000);
  EXPECT_EQ(result.selected_prompt_rows, 2u);
  EXPECT_EQ(result.truncated_prompt_rows, 1u);
  EXPECT_TRUE(result.prompt.ends_with("w ... [truncated]\n")) << result.prompt.substr(result.prompt.size() - 40);
}

TEST(NotesPromptBudget, WithNothingElseKeptTheLastSegmentGetsAllThatIsLeft) {
  // 30 segments whose lines cannot fit even cut (a very long speaker label),
  // but the last one fits in everything that is left, not in the newest
  // lines' share of it; it is also past the 24 sampled earlier lines.
  Segments segments;
  for (int i = 0; i < 29; ++i) segments.push_back(segment(fmt::format("early {}", i), std::string(900, 's')));
  segments.push_back(segment("the last words of the meeting", std::string(170, 'L')));
  // The frame with its 170 character label is 191 characters, or 64 tokens, and the margin of 8
  // makes 72. The two assertions keep it between the newest lines' share of 60 and the full 100;
  // outside that range the test would no longer reach the last resort.
  const std::uint64_t last_overhead =
      estimate_meeting_notes_prompt_tokens(meeting_notes_transcript_line(segments.back(), "")) + 8;
  ASSERT_GT(last_overhead, 60u);
  ASSERT_LT(last_overhead, 100u);
  const MeetingNotesBudgetedPrompt result = with_tokens_left(segments, 100);  // newest share: 60
  // The whole line takes 74 tokens and is kept uncut, as indices_in requires. Spacing 24 samples
  // over 30 lines reaches index 23 * 30 / 24 = 28 at most, so 29 is not picked that way.
  EXPECT_EQ(indices_in(result.prompt, segments), (std::set<std::size_t>{29}));
  EXPECT_EQ(result.selected_prompt_rows, 1u);
  EXPECT_EQ(result.omitted_prompt_rows, 29u);
}

// The short line is worth 13 tokens and is still refused at 47, since the floor of 48 looks at the
// budget and not at the line. The 3 passed in comes back unchanged as the segment's index, which
// lets lines be put back in order later.
TEST(NotesPromptLineFit, TableOfBudgets) {
  const MeetingCaptureTranscriptSegment short_one = segment("We agreed.");
  const std::string short_line = meeting_notes_transcript_line(short_one, short_one.text);
  EXPECT_EQ(budgeted_meeting_notes_segment(3, short_one, 47), std::nullopt);
  EXPECT_EQ(budgeted_meeting_notes_segment(3, short_one, 48),
            (BudgetedMeetingNotesSegment{short_line, 3, estimate_meeting_notes_prompt_tokens(short_line), false}));

  // No line takes more than 240 tokens, whatever the budget.
  const MeetingCaptureTranscriptSegment long_one = segment(std::string(1000, 'a'));
  const std::optional<BudgetedMeetingNotesSegment> cut = budgeted_meeting_notes_segment(0, long_one, 5000);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_LE(cut->estimated_tokens, 240u);
  EXPECT_EQ(cut->estimated_tokens, estimate_meeting_notes_prompt_tokens(cut->line));
  EXPECT_TRUE(cut->line.ends_with("a ... [truncated]\n"));
  EXPECT_TRUE(cut->line.starts_with("- [10:00 - 10:01] Person A: aaaa"));

  // A line whose frame alone leaves nothing under the cap.
  const MeetingCaptureTranscriptSegment framed = segment("text", std::string(800, 'n'));
  EXPECT_EQ(budgeted_meeting_notes_segment(0, framed, 240), std::nullopt);
}

// The marker " ... [truncated]" takes 16 characters of the allowance, which is how 108 becomes 92
// and 105 becomes 89. White space before the cut is removed, so that the marker is preceded by
// exactly one space.
TEST(NotesPromptLineFit, CutsCharactersAndDropsWhiteSpaceBeforeTheMarker) {
  // Frame "- [a - b] P: \n": 5 tokens, plus the margin of 8. A budget of 49
  // allows (49 - 13) x 3 = 108 characters: the text's first 92, which end in
  // a run of spaces; 48 allows 105, so 89, which end inside a word.
  std::string text;
  // Each round adds 4 characters but 6 bytes in UTF-8, so a cut that counted bytes would end
  // elsewhere. 22 rounds make 88 characters and 23 make 92.
  for (int i = 0; i < 60; ++i) text += "éé  ";
  const MeetingCaptureTranscriptSegment s = segment(text, "P", "a", "b");
  std::string kept_88;
  for (int i = 0; i < 22; ++i) kept_88 += "éé  ";
  const std::string kept_92 = kept_88 + "éé  ";
  const std::string kept_89 = kept_88 + "é";
  const struct {
    std::uint64_t budget;
    std::string line;
  } cases[] = {
      {49, "- [a - b] P: " + kept_92.substr(0, kept_92.size() - 2) + " ... [truncated]\n"},
      {48, "- [a - b] P: " + kept_89 + " ... [truncated]\n"},
  };
  for (const auto& c : cases) {
    const std::optional<BudgetedMeetingNotesSegment> cut = budgeted_meeting_notes_segment(0, s, c.budget);
    ASSERT_TRUE(cut) << c.budget;
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->line, c.line) << c.budget;
    EXPECT_LE(cut->estimated_tokens, c.budget);
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
