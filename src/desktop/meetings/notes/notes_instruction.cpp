/*
 * Joins the guidance and the closing demand for JSON into a new string on each call.
 */
#include "desktop/meetings/notes/notes_instruction.h"

namespace tarvik::desktop::meetings::notes {

std::string meeting_notes_instruction() {
  std::string instruction(meeting_notes_skill_text());
  instruction += "\n\n";
  instruction += meeting_notes_instruction_closing;
  return instruction;
}

}  // namespace tarvik::desktop::meetings
