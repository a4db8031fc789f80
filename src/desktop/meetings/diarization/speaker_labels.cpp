/*
 * Connects the engine's raw speaker segments with the transcript. Raw speakers first get stable
 * "Person" labels in an artifact, transcript segments then take the label of the speaker segment
 * they overlap most, and neighbouring segments with equal labels are joined into turns. Stored
 * labels can later be put back onto plain transcript segments, and display names are filled in by
 * label. Alignment measures time in seconds after the track's origin, while matching against
 * stored turns uses epoch seconds, so the two kinds of value must not be mixed.
 */
#include "desktop/meetings/diarization/speaker_labels.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "desktop/meetings/diarization/time_line.h"

namespace tarvik::desktop::meetings::diarization {

namespace meetings = desktop::meetings;
using meetings::store::MeetingCaptureSpeakerTranscriptSegment;
using meetings::MeetingCaptureSpeakerTranscriptTurn;
using meetings::MeetingCaptureTranscriptSegment;

namespace {

// Seconds of `text` after `origin`, none when it is no RFC 3339 time.
std::optional<double> seconds_after(std::string_view text, Timestamp origin) {
  const std::optional<Timestamp> instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  const std::optional<std::int64_t> microseconds = microseconds_between(origin, *instant);
  if (!microseconds) return std::nullopt;
  return static_cast<double>(*microseconds) / 1'000'000.0;
}

// Seconds since the Unix epoch to the microsecond, none when unparsable.
std::optional<double> epoch_seconds(std::string_view text) {
  const std::optional<Timestamp> instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  // The subsecond count is cut to whole thousands before scaling, not rounded: a count of 1,999
  // contributes one microsecond.
  return static_cast<double>(unix_seconds(*instant)) +
         static_cast<double>(instant->subsecond().count() / 1000) / 1'000'000.0;
}

// The spans 2 to 5 and 4 to 9 share min(9, 5) - max(4, 2) = 1 second. Spans that lie apart would
// give a negative number, which becomes 0.
double overlap_seconds(double start, double end, double other_start, double other_end) {
  return std::max(0.0, std::min(other_end, end) - std::max(other_start, start));
}

// Very short segments count as min_segment_seconds long, so the share in overlap_names_speaker is
// taken of at least that length.
double segment_length(double start, double end) { return std::max(end - start, min_segment_seconds); }

// Both tests must pass. The absolute one turns down a brief touch on a short segment, and the
// share turns down a speaker who covers only a small part of a long one: 2 seconds of a 10-second
// segment are a share of 0.2.
bool overlap_names_speaker(double overlap, double length) {
  return overlap >= min_speaker_overlap_seconds && overlap / length >= min_speaker_overlap_share;
}

// The index of the strictly largest overlap (the first among equals; a zero
// overlap never wins), with that overlap.
template <class Items, class Span>
std::optional<std::pair<std::size_t, double>> best_overlap(const Items& items, double start, double end,
                                                           Span span_of) {
  // Items are compared one by one and not summed per speaker: two 2-second overlaps with one
  // speaker lose to a single 3-second overlap with another. The index refers to the full list,
  // including items without a span, so callers can use it on that list directly.
  std::optional<std::pair<std::size_t, double>> best;
  double largest = 0.0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::optional<std::pair<double, double>> span = span_of(items[i]);
    if (!span) continue;
    const double overlap = overlap_seconds(start, end, span->first, span->second);
    if (overlap > largest) {
      largest = overlap;
      best = std::pair(i, overlap);
    }
  }
  return best;
}

using SegmentKey = std::tuple<std::string, std::uint64_t, std::string, std::string, std::string>;

// Both transcript segment types share these fields, so one template builds comparable keys. The
// times are compared as text: the same instant written with "Z" and with "+00:00" gives two
// different keys.
template <class Segment>
SegmentKey key_of(const Segment& segment) {
  return {segment.source, segment.sequence, segment.relative_path, segment.started_at, segment.ended_at};
}

std::vector<MeetingCaptureTranscriptSegment> labels_from_segments(
    std::vector<MeetingCaptureTranscriptSegment> segments,
    const std::vector<MeetingCaptureSpeakerTranscriptSegment>& labelled) {
  // The value is optional because a stored segment may have no label. When keys repeat, the last
  // stored segment wins.
  std::map<SegmentKey, std::optional<std::string>> labels;
  for (const MeetingCaptureSpeakerTranscriptSegment& segment : labelled)
    labels.insert_or_assign(key_of(segment), segment.speaker_label);
  // A match copies the stored label even if it is empty, which clears the old one. A segment
  // without a match keeps the label it came with.
  for (MeetingCaptureTranscriptSegment& segment : segments)
    if (const auto found = labels.find(key_of(segment)); found != labels.end())
      segment.speaker_label = found->second;
  return segments;
}

std::vector<MeetingCaptureTranscriptSegment> labels_from_turns(
    std::vector<MeetingCaptureTranscriptSegment> segments, const std::vector<MeetingCaptureSpeakerTranscriptTurn>& turns) {
  // An end that is unparsable or before the start collapses the turn to zero length. Its overlap
  // is then zero, so it is never chosen.
  const auto turn_span = [](const MeetingCaptureSpeakerTranscriptTurn& turn) -> std::optional<std::pair<double, double>> {
    const std::optional<double> start = epoch_seconds(turn.started_at);
    if (!start) return std::nullopt;
    return std::pair(*start, std::max(epoch_seconds(turn.ended_at).value_or(*start), *start));
  };
  for (MeetingCaptureTranscriptSegment& segment : segments) {
    const std::optional<double> start = epoch_seconds(segment.started_at);
    // Without a start the segment has no place in time, so its label is cleared instead of kept.
    // The same happens below when no turn overlaps it enough.
    if (!start) {
      segment.speaker_label.reset();
      continue;
    }
    const double end = std::max(epoch_seconds(segment.ended_at).value_or(*start), *start);
    const auto best = best_overlap(turns, *start, end, turn_span);
    if (best && overlap_names_speaker(best->second, segment_length(*start, end)))
      segment.speaker_label = turns[best->first].speaker_label;
    else
      segment.speaker_label.reset();
  }
  return segments;
}

// Serves segments and turns alike, since both have a label, a display name and a confidence. Items
// without a label, or whose label has no assignment, pass through unchanged.
template <class Item>
std::vector<Item> with_attribution(std::vector<Item> items, const std::optional<MeetingSpeakerAttributionArtifact>& attribution) {
  if (!attribution || attribution->assignments.empty()) return items;
  // The pointers refer to the caller's attribution, which outlives this map. The last assignment
  // for a repeated label wins.
  std::unordered_map<std::string, const MeetingSpeakerAttributionAssignment*> by_label;
  for (const MeetingSpeakerAttributionAssignment& assignment : attribution->assignments)
    by_label.insert_or_assign(assignment.speaker_label, &assignment);
  for (Item& item : items) {
    if (!item.speaker_label) continue;
    const auto found = by_label.find(*item.speaker_label);
    if (found == by_label.end()) continue;
    item.speaker_display_name = found->second->display_name;
    item.speaker_attribution_confidence = found->second->confidence;
  }
  return items;
}

}  // namespace

