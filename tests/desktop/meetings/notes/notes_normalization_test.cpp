#include "desktop/meetings/notes/notes_normalization.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "desktop/meetings/notes/notes_validation.h"

namespace tarvik::desktop::meetings::notes {
namespace {

using Signal = MeetingTranscriptSignal;
using Texts = std::vector<std::string>;
using Kind = MeetingNotesSectionKind;

MeetingCaptureTranscriptionTarget target() {
  MeetingCaptureTranscriptionTarget t;
  t.capture_id = "meeting-capture-1";
  t.meeting_id = "meeting-1";
  t.output.notes_path = "/captures/meeting-capture-1/meeting_notes.json";
  return t;
}

MeetingCaptureNotesActionItem follow_up(std::string task) {
  MeetingCaptureNotesActionItem item;
  item.task = std::move(task);
  return item;
}

json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

MeetingCaptureNotes notes_from(std::string_view text) {
  Result<MeetingCaptureNotes> notes = meeting_notes_from_model_value(target(), "model-a", parsed(text));
  EXPECT_TRUE(notes) << text << ": " << (notes ? "" : notes.error().message);
  return notes ? *notes : MeetingCaptureNotes{};
}

TEST(NormalizeText, CollapsesEveryWhiteSpaceRunAndDropsBlanks) {
  EXPECT_EQ(normalize_text(" \t a\u00a0 b\n\u3000c  "), "a b c");
  EXPECT_EQ(normalize_text("x\u2028y"), "x y");
  EXPECT_EQ(normalize_text(" \u00a0\u2003\n"), std::nullopt);
  EXPECT_EQ(normalize_text(""), std::nullopt);
  EXPECT_EQ(normalize_text(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_text("Keep CASE."), "Keep CASE.");
}

TEST(NormalizeTextVec, KeepsFirstOfEachCaseInsensitiveKeyInOrder) {
  EXPECT_EQ(normalize_text_vec({"Ship  it", "  ", "ship it ", "SHIP IT", "Other", "ship  it", ""}),
            (Texts{"Ship it", "Other"}));
  // The full lower-case mapping decides what a repeat is.
  EXPECT_EQ(normalize_text_vec({"ÉTÉ PLAN", "été plan", "Ete plan"}), (Texts{"ÉTÉ PLAN", "Ete plan"}));
}

TEST(NormalizeEnumText, CollapsesButNeverReplacesInnerWhiteSpace) {
  EXPECT_EQ(normalize_enum_text("  Task_List ", meeting_notes_section_kind_values), "task_list");
  EXPECT_EQ(normalize_enum_text("task list", meeting_notes_section_kind_values), std::nullopt);
  EXPECT_EQ(normalize_enum_text("EXPLICIT", follow_up_source_values), "explicit");
  EXPECT_EQ(normalize_enum_text("low", follow_up_confidence_values), std::nullopt);
  EXPECT_EQ(normalize_enum_text(" ", follow_up_confidence_values), std::nullopt);
  EXPECT_EQ(normalize_enum_text(std::nullopt, follow_up_confidence_values), std::nullopt);
}

TEST(NormalizeNotesItems, BlankTextsGoWithTheirChildrenAndTheLimitCountsKeptItems) {
  std::vector<MeetingNotesModelItem> items{
      {" First ", {"a", "A", " "}}, {std::nullopt, {"orphan"}}, {"  ", {"orphan"}}, {"Second", {}}, {"Third", {}}};
  EXPECT_EQ(normalize_notes_items(items), (std::vector<MeetingCaptureNotesItem>{
                                              {"First", {"a"}}, {"Second", {}}, {"Third", {}}}));
  EXPECT_EQ(normalize_notes_items(items, 2), (std::vector<MeetingCaptureNotesItem>{{"First", {"a"}}, {"Second", {}}}));
  EXPECT_TRUE(normalize_notes_items(items, 0).empty());

  const std::vector<MeetingCaptureNotesItem> stored{{" ", {"x"}}, {"Kept  point", {"y", "Y"}}};
  EXPECT_EQ(normalize_notes_items(stored), (std::vector<MeetingCaptureNotesItem>{{"Kept point", {"y"}}}));
  EXPECT_EQ(stored[1].text, "Kept  point");  // copied, not consumed
}

TEST(NormalizeSections, DropsUntitledEmptyAndTaskRecapSections) {
  std::vector<MeetingNotesModelSection> sections{
      {"  Decisions ", "KEY_POINTS", {{"Annual plan", {}}}},
      {std::nullopt, "general", {{"untitled", {}}}},
      {"Recap", "TaSk_LiSt", {{"Send the quote", {}}}},
      {"Spaced kind", "task list", {{"kept", {}}}},
      {"Unknown kind", "roadmap", {{"kept", {}}}},
      {"No kind", std::nullopt, {{"kept", {}}}},
      {"Blank items", "key_points", {{" ", {"child"}}, {std::nullopt, {}}}},
  };
  const std::vector<MeetingCaptureNotesSection> expected{
      {"Decisions", Kind::key_points, {{"Annual plan", {}}}},
      {"Spaced kind", Kind::general, {{"kept", {}}}},
      {"Unknown kind", Kind::general, {{"kept", {}}}},
      {"No kind", Kind::general, {{"kept", {}}}},
  };
  EXPECT_EQ(normalize_notes_model_sections(std::move(sections)), expected);
}

TEST(NormalizeActionItem, CleansEveryTextAndKeepsOnlyKnownValues) {
  MeetingCaptureNotesActionItem given{.task = "  Send   the quote ",
                                      .owner = " Sales ",
                                      .source = "IMPLIED",
                                      .confidence = "low",
                                      .urgency = " ",
                                      .dependency = "Legal  review",
                                      .status = "open",
                                      .blocker = std::nullopt};
  const MeetingCaptureNotesActionItem expected{.task = "Send the quote",
                                               .owner = "Sales",
                                               .source = "implied",
                                               .confidence = std::nullopt,
                                               .urgency = std::nullopt,
                                               .dependency = "Legal review",
                                               .status = "open",
                                               .blocker = std::nullopt};
  EXPECT_EQ(normalize_notes_action_item(given), expected);
  given.confidence = " High";
  EXPECT_EQ(normalize_notes_action_item(given)->confidence, "high");
  EXPECT_EQ(normalize_notes_action_item(follow_up(" \n ")), std::nullopt);
}

TEST(NotesFromModelValue, AnEmptyAnswerGetsTheDefaultSummaryAndEmptyLists) {
  for (const char* text : {"{}", R"({"summary": " \t "})", R"({"summary": null})"}) {
    MeetingCaptureNotes notes = notes_from(text);
    EXPECT_EQ(notes.summary, default_meeting_notes_summary) << text;
    EXPECT_EQ(notes.capture_id, "meeting-capture-1");
    EXPECT_EQ(notes.meeting_id, "meeting-1");
    EXPECT_EQ(notes.notes_path, "/captures/meeting-capture-1/meeting_notes.json");
    EXPECT_EQ(notes.model, "model-a");
    EXPECT_TRUE(parse_rfc3339(notes.generated_at)) << notes.generated_at;
    EXPECT_TRUE(notes.generated_at.ends_with("+00:00")) << notes.generated_at;
    EXPECT_FALSE(notes_have_visible_detail(notes));
    EXPECT_TRUE(notes.sections.empty() && notes.decisions.empty() && notes.follow_ups.empty());
  }
}

TEST(NotesFromModelValue, EachListIsCleanedOnItsOwn) {
  const MeetingCaptureNotes notes = notes_from(R"({
    "summary": "  The  team chose the annual plan. ",
    "decisions": ["Annual plan", "  Annual   plan ", "ANNUAL PLAN"],
    "risks": ["Annual plan", "Churn"],
    "key_decisions": [{"title": "Plan", "items": [{"text": "Annual", "children": ["cheaper", "Cheaper"]}]},
                      {"title": "Recap", "section_kind": "task_list", "items": [{"text": "x"}]}],
    "follow_ups": [{"task": "Send quote", "owner": "Sales", "status": "open"},
                   {"task": " send   QUOTE ", "owner": "Legal", "blocker": "budget"},
                   {"task": " "},
                   {"task": "Book review", "source": "Explicit", "confidence": "certain"}]})");
  EXPECT_EQ(notes.summary, "The team chose the annual plan.");
  EXPECT_EQ(notes.decisions, (Texts{"Annual plan"}));
  EXPECT_EQ(notes.risks, (Texts{"Annual plan", "Churn"}));  // no de-duplication across lists
  EXPECT_EQ(notes.key_decisions,
            (std::vector<MeetingCaptureNotesSection>{{"Plan", Kind::general, {{"Annual", {"cheaper"}}}}}));
  std::vector<MeetingCaptureNotesActionItem> follow_ups{follow_up("Send quote"), follow_up("Book review")};
  follow_ups[0].owner = "Sales";
  follow_ups[0].status = "open";
  follow_ups[1].source = "explicit";
  EXPECT_EQ(notes.follow_ups, follow_ups);
}

TEST(NotesFromModelValue, AnUnreadableAnswerIsAParseFailure) {
  Result<MeetingCaptureNotes> notes = meeting_notes_from_model_value(target(), "m", parsed(R"({"risks": null})"));
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message, "failed to parse meeting notes response: invalid type: null, expected a sequence");
}

MeetingCaptureNotes notes_with(std::string summary, bool with_follow_up) {
  MeetingCaptureNotes notes = blank_meeting_capture_notes(target(), "model-a", std::move(summary));
  if (with_follow_up) notes.follow_ups.push_back(follow_up("Send the quote"));
  return notes;
}

struct SignalCase {
  const char* name;
  Signal signal;
  MeetingCaptureNotes notes;
  enum { kept, replaced_by_sparse_notes, incomplete } outcome;
};

class NotesForSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(NotesForSignal, KeepsReplacesOrRefuses) {
  const SignalCase& c = GetParam();
  Result<MeetingCaptureNotes> result = normalize_notes_for_signal(target(), c.notes, c.signal);
  switch (c.outcome) {
    case SignalCase::kept:
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, c.notes);
      break;
    case SignalCase::replaced_by_sparse_notes:
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->summary, sparse_transcript_notes_summary);
      EXPECT_EQ(result->model, "model-a");
      EXPECT_TRUE(result->follow_ups.empty());
      EXPECT_FALSE(notes_have_visible_detail(*result));
      break;
    case SignalCase::incomplete:
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, incomplete_meeting_notes_message);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotesForSignal,
    ::testing::Values(
        SignalCase{"EmptyKeepsAnything", Signal::empty, notes_with("", false), SignalCase::kept},
        SignalCase{"EmptyKeepsDefaultSummary", Signal::empty,
                   notes_with(std::string(default_meeting_notes_summary), true), SignalCase::kept},
        SignalCase{"SparseBlankReplaced", Signal::sparse, notes_with(" ", true), SignalCase::replaced_by_sparse_notes},
        SignalCase{"SparseGenericReplaced", Signal::sparse, notes_with("MEETING NOTES GENERATED FROM TRANSCRIPT!", true),
                   SignalCase::replaced_by_sparse_notes},
        SignalCase{"SparseRealSummaryKeptWithoutDetail", Signal::sparse, notes_with("Only greetings were heard.", false),
                   SignalCase::kept},
        SignalCase{"UsefulGenericRefused", Signal::useful,
                   notes_with(std::string(default_meeting_notes_summary), true), SignalCase::incomplete},
        SignalCase{"UsefulWithoutDetailRefused", Signal::useful, notes_with("Pricing was agreed.", false),
                   SignalCase::incomplete},
        SignalCase{"UsefulWithFollowUpKept", Signal::useful, notes_with("Pricing was agreed.", true),
                   SignalCase::kept}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlankNotes, CopyTheTargetAndTakeTheSummaryAsGiven) {
  const MeetingCaptureNotes blank = blank_meeting_capture_notes(target(), "model-b", "  as   given ");
  EXPECT_EQ(blank.summary, "  as   given ");
  EXPECT_EQ(blank.model, "model-b");
  EXPECT_EQ(blank.notes_path, target().output.notes_path);
  EXPECT_TRUE(parse_rfc3339(blank.generated_at));
  EXPECT_FALSE(notes_have_visible_detail(blank));
  EXPECT_TRUE(blank.sections.empty() && blank.key_decisions.empty() && blank.strategic_insights.empty());
  EXPECT_EQ(empty_meeting_capture_notes(target(), "model-b").summary, no_speech_notes_summary);
  EXPECT_TRUE(is_generic_meeting_notes_summary(no_speech_notes_summary));
  EXPECT_TRUE(is_generic_meeting_notes_summary(default_meeting_notes_summary));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
