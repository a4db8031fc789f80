/*
 * Joins the skill text and the closing text into one instruction, with two newlines between.
 */
#include "desktop/meeting_notes/notes_instruction.h"

namespace tarvik::desktop::meetings {

std::string meeting_notes_instruction() {
  std::string instruction(meeting_notes_skill_text());
  instruction += "\n\n";
  instruction += meeting_notes_instruction_closing;
  return instruction;
}

}  // namespace tarvik::desktop::meetings
