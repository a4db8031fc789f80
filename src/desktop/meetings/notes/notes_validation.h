#pragma once
// Whether generated notes are good enough for the transcript they came from:
// a summary that only says notes were generated counts as none, and notes
// for a transcript with usable content must show a concrete detail.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/publication.h"

namespace tarvik::desktop::meetings::notes {

inline constexpr std::string_view incomplete_meeting_notes_message =
    "Meeting notes generation returned incomplete notes for a non-empty transcript.";

// One of the fixed "notes were generated" phrases, whatever its case,
// punctuation and spacing. An empty text is not generic.
bool is_generic_meeting_notes_summary(std::string_view summary);

// Some item of some section has a text or a child that is not blank.
bool notes_sections_have_visible_items(const std::vector<MeetingCaptureNotesSection>& sections);

// "empty": always fine; "sparse": the summary must be real; "useful": the
// summary must be real and the notes must show a detail. Notes that fall
// short fail with incomplete_meeting_notes_message, of kind invalid_argument.
Status validate_meeting_capture_notes(const MeetingCaptureNotes& notes, MeetingTranscriptSignal signal);

}  // namespace tarvik::desktop::meetings
