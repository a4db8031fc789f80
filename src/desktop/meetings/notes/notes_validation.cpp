/*
 * Decides whether generated notes say something real about their transcript. The summary is folded
 * to plain lowercase words and compared with a list of stock phrases, and the transcript's signal
 * then sets how much more the notes must show.
 */
#include "desktop/meetings/notes/notes_validation.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"
#include "desktop/meetings/notes/unicode_text.h"

namespace tarvik::desktop::meetings::notes {

namespace {

// Entries are compared with folded text, so they must be lowercase ASCII words with single spaces
// and no punctuation; an entry ending in a full stop would never match. The third one catches
// rolling_summary_placeholder_summary.
constexpr std::array<std::string_view, 8> generic_summaries{
    "tarvik generated meeting notes from the transcript",
    "tarvik generated meeting notes from transcript",
    "tarvik is building a draft summary from the live transcript",
    "generated meeting notes from the transcript",
    "generated meeting notes from transcript",
    "meeting notes generated from the transcript",
    "meeting notes generated from transcript",
    "no speech was detected in the captured transcript",
};

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

}  // namespace

bool is_generic_meeting_notes_summary(std::string_view summary) {
  const std::string lowered = unicode::lowercase(unicode::collapse_white_space(summary));
  // Every byte outside the ASCII letters and digits becomes a space, so a
  // non-ASCII character turns into one space per byte: collapsing again
  // makes that the same as one.
  std::string folded;
  folded.reserve(lowered.size());
  for (char c : lowered) folded += is_ascii_letter_or_digit(c) ? c : ' ';
  // "Meeting-notes generated from transcript!" becomes "meeting notes generated from transcript"
  // and matches. The whole key must be equal, so a longer summary that contains a stock phrase is
  // not generic. Text without ASCII letters or digits folds to an empty key and is not generic
  // either.
  const std::string key = unicode::collapse_white_space(folded);
  return !key.empty() && std::ranges::find(generic_summaries, key) != generic_summaries.end();
}

bool notes_sections_have_visible_items(const std::vector<MeetingCaptureNotesSection>& sections) {
  return std::ranges::any_of(sections, [](const MeetingCaptureNotesSection& section) {
    return std::ranges::any_of(section.items, [](const MeetingCaptureNotesItem& item) {
      return !is_blank(item.text) || std::ranges::any_of(item.children, [](const std::string& c) { return !is_blank(c); });
    });
  });
}

Status validate_meeting_capture_notes(const MeetingCaptureNotes& notes, MeetingTranscriptSignal signal) {
  if (signal == MeetingTranscriptSignal::empty) return ok();
  const bool real_summary = !is_blank(notes.summary) && !is_generic_meeting_notes_summary(notes.summary);
  // A sparse transcript may yield no detail worth listing, so a real summary is enough there; for
  // a useful one, the same notes without a visible detail fail.
  const bool complete = real_summary && (signal == MeetingTranscriptSignal::sparse ||
                                         notes_have_visible_detail(notes));
  if (!complete) return make_error(std::string(incomplete_meeting_notes_message), ErrorKind::invalid_argument);
  return ok();
}

}  // namespace tarvik::desktop::meetings
