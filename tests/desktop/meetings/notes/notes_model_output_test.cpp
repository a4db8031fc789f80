#include "desktop/meetings/notes/notes_model_output.h"

#include <gtest/gtest.h>

namespace tarvik::desktop::meetings::notes {
namespace {

json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

std::string read_error(std::string_view text) {
  Result<MeetingNotesModelOutput> read = read_meeting_notes_model_output(parsed(text));
  EXPECT_FALSE(read) << text;
  return read ? std::string() : read.error().message;
}

TEST(NotesModelOutput, EveryKeyMayBeMissingAndUnknownKeysAreIgnored) {
  for (const char* text : {R"({})", R"({"title": "Weekly sync", "extra": {"deep": [null, 3]}})",
                           R"({"summary": null, "sections": []})"}) {
    Result<MeetingNotesModelOutput> read = read_meeting_notes_model_output(parsed(text));
    ASSERT_TRUE(read) << text << ": " << read.error().message;
    EXPECT_EQ(*read, MeetingNotesModelOutput{}) << text;
  }
}

TEST(NotesModelOutput, ReadsEveryFieldAsWrittenWithoutCleaning) {
  Result<MeetingNotesModelOutput> read = read_meeting_notes_model_output(parsed(R"({
    "summary": "  Pricing   agreed. ",
    "sections": [{"title": "Plan", "section_kind": "Roadmap", "items": [{"text": " a ", "children": ["b", " "]}]}],
    "decisions": ["x", "x"], "open_questions": ["q"], "risks": ["r"], "dependencies": ["d"],
    "recommended_next_steps": ["n"], "strategic_signals": ["s"],
    "major_state_changes": [{"title": "m"}], "key_decisions": [{"title": "k"}], "risks_failures": [{"title": "rf"}],
    "engineering_infrastructure_changes": [{"title": "e"}], "product_ux_findings": [{"title": "p"}],
    "data_telemetry_confidence": [{"title": "dt"}], "operational_ambiguities": [{"title": "o"}],
    "strategic_insights": [{"title": "si"}],
    "follow_ups": [{"task": "Send quote", "owner": "Sales", "confidence": "low", "extra": 1}]})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->summary, "  Pricing   agreed. ");
  ASSERT_EQ(read->sections.size(), 1u);
  EXPECT_EQ(read->sections[0].section_kind, "Roadmap");
  EXPECT_EQ(read->sections[0].items, (std::vector<MeetingNotesModelItem>{{" a ", {"b", " "}}}));
  EXPECT_EQ(read->decisions, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(read->strategic_signals, (std::vector<std::string>{"s"}));
  ASSERT_EQ(read->strategic_insights.size(), 1u);
  EXPECT_EQ(read->strategic_insights[0].title, "si");
  EXPECT_EQ(read->data_telemetry_confidence[0].title, "dt");
  ASSERT_EQ(read->follow_ups.size(), 1u);
  EXPECT_EQ(read->follow_ups[0].task, "Send quote");
  EXPECT_EQ(read->follow_ups[0].confidence, "low");
}

struct FailureCase {
  const char* name;
  const char* text;
  const char* message;
};

class NotesModelOutputFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NotesModelOutputFailure, NamesTheFirstBadValue) { EXPECT_EQ(read_error(GetParam().text), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotesModelOutputFailure,
    ::testing::Values(
        FailureCase{"ListNull", R"({"decisions": null})", "invalid type: null, expected a sequence"},
        FailureCase{"RisksNull", R"({"summary": "ok", "risks": null})", "invalid type: null, expected a sequence"},
        FailureCase{"NumberAmongTexts", R"({"decisions": ["a", 3, "b"]})",
                    "invalid type: integer `3`, expected a string"},
        FailureCase{"NullAmongTexts", R"({"risks": ["a", null]})", "invalid type: null, expected a string"},
        FailureCase{"SummaryNumber", R"({"summary": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        FailureCase{"SummaryObject", R"({"summary": {}})", "invalid type: map, expected a string"},
        FailureCase{"BareStringItem", R"({"sections": [{"title": "T", "items": ["loose bullet"]}]})",
                    "invalid type: string \"loose bullet\", expected struct MeetingNotesModelItem"},
        FailureCase{"SectionBoolean", R"({"key_decisions": [true]})",
                    "invalid type: boolean `true`, expected struct MeetingNotesModelSection"},
        FailureCase{"WholeAnswerString", R"("notes")",
                    "invalid type: string \"notes\", expected struct MeetingNotesModelOutput"},
        FailureCase{"WholeAnswerNull", "null", "invalid type: null, expected struct MeetingNotesModelOutput"},
        FailureCase{"FollowUpWithoutTask", R"({"follow_ups": [{"owner": "Sales"}]})", "missing field `task`"},
        FailureCase{"FollowUpTaskNull", R"({"follow_ups": [{"task": null}]})",
                    "invalid type: null, expected a string"},
        FailureCase{"EmptyPositionalAnswer", "[]",
                    "invalid length 0, expected struct MeetingNotesModelOutput with 17 elements"},
        FailureCase{"EmptyPositionalSection", R"({"sections": [[]]})",
                    "invalid length 0, expected struct MeetingNotesModelSection with 3 elements"},
        FailureCase{"EmptyPositionalItem", R"({"sections": [["T", null, [[]]]]})",
                    "invalid length 0, expected struct MeetingNotesModelItem with 2 elements"},
        FailureCase{"LongPositionalSection", R"({"sections": [["T", null, [], "extra"]]})",
                    "invalid length 4, expected fewer elements in array"},
        FailureCase{"LongPositionalAnswer", "[null,[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],[]]",
                    "invalid length 18, expected fewer elements in array"},
        // Keys are visited in byte order: "decisions" fails before "risks".
        FailureCase{"FirstKeyInByteOrder", R"({"risks": null, "decisions": [1]})",
                    "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotesModelOutput, PositionalFormsFillTheFieldsInOrder) {
  Result<MeetingNotesModelOutput> read = read_meeting_notes_model_output(
      parsed(R"(["Pricing agreed.", [["Plan"], ["Risks", "key_points", [["Churn", ["high"]]]]], ["Annual plan"]])"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->summary, "Pricing agreed.");
  ASSERT_EQ(read->sections.size(), 2u);
  EXPECT_EQ(read->sections[0], (MeetingNotesModelSection{"Plan", std::nullopt, {}}));
  EXPECT_EQ(read->sections[1], (MeetingNotesModelSection{"Risks", "key_points", {{"Churn", {"high"}}}}));
  EXPECT_EQ(read->decisions, (std::vector<std::string>{"Annual plan"}));
  EXPECT_TRUE(read->open_questions.empty());
  EXPECT_TRUE(read->follow_ups.empty());
}

TEST(NotesModelOutput, ARepeatedKeyKeepsItsLastValue) {
  Result<MeetingNotesModelOutput> read =
      read_meeting_notes_model_output(parsed(R"({"summary": "first", "summary": "last"})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->summary, "last");
}

TEST(NotesModelOutput, ItemListsReadByTheSameRules) {
  Result<std::vector<MeetingNotesModelItem>> items =
      read_meeting_notes_model_items(parsed(R"([{"text": "a"}, ["b", ["c"]], {"children": []}])"));
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(*items, (std::vector<MeetingNotesModelItem>{{"a", {}}, {"b", {"c"}}, {std::nullopt, {}}}));
  Result<std::vector<MeetingNotesModelItem>> bad = read_meeting_notes_model_items(parsed(R"([{"text": "a"}, "b"])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: string \"b\", expected struct MeetingNotesModelItem");
  EXPECT_FALSE(read_meeting_notes_model_items(parsed("null")));
}

TEST(NotesModelOutput, ReadsFromTextAsFromTheParsedValue) {
  Result<MeetingNotesModelOutput> read = json::from_text<MeetingNotesModelOutput>(R"({"summary": "a", "summary": "b"})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->summary, "b");
  Result<MeetingNotesModelOutput> empty = json::from_text<MeetingNotesModelOutput>("[]");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("invalid length 0, expected struct MeetingNotesModelOutput with 17 elements"),
            std::string::npos)
      << empty.error().message;
}

}  // namespace
}  // namespace tarvik::desktop::meetings
