#pragma once
// Judging a capture's transcript before anything goes to a language model:
// which segments a prompt may hold (and why the others stay out), the same
// speech heard from both the microphone and the system audio, and whether
// the whole transcript is empty, sparse or useful. Words of every script
// count: tokens keep Unicode letters and digits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/meetings/records/publication.h"
#include "desktop/meetings/records/transcript.h"

namespace tarvik::desktop::meetings::notes {

enum class MeetingTranscriptPromptExclusionReason { empty_text, punctuation_only, low_signal, echo_duplicate };

struct MeetingTranscriptPromptExcludedSegment {
  std::string source;
  std::string relative_path;
  std::string started_at;
  std::string ended_at;
  std::uint64_t sequence = 0;
  MeetingTranscriptPromptExclusionReason reason = MeetingTranscriptPromptExclusionReason::empty_text;

  bool operator==(const MeetingTranscriptPromptExcludedSegment&) const = default;
};

// Every input segment is in exactly one list. `selected` points into the
// caller's list and lives no longer than it.
struct MeetingTranscriptPromptSelection {
  std::vector<const MeetingCaptureTranscriptSegment*> selected;
  std::vector<MeetingTranscriptPromptExcludedSegment> excluded;

  std::size_t excluded_count_for(MeetingTranscriptPromptExclusionReason reason) const;
};

// What the echo comparison looks at for one segment.
struct TranscriptEchoFingerprint {
  std::optional<std::int64_t> started_at_ms;  // since the Unix epoch; none when the text is no RFC 3339 time
  std::optional<std::int64_t> ended_at_ms;
  std::string source;
  std::string normalized_text;  // the tokens joined with single spaces
  std::uint64_t sequence = 0;

  static TranscriptEchoFingerprint from_segment(const MeetingCaptureTranscriptSegment& segment);
};

// The words of a text, each reduced to its letters and digits and
// lower-cased; words left empty give no token ("Let's" gives "lets",
// "café" stays "café").
std::vector<std::string> transcript_text_tokens(std::string_view text);

// Filler or repetition: a few short words, or a long run of one or two.
bool transcript_segment_is_low_signal(const std::vector<std::string>& tokens);

// Never echo_duplicate: that needs the other segments.
std::optional<MeetingTranscriptPromptExclusionReason> prompt_exclusion_reason(std::string_view text);

// Positions of the segments to drop because another source heard the same
// words at about the same time.
std::set<std::size_t> transcript_echo_duplicate_indices(const std::vector<MeetingCaptureTranscriptSegment>& segments);

MeetingTranscriptPromptSelection meeting_transcript_prompt_selection(
    const std::vector<MeetingCaptureTranscriptSegment>& segments);

MeetingTranscriptSignal signal_for_prompt_segments(const std::vector<const MeetingCaptureTranscriptSegment*>& segments);

MeetingTranscriptSignal meeting_transcript_signal(const std::vector<MeetingCaptureTranscriptSegment>& segments);

// The transcript shown to the user: echoes, empty and punctuation-only
// segments dropped, low-signal ones kept.
std::vector<MeetingCaptureTranscriptSegment> meeting_transcript_visible_segments(
    std::vector<MeetingCaptureTranscriptSegment> segments);

}  // namespace tarvik::desktop::meetings
