// Model answers as they come back, through the reading, the normalisation
// and the check for the transcript's signal, against the notes written.

#include <gtest/gtest.h>

#include "desktop/core/llm/json_extract.h"
#include "desktop/meetings/notes/notes_normalization.h"
#include "desktop/meetings/notes/notes_validation.h"

namespace tarvik::desktop::meetings::notes {
namespace {

// Only the ids and the notes path are set, the values that reappear at the head of the expected
// notes.
MeetingCaptureTranscriptionTarget target() {
  MeetingCaptureTranscriptionTarget t;
  t.capture_id = "meeting-capture-3";
  t.meeting_id = "meeting-3";
  t.output.notes_path = "/captures/meeting-capture-3/meeting_notes.json";
  return t;
}

// The answer's JSON value: the first object in the trimmed text, else the
// whole text.
json::Value answer_value(std::string_view reply) {
  // In "ProseAroundTheJson" this finds the object inside the code fence and ignores the braces in
  // the closing sentence. "PositionalArray" holds no object, so its whole text is parsed as an
  // array. An object nested in an array is found first and wins, which is why
  // "PositionalArrayHoldingAnObject" ends as incomplete.
  if (std::optional<json::Value> found = llm::extract_first_json_object(reply)) return *found;
  Result<json::Value> whole = json::parse(reply);
  EXPECT_TRUE(whole) << reply;
  return whole ? *whole : json::Value();
}

// The notes as written to meeting_notes.json, or the attempt's error text.
std::string outcome(std::string_view reply, MeetingTranscriptSignal signal) {
  // Reading and normalisation can each fail, and either error comes back as plain text, so one
  // string comparison serves for good and bad answers.
  Result<MeetingCaptureNotes> notes = meeting_notes_from_model_value(target(), "model-a", answer_value(reply));
  // Normalisation runs only on notes that were read, and its result replaces them, including an
  // error.
  if (notes) notes = normalize_notes_for_signal(target(), std::move(*notes), signal);
  if (!notes) return notes.error().message;
  // A fixed time replaces the one set while reading, so the output can be compared as text.
  notes->generated_at = "2026-01-05T10:00:00+00:00";
  return json::to_string_pretty(*notes);
}

// The part all written notes share. It ends after the comma and line break, so a case's expected
// text has to go on with the indented "summary" line.
constexpr std::string_view notes_head = R"({
  "capture_id": "meeting-capture-3",
  "meeting_id": "meeting-3",
  "notes_path": "/captures/meeting-capture-3/meeting_notes.json",
  "model": "model-a",
  "generated_at": "2026-01-05T10:00:00+00:00",
)";

// One model answer, the signal judged for its transcript, and the result it must lead to.
struct GoldenCase {
  const char* name;
  const char* reply;
  MeetingTranscriptSignal signal;
  std::string expected;  // notes after notes_head, or an error text
};

// Lets the test framework show the case's name in its messages instead of the bytes of the struct.
// It is found through the argument's namespace, so it has to stay beside GoldenCase.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class NotesAnswerGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(NotesAnswerGolden, Outcome) {
  const GoldenCase& c = GetParam();
  // Tells the two kinds of expectation apart by their first characters. Notes must begin with
  // exactly two blanks and "summary"; any other text is compared as an error, without the head.
  const bool is_notes = c.expected.starts_with("  \"summary\"");
  EXPECT_EQ(outcome(c.reply, c.signal), is_notes ? std::string(notes_head) + c.expected : c.expected);
}

// Among the rules pinned down here, a run of blanks shrinks to one, "HIGH" becomes "high", and a
// task list section is dropped in any letter case while the follow-ups stay. If that section was
// all there was besides the summary, the notes count as incomplete. A null list is an error,
// whereas a missing one is written as empty. With a sparse signal, a generic summary gives way to
// a fixed sentence. Each name also becomes part of the test's name, so it must be unique and
// purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Replies, NotesAnswerGolden,
    ::testing::Values(
        GoldenCase{"ProseAroundTheJson",
                   "Here are the notes you asked for:\n```json\n"
                   R"({"summary": "The customer asked for a discount on the annual contract.",
                       "decisions": ["Offer ten percent  on the annual plan"], "risks": []})"
                   "\n```\nLet me know if you want changes {not json}.",
                   MeetingTranscriptSignal::useful,
                   R"(  "summary": "The customer asked for a discount on the annual contract.",
  "sections": [],
  "decisions": [
    "Offer ten percent on the annual plan"
  ],
  "open_questions": [],
  "follow_ups": []
})"},
        GoldenCase{"PositionalArray",
                   R"(  ["The customer asked for a discount.", [], [], ["Who approves discounts above ten percent?"]]  )",
                   MeetingTranscriptSignal::useful,
                   R"(  "summary": "The customer asked for a discount.",
  "sections": [],
  "decisions": [],
  "open_questions": [
    "Who approves discounts above ten percent?"
  ],
  "follow_ups": []
})"},
        // An array holding an object: that object is taken as the answer,
        // which then names nothing the notes know.
        GoldenCase{"PositionalArrayHoldingAnObject",
                   R"(["The customer asked for a discount.", [{"title": "Pricing", "items": [{"text": "Ten percent"}]}]])",
                   MeetingTranscriptSignal::useful, std::string(incomplete_meeting_notes_message)},
        GoldenCase{"TaskListSection",
                   R"({"summary": "Pricing was agreed.",
                       "sections": [{"title": "Tasks", "section_kind": "Task_List", "items": [{"text": "Send the quote"}]},
                                    {"title": "Pricing", "section_kind": "key_points",
                                     "items": [{"text": "Ten percent off", "children": ["annual plan only"]}]}],
                       "follow_ups": [{"task": "Send the quote", "owner": "Sales", "confidence": "HIGH"}]})",
                   MeetingTranscriptSignal::useful,
                   R"(  "summary": "Pricing was agreed.",
  "sections": [
    {
      "title": "Pricing",
      "section_kind": "key_points",
      "items": [
        {
          "text": "Ten percent off",
          "children": [
            "annual plan only"
          ]
        }
      ]
    }
  ],
  "decisions": [],
  "open_questions": [],
  "follow_ups": [
    {
      "task": "Send the quote",
      "owner": "Sales",
      "confidence": "high"
    }
  ]
})"},
        GoldenCase{"OnlyATaskListSectionIsIncomplete",
                   R"({"summary": "Pricing was agreed.",
                       "sections": [{"title": "Tasks", "section_kind": "task_list", "items": [{"text": "Send it"}]}]})",
                   MeetingTranscriptSignal::useful, std::string(incomplete_meeting_notes_message)},
        GoldenCase{"FollowUpWithoutTask",
                   R"({"summary": "Pricing was agreed.", "follow_ups": [{"owner": "Sales"}]})",
                   MeetingTranscriptSignal::useful, "failed to parse meeting notes response: missing field `task`"},
        GoldenCase{"RisksNull", R"({"summary": "Pricing was agreed.", "decisions": ["Ten percent"], "risks": null})",
                   MeetingTranscriptSignal::useful,
                   "failed to parse meeting notes response: invalid type: null, expected a sequence"},
        GoldenCase{"SparseGenericSummary", R"({"summary": "Meeting notes generated from the transcript."})",
                   MeetingTranscriptSignal::sparse,
                   R"(  "summary": "The captured transcript did not contain enough usable meeting content to produce operational notes.",
  "sections": [],
  "decisions": [],
  "open_questions": [],
  "follow_ups": []
})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::desktop::meetings