// Counts like spreadsheet columns: 0 is A, 25 is Z, 26 is AA and 702 is AAA.
std::string speaker_letters(std::uint64_t n) {
  std::string letters;
  for (;;) {
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) return letters;
    // The letters have no zero digit, hence the minus one: 26 first yields A, then 26 / 26 - 1 = 0
    // yields the second A. Without it, 26 would become BA.
    n = n / 26 - 1;
  }
}

MeetingCaptureDiarizationArtifact diarization_artifact_from_segments(const meetings::MeetingCaptureTranscriptionTarget& target,
                                                                     const MeetingDiarizationInput& input,
                                                                     std::string mode,
                                                                     std::vector<RawDiarizationSegment> segments) {
  MeetingCaptureDiarizationArtifact artifact{
      .capture_id = target.capture_id,
      .meeting_id = target.meeting_id,
      .provider = std::string(meetings::store::diarization_provider),
      .mode = std::move(mode),
      .generated_at = format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset),
      .sample_rate = input.sample_rate,
      .duration_seconds = input.duration_seconds,
      .origin_started_at = format_rfc3339_utc(input.origin_started_at, UtcSuffix::zero_offset),
      .warnings = input.warnings,
      .segments = {}};
  std::unordered_map<std::string, std::string> labels;
  for (RawDiarizationSegment& segment : segments) {
    // Also drops a time that is not a number.
    if (!(segment.end_seconds > segment.start_seconds)) continue;
    // The speaker is copied in as the key here, before the push below moves it away. The size
    // already includes a new entry, so the first speaker gets index 0 and "Person A". Dropped
    // segments never reach this point and use up no letter.
    auto [label, added] = labels.try_emplace(segment.speaker);
    if (added) label->second = "Person " + speaker_letters(labels.size() - 1);
    // A segment starting before the track is cut to 0. One that also ends before 0 is kept with
    // zero length, and such a span never wins an overlap.
    artifact.segments.push_back({.raw_speaker = std::move(segment.speaker),
                                 .speaker_label = label->second,
                                 .start_seconds = std::max(segment.start_seconds, 0.0),
                                 .end_seconds = std::max(segment.end_seconds, 0.0)});
  }
  return artifact;
}

