#include "desktop/meetings/notes/notes_instruction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvik::desktop::meetings::notes {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(NotesInstruction, OpensWithTheFrontMatter) {
  const std::vector<std::string> lines = lines_of(meeting_notes_instruction());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "---");
  EXPECT_EQ(lines[1], "name: Meeting Notes");
  EXPECT_EQ(lines[2],
            "description: \"Activated guidance for turning raw meeting transcript segments into Tarvik operational "
            "intelligence: concise TLDR notes, state changes, decisions, risks, telemetry confidence, ambiguities, "
            "strategic signals, and follow-up tasks.\"");
  EXPECT_EQ(lines[3], "---");
}

TEST(NotesInstruction, HasTheTwelveSectionsInOrder) {
  std::vector<std::string> headings;
  for (const std::string& line : lines_of(meeting_notes_instruction()))
    if (line.starts_with("#")) headings.push_back(line);
  EXPECT_THAT(headings, ElementsAre("## Input Contract", "## Output Contract", "## Output Budgets",
                                    "## Hard Output Rules For Key Operational Points",
                                    "## Mandatory Final Compression Pass", "## High Priority Signals",
                                    "## Extraction Rules", "## State Change Detection", "## Technical Intelligence",
                                    "## Task Rules", "## Style", "## Handling Imperfect Transcripts"));
}

TEST(NotesInstruction, EndsWithTheJsonDemandTwoEmptyLinesAfterTheGuidance) {
  const std::string instruction = meeting_notes_instruction();
  EXPECT_TRUE(meeting_notes_skill_text().ends_with("\n"));
  EXPECT_FALSE(meeting_notes_skill_text().ends_with("\n\n"));
  EXPECT_EQ(instruction,
            std::string(meeting_notes_skill_text()) + "\n\nReturn only valid JSON matching the output contract.");
  EXPECT_TRUE(instruction.ends_with(".\n\n\nReturn only valid JSON matching the output contract."));
}

TEST(NotesInstruction, IsAboutSeventeenThousandCharacters) {
  const std::size_t length = meeting_notes_instruction().size();
  EXPECT_GE(length, 15000u);
  EXPECT_LE(length, 19000u);
}

// The fixed sentences and names the guidance must carry word for word: the
// notes reader, the response format and the notes screen rely on them.
TEST(NotesInstruction, StatesTheFixedSentencesAndNames) {
  const std::string instruction = meeting_notes_instruction();
  for (const char* expected : {
           "Use this skill when converting a meeting transcript into notes for Tarvik.",
           "TARVIK, an Operational Intelligence System",
           "`Person A`",
           "`Unknown speaker`",
           "Two to six concise, contentful sentences with no filler.",
           "\"Key Operational Points\"",
           "\"Major State Changes\"",
           "\"Previous state: ...\", \"New state: ...\", \"Why it matters: ...\"",
           "\"Key Decisions\"",
           "\"Rationale: ...\", \"Tradeoff: ...\", \"Operational impact: ...\"",
           "\"Risks & Failures\"",
           "\"Severity: ...\", \"Likelihood: ...\", \"Mitigation status: ...\"",
           "\"Engineering & Infrastructure\"",
           "\"Implementation implication: ...\"",
           "\"Product & UX Findings\"",
           "\"Data / Telemetry Confidence\"",
           "\"Confidence: high | medium | uncertain\"",
           "\"Operational Ambiguities\"",
           "\"Requires validation: ...\"",
           "\"Strategic Insights\"",
           "\"source\": \"explicit\"",
           "\"confidence\": \"high\"",
           "Do not optimize for completeness of extraction.",
           "Aggressively surface trust gaps.",
           "`source: \"explicit\"`",
           "`source: \"implied\"`",
           "\"The participants discussed\", \"It was mentioned that\" or \"The speaker said\"",
           "\"Validation gap:",
           "\"Dependency:",
           "such as `you`",
       })
    EXPECT_THAT(instruction, HasSubstr(expected));
}

// Every key of the output contract appears in its JSON example.
TEST(NotesInstruction, ExampleNamesEveryOutputKey) {
  const std::string instruction = meeting_notes_instruction();
  for (const char* key : {"summary",
                          "sections",
                          "decisions",
                          "open_questions",
                          "risks",
                          "dependencies",
                          "recommended_next_steps",
                          "strategic_signals",
                          "major_state_changes",
                          "key_decisions",
                          "risks_failures",
                          "engineering_infrastructure_changes",
                          "product_ux_findings",
                          "data_telemetry_confidence",
                          "operational_ambiguities",
                          "strategic_insights",
                          "follow_ups",
                          "title",
                          "items",
                          "text",
                          "children",
                          "task",
                          "owner",
                          "source",
                          "confidence",
                          "urgency",
                          "dependency",
                          "status",
                          "blocker"})
    EXPECT_THAT(instruction, HasSubstr("\"" + std::string(key) + "\":")) << key;
}

}  // namespace
}  // namespace tarvik::desktop::meetings
