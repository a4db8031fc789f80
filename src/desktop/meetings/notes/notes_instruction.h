#pragma once
// The system message of a notes completion made directly through the
// language-model client: the "Meeting Notes" guidance (what the notes are
// for, what to extract, how to write it and the JSON output contract) and
// the closing demand for JSON. It depends on nothing of the meeting, the
// model or the transcript.

#include <string>
#include <string_view>

namespace tarvik::desktop::meetings::notes {

// The Markdown guidance: front matter between two "---" lines (`name:
// Meeting Notes` and a quoted `description`), an opening paragraph and
// twelve level-2 sections. Ends with one line feed.
std::string_view meeting_notes_skill_text();

inline constexpr std::string_view meeting_notes_instruction_closing =
    "Return only valid JSON matching the output contract.";

// The skill text, two line feeds and the closing sentence, with no line feed
// after it.
std::string meeting_notes_instruction();

}  // namespace tarvik::desktop::meetings
