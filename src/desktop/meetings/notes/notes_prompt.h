#pragma once
// The user prompt for a capture's final notes: generation rules chosen by
// the transcript's signal, the rolling briefing when it carries real detail,
// and the transcript lines. Over the input budget the newest lines go in
// first, then evenly spread earlier ones, each cut to fit. Tokens are
// estimated, never counted by a tokenizer. Pure: no I/O, no errors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/publication.h"
#include "desktop/meetings/records/rolling_summary.h"
#include "desktop/meetings/records/transcript.h"

namespace tarvik::desktop::meetings::notes {

// Below this budget no transcript line is tried.
inline constexpr std::uint64_t min_notes_line_budget_tokens = 48;
// No single line takes more than this.
inline constexpr std::uint64_t max_notes_line_budget_tokens = 240;
// The earlier lines sampled after the newest ones.
inline constexpr std::size_t max_sampled_earlier_notes_lines = 24;
inline constexpr std::string_view notes_line_cut_marker = " ... [truncated]";
inline constexpr std::string_view unknown_speaker_label = "Unknown speaker";
// Tells the model that the transcript lines are a sample (over budget only).
inline constexpr std::string_view notes_input_budget_note =
    "- The transcript section is a bounded evidence sample from a longer transcript; use the provisional rolling "
    "briefing for continuity and do not assume omitted segments contradict it.";

// One transcript line that fits a budget.
struct BudgetedMeetingNotesSegment {
  std::string line;  // ends in a line feed
  std::size_t index = 0;  // the segment's position among the prompt segments
  std::uint64_t estimated_tokens = 0;
  bool truncated = false;  // the segment's text was shortened

  bool operator==(const BudgetedMeetingNotesSegment&) const = default;
};

// The budgeted prompt and what the budget did to it (the pipeline logs every
// field but the prompt under these names).
struct MeetingNotesBudgetedPrompt {
  std::string prompt;
  std::uint64_t max_input_tokens = 0;
  std::uint64_t estimated_prompt_tokens = 0;
  std::uint64_t prompt_transcript_rows = 0;
  std::uint64_t selected_prompt_rows = 0;
  std::uint64_t omitted_prompt_rows = 0;
  std::uint64_t truncated_prompt_rows = 0;
  bool rolling_summary_included = false;

  bool operator==(const MeetingNotesBudgetedPrompt&) const = default;
};

// The larger of the characters divided by 3 (rounded up) and the words
// (runs of non-white-space). Empty text: 0.
std::uint64_t estimate_meeting_notes_prompt_tokens(std::string_view text);

// "- [{started_at} - {ended_at}] {speaker}: {text}\n"; the speaker is the
// label, even when empty, else "Unknown speaker".
std::string meeting_notes_transcript_line(const MeetingCaptureTranscriptSegment& segment, std::string_view text);

// The prompt up to and including the "Transcript segments:" line. The
// briefing block is written only when the summary has recoverable detail.
std::string meeting_notes_prompt_prefix(const MeetingCaptureTranscriptionTarget& target, MeetingTranscriptSignal signal,
                                        const std::optional<MeetingCaptureRollingSummary>& rolling_summary,
                                        std::optional<std::string_view> budget_note);

// The segment's line within `budget` tokens (at most 240), its text cut
// with " ... [truncated]" when needed; none when no cut fits.
std::optional<BudgetedMeetingNotesSegment> budgeted_meeting_notes_segment(
    std::size_t index, const MeetingCaptureTranscriptSegment& segment, std::uint64_t budget);

// Every segment in full, no budget note.
std::string notes_prompt_from_segments(const MeetingCaptureTranscriptionTarget& target,
                                       const std::vector<const MeetingCaptureTranscriptSegment*>& segments,
                                       MeetingTranscriptSignal signal,
                                       const std::optional<MeetingCaptureRollingSummary>& rolling_summary);

// The lines chosen for `remaining` tokens after the prefix, in transcript
// order: the newest within 60 % of it, then up to 24 earlier ones spread
// from the first; with none of those, the last segment alone within all of it.
std::vector<BudgetedMeetingNotesSegment> select_budgeted_meeting_notes_segments(
    const std::vector<const MeetingCaptureTranscriptSegment*>& segments, std::uint64_t remaining);

// The unbudgeted prompt when it fits `max_input_tokens` (or has no
// segments); otherwise the prefix with the budget note and the selected lines.
MeetingNotesBudgetedPrompt notes_prompt_within_budget(
    const MeetingCaptureTranscriptionTarget& target,
    const std::vector<const MeetingCaptureTranscriptSegment*>& segments, MeetingTranscriptSignal signal,
    const std::optional<MeetingCaptureRollingSummary>& rolling_summary, std::uint64_t max_input_tokens);

}  // namespace tarvik::desktop::meetings
