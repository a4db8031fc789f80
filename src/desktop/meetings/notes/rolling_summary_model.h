#pragma once
// The pure half of the provisional meeting briefing: the instruction and
// prompt of one update, the response format asking for the four briefing
// fields, the model's answer read into the stored rolling summary, and the
// final notes made from a briefing when nothing better can be made. The
// version and segment-count accessors are in
// meeting_records/rolling_summary_policy.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/notes.h"
#include "desktop/meetings/records/publication.h"
#include "desktop/meetings/records/rolling_summary.h"
#include "desktop/meetings/records/transcript.h"
#include "json/value.h"

namespace tarvik::desktop::meetings::notes {

// The system message of every update request (17 lines, no final line feed).
extern const std::string_view meeting_rolling_summary_system_prompt;

// Used when the model gave no summary; it counts as a generic summary.
inline constexpr std::string_view rolling_summary_placeholder_summary =
    "Tarvik is building a draft summary from the live transcript.";

inline constexpr std::size_t rolling_summary_max_key_points = 5;
inline constexpr std::size_t rolling_summary_max_risks = 3;
inline constexpr std::size_t rolling_summary_max_open_questions = 3;

// The user message of one update: the meeting and capture ids, the number of
// useful segments so far, the previous briefing as compact JSON ("{}" without
// one) and one line per new segment, every segment in full ("Unknown
// speaker" for one without a speaker label). Ends with the last segment's
// line feed.
std::string meeting_rolling_summary_prompt(const MeetingCaptureTranscriptionTarget& target,
                                           const std::optional<MeetingCaptureRollingSummary>& previous,
                                           const std::vector<const MeetingCaptureTranscriptSegment*>& new_segments,
                                           std::uint64_t useful_segment_total);

// {"type": "json_schema", "json_schema": {"name":
// "meeting_capture_rolling_summary", "strict": true, "schema": ...}} with
// `summary`, `key_points`, `risks` and `open_questions` required.
json::Value meeting_rolling_summary_response_format();

// Reads the model's answer (an object, or an array of the four values in
// the order summary, key_points, risks, open_questions) and makes it the new
// briefing: texts normalised, a placeholder summary when none is left, at
// most five key points, three risks and three open questions, generated now.
// An answer of the wrong shape gives "failed to parse meeting rolling
// summary response: {reason}".
Result<MeetingCaptureRollingSummary> rolling_summary_from_model_value(const MeetingCaptureTranscriptionTarget& target,
                                                                      std::string model, std::uint64_t version,
                                                                      std::uint64_t processed_segment_count,
                                                                      json::Value value);

// Final notes holding the briefing: its summary, its key points as one "Key
// Operational Points" section, its risks and open questions; every other list
// empty. None when the summary normalises to nothing.
std::optional<MeetingCaptureNotes> notes_from_rolling_summary(const MeetingCaptureTranscriptionTarget& target,
                                                              const MeetingCaptureRollingSummary& summary);

// A summary that is neither blank nor generic, and some non-blank key point,
// child, risk or open question.
bool summary_has_recoverable_detail(const MeetingCaptureRollingSummary& summary);

// Notes from the briefing only for a "useful" transcript whose briefing has
// recoverable detail and whose notes pass validation; otherwise none.
std::optional<MeetingCaptureNotes> notes_from_rolling_summary_recovery(
    const MeetingCaptureTranscriptionTarget& target, const std::optional<MeetingCaptureRollingSummary>& summary,
    MeetingTranscriptSignal signal);

}  // namespace tarvik::desktop::meetings
