#pragma once
// Lays what the notes engine produced for a meeting's capture over its row:
// the final notes, a notes failure, or, while no final notes exist, the
// rolling summary. Rows change in place; nothing here can fail.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/records/meeting.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/rolling_summary.h"

namespace tarvik::desktop::meetings {

inline constexpr std::string_view notes_failure_summary =
    "Final meeting notes need attention. A retry can regenerate them from the transcript.";

void apply_meeting_capture_notes(Meeting& meeting, MeetingCaptureNotes notes);
void apply_meeting_capture_notes_failure(Meeting& meeting);
void apply_meeting_capture_rolling_summary(Meeting& meeting, MeetingCaptureRollingSummary summary);

// Appends {heading, texts} when there are texts.
void push_text_group_item(std::vector<MeetingSummaryItem>& items, std::string_view heading,
                          const std::vector<std::string>& texts);
// Appends {title, detail lines} for each section that has any: an item's
// text, then "{text}: {child}" for each of its children.
void push_notes_sections_as_group_items(std::vector<MeetingSummaryItem>& items,
                                        const std::vector<MeetingCaptureNotesSection>& sections);

}  // namespace tarvik::desktop::meetings