// Segments with blank text are dropped. The others are kept in their order, with no label when no
// speaker overlaps them enough.
std::vector<MeetingCaptureSpeakerTranscriptSegment> align_segments_to_speakers(
    std::vector<MeetingCaptureTranscriptSegment> segments,
    const std::vector<MeetingCaptureDiarizationSegment>& speaker_segments, Timestamp origin) {
  const auto speaker_span = [](const MeetingCaptureDiarizationSegment& speaker) -> std::optional<std::pair<double, double>> {
    return std::pair(speaker.start_seconds, speaker.end_seconds);
  };
  std::vector<MeetingCaptureSpeakerTranscriptSegment> aligned;
  for (MeetingCaptureTranscriptSegment& segment : segments) {
    // This view points into segment.text, so the text is copied into the result below while the
    // other strings are moved.
    const std::string_view text = trim_whitespace(segment.text);
    if (text.empty()) continue;
    // Without a usable start the sequence number stands in as seconds, so sequence 7 is placed at
    // 7.0. A missing or earlier end falls back to the start.
    const double start = seconds_after(segment.started_at, origin).value_or(static_cast<double>(segment.sequence));
    const double end = std::max(seconds_after(segment.ended_at, origin).value_or(start), start);
    std::optional<std::string> label;
    if (const auto best = best_overlap(speaker_segments, start, end, speaker_span);
        best && overlap_names_speaker(best->second, segment_length(start, end)))
      label = speaker_segments[best->first].speaker_label;
    aligned.push_back({.source = std::move(segment.source),
                       .sequence = segment.sequence,
                       .relative_path = std::move(segment.relative_path),
                       .started_at = std::move(segment.started_at),
                       .ended_at = std::move(segment.ended_at),
                       .start_seconds = start,
                       .end_seconds = end,
                       .speaker_label = std::move(label),
                       .text = std::string(text)});
  }
  return aligned;
}

// Only the latest turn can be extended, so the input order decides the result: labels A, B, A give
// three turns even when they follow each other closely.
std::vector<MeetingCaptureSpeakerTranscriptTurn> speaker_turns_from_labeled_segments(
    const std::vector<MeetingCaptureSpeakerTranscriptSegment>& segments) {
  std::vector<MeetingCaptureSpeakerTranscriptTurn> turns;
  for (const MeetingCaptureSpeakerTranscriptSegment& segment : segments) {
    if (!turns.empty()) {
      MeetingCaptureSpeakerTranscriptTurn& last = turns.back();
      // Labels are compared as optionals, so neighbouring segments without a label also merge.
      // Segments that overlap give a negative gap: a turn ending at 12.0 and a segment starting at
      // 11.5 give -0.5.
      if (last.speaker_label == segment.speaker_label &&
          segment.start_seconds - last.end_seconds <= turn_merge_gap_seconds) {
        // The start stays that of the turn's first segment, and both forms of the end, text and
        // seconds, move together to the segment just added.
        last.ended_at = segment.ended_at;
        last.end_seconds = segment.end_seconds;
        last.text += ' ';
        last.text += segment.text;
        ++last.segment_count;
        continue;
      }
    }
    turns.push_back({.speaker_label = segment.speaker_label,
                     .speaker_display_name = std::nullopt,
                     .speaker_attribution_confidence = std::nullopt,
                     .started_at = segment.started_at,
                     .ended_at = segment.ended_at,
                     .start_seconds = segment.start_seconds,
                     .end_seconds = segment.end_seconds,
                     .text = segment.text,
                     .segment_count = 1});
  }
  return turns;
}

// Stored segments take precedence because they match by exact key. Turns are consulted only when
// no segments are stored, and they match by overlap in time. With neither, the segments return as
// they came.
std::vector<MeetingCaptureTranscriptSegment> transcript_segments_with_speaker_labels(
    std::vector<MeetingCaptureTranscriptSegment> segments,
    const std::optional<meetings::store::MeetingCaptureSpeakerTranscript>& speaker_transcript) {
  if (!speaker_transcript) return segments;
  if (!speaker_transcript->segments.empty()) return labels_from_segments(std::move(segments), speaker_transcript->segments);
  if (!speaker_transcript->turns.empty()) return labels_from_turns(std::move(segments), speaker_transcript->turns);
  return segments;
}

// Fills in names by label, so the labels must already be on the segments.
std::vector<MeetingCaptureTranscriptSegment> segments_with_speakers(
    std::vector<MeetingCaptureTranscriptSegment> segments,
    const std::optional<MeetingSpeakerAttributionArtifact>& attribution) {
  return with_attribution(std::move(segments), attribution);
}

std::vector<MeetingCaptureSpeakerTranscriptTurn> speaker_turns_with_attribution(
    std::vector<MeetingCaptureSpeakerTranscriptTurn> turns,
    const std::optional<MeetingSpeakerAttributionArtifact>& attribution) {
  return with_attribution(std::move(turns), attribution);
}

}  // namespace tarvik::desktop::meetings::diarization
