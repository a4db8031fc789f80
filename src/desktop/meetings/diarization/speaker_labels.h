#pragma once
// Speakers and transcript brought together, as pure functions: the neutral
// names of the engine's speakers ("Person A", ...), the best-overlapping
// speaker of each transcript segment, same-speaker turns, stored labels put
// back on a transcript and the names of an attribution artifact. None reads
// a file or fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "desktop/meetings/diarization/types.h"
#include "desktop/meetings/store/speaker_transcript.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/transcript.h"

namespace tarvik::desktop::meetings::diarization {

// The shortest overlap, and the smallest share of a segment's length, that
// give the segment a speaker.
inline constexpr double min_speaker_overlap_seconds = 0.05;
inline constexpr double min_speaker_overlap_share = 0.1;
// A shorter or reversed segment counts as this long.
inline constexpr double min_segment_seconds = 0.001;
// The widest gap a turn spans between two segments of its speaker.
inline constexpr double turn_merge_gap_seconds = 1.0;

// The n-th speaker's letters, as spreadsheet columns: 0 "A", 25 "Z", 26 "AA",
// 702 "AAA".
std::string speaker_letters(std::uint64_t n);

// Keeps the segments that end after they start, in the engine's order, and
// names their speakers "Person " + letters in order of first appearance;
// times below zero are raised to zero. `generated_at` is now.
MeetingCaptureDiarizationArtifact diarization_artifact_from_segments(const meetings::MeetingCaptureTranscriptionTarget& target,
                                                                     const MeetingDiarizationInput& input,
                                                                     std::string mode,
                                                                     std::vector<RawDiarizationSegment> segments);

// Each transcript segment with text (trimmed) placed on the track's time line
// (`origin` is sample 0) and given the speaker of the diarization segment
// overlapping it most, when that overlap is long enough; in transcript order.
std::vector<meetings::store::MeetingCaptureSpeakerTranscriptSegment> align_segments_to_speakers(
    std::vector<meetings::MeetingCaptureTranscriptSegment> segments,
    const std::vector<MeetingCaptureDiarizationSegment>& speaker_segments, Timestamp origin);

// Consecutive segments of one label (or none) at most 1 s apart merged.
std::vector<meetings::MeetingCaptureSpeakerTranscriptTurn> speaker_turns_from_labeled_segments(
    const std::vector<meetings::store::MeetingCaptureSpeakerTranscriptSegment>& segments);

// The labels of a stored speaker transcript put on the transcript: by the
// segment key when it has segments, else by overlap with its turns' times.
std::vector<meetings::MeetingCaptureTranscriptSegment> transcript_segments_with_speaker_labels(
    std::vector<meetings::MeetingCaptureTranscriptSegment> segments,
    const std::optional<meetings::store::MeetingCaptureSpeakerTranscript>& speaker_transcript);

// Display names and confidences of the artifact's assignments, by label.
std::vector<meetings::MeetingCaptureTranscriptSegment> segments_with_speakers(
    std::vector<meetings::MeetingCaptureTranscriptSegment> segments,
    const std::optional<MeetingSpeakerAttributionArtifact>& attribution);
std::vector<meetings::MeetingCaptureSpeakerTranscriptTurn> speaker_turns_with_attribution(
    std::vector<meetings::MeetingCaptureSpeakerTranscriptTurn> turns,
    const std::optional<MeetingSpeakerAttributionArtifact>& attribution);

}  // namespace tarvik::desktop::meetings::diarization
