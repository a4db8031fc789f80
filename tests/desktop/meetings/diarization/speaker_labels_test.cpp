/*
 * Checks how diarization output turns into speaker labels on a transcript, stage by stage: raw
 * engine segments become an artifact with "Person" labels, transcript segments are matched to
 * these by overlap in time, labelled segments are merged into turns, and stored labels and display
 * names are put back onto transcript segments. The helpers build both inputs and expected values
 * from seconds after meeting_start, so the time texts and the second offsets of a segment agree
 * unless a test breaks them on purpose. Each test feeds its stage directly and needs no audio or
 * capture directory.
 */
#include "desktop/meetings/diarization/speaker_labels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "diarization_test_support.h"

namespace tarvik::desktop::meetings::diarization {
namespace {

using namespace std::chrono_literals;
using meetings::store::MeetingCaptureSpeakerTranscript;
using meetings::store::MeetingCaptureSpeakerTranscriptSegment;
using meetings::MeetingCaptureSpeakerTranscriptTurn;
using meetings::MeetingCaptureTranscriptSegment;
using meetings::MeetingSpeakerAttributionConfidence;
using testing::after;
using testing::meeting_start;

// Gives the time text of an offset in seconds. Rounding to the nearest nanosecond matters because
// a double product can fall just below the whole number, and a cast alone would then lose a
// nanosecond.
std::string at(double seconds) {
  return format_rfc3339_utc(after(std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)))),
                            UtcSuffix::zero_offset);
}

// The path is derived from the sequence number so that the two agree, as stored labels are looked
// up by segment key.
MeetingCaptureTranscriptSegment transcript_segment(double start, double end, std::string text = "words",
                                                   std::uint64_t sequence = 1) {
  MeetingCaptureTranscriptSegment segment;
  segment.source = "microphone";
  segment.sequence = sequence;
  segment.relative_path = meetings::chunk_relative_path("mic", sequence);
  segment.started_at = at(start);
  segment.ended_at = at(end);
  segment.model = "local/whisper-base.en-q5_1";
  segment.text = std::move(text);
  return segment;
}

// The raw name differs from the label, so a test would notice if the raw one came through. Braced
// initializers run left to right, so the label is read for the raw name before it is moved away.
MeetingCaptureDiarizationSegment speaker(std::string label, double start, double end) {
  return {.raw_speaker = "raw-" + label, .speaker_label = std::move(label), .start_seconds = start, .end_seconds = end};
}

// Serves both as an expected result of alignment and as input for turns and stored transcripts. It
// describes sequence 1 throughout; a test that needs another segment changes the sequence and the
// path together.
MeetingCaptureSpeakerTranscriptSegment labelled(std::optional<std::string> label, double start, double end,
                                                std::string text) {
  return {.source = "microphone",
          .sequence = 1,
          .relative_path = "mic/000001.wav",
          .started_at = at(start),
          .ended_at = at(end),
          .start_seconds = start,
          .end_seconds = end,
          .speaker_label = std::move(label),
          .text = std::move(text)};
}

// Aligns a single segment and returns its label. EXPECT_EQ does not stop the test, so an empty
// result is handled before front() is called.
std::optional<std::string> label_of(const MeetingCaptureTranscriptSegment& segment,
                                    const std::vector<MeetingCaptureDiarizationSegment>& speakers) {
  const auto aligned = align_segments_to_speakers({segment}, speakers, meeting_start);
  EXPECT_EQ(aligned.size(), 1u);
  return aligned.empty() ? std::nullopt : aligned.front().speaker_label;
}

// The letters have no zero digit, so after Z comes AA and not BA: 26 one-letter names cover 0 to
// 25, 676 two-letter names cover 26 to 701, and 702 starts the three-letter ones.
TEST(SpeakerLetters, CountLikeSpreadsheetColumns) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"},
  };
  for (const auto& [n, letters] : cases) EXPECT_EQ(speaker_letters(n), letters) << n;
}

// Labels are given in list order to segments that end after they start; nothing is sorted by time.
// Raw names are compared exactly, so "SPK_1" and " spk_1" are speakers apart from "spk_1". The
// empty segment of spk_2 takes no label, which is why spk_0 becomes Person B and spk_2 gets Person
// E only at its later, usable segment. A NaN start is dropped as well, as no comparison with it
// holds.
TEST(DiarizationArtifact, NamesSpeakersInOrderOfFirstKeptSegment) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MeetingDiarizationInput input{.samples = {},
                                .warnings = {},
                                .duration_seconds = 12.5,
                                .origin_started_at = meeting_start,
                                .sample_rate = 16000};
  const meetings::MeetingCaptureTranscriptionTarget target{.capture_id = "c-1", .meeting_id = "m-1", .output = {},
                                                           .transcription_phase = std::nullopt};
  const MeetingCaptureDiarizationArtifact artifact = diarization_artifact_from_segments(
      target, input, "cpu",
      {{"spk_1", 0.0, 1.5},
       {"spk_2", 2.0, 2.0},  // empty: dropped, takes no label
       {"spk_0", 2.0, 3.0},
       {"spk_1", 3.0, 4.0},
       {"SPK_1", 4.0, 5.0},
       {" spk_1", 5.0, 6.0},
       {"spk_3", 6.0, 5.0},  // reversed
       {"spk_4", nan, 7.0},
       {"spk_2", -0.5, 1.0},
       {"spk_5", -2.0, -1.0}});
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& segment : artifact.segments) names.emplace_back(segment.raw_speaker, segment.speaker_label);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{{"spk_1", "Person A"},
                                                                     {"spk_0", "Person B"},
                                                                     {"spk_1", "Person A"},
                                                                     {"SPK_1", "Person C"},
                                                                     {" spk_1", "Person D"},
                                                                     {"spk_2", "Person E"},
                                                                     {"spk_5", "Person F"}}));
  // Times before the track are raised to zero: -0.5 to 1.0 becomes 0.0 to 1.0.
  EXPECT_EQ(artifact.segments[5].start_seconds, 0.0);
  EXPECT_EQ(artifact.segments[5].end_seconds, 1.0);
  // The segment from -2.0 to -1.0 was not empty as given, so it is kept and still takes a label,
  // although both ends are raised to zero. Later stages can therefore meet segments without
  // length.
  EXPECT_EQ(artifact.segments[6].start_seconds, 0.0);
  EXPECT_EQ(artifact.segments[6].end_seconds, 0.0);
  EXPECT_EQ(artifact.provider, "diarist");
  EXPECT_EQ(artifact.mode, "cpu");
  EXPECT_EQ(artifact.capture_id, "c-1");
  EXPECT_EQ(artifact.origin_started_at, "2025-03-04T09:00:00+00:00");
  // This time is taken during the run, so the test can ask only that it parses.
  EXPECT_TRUE(parse_rfc3339(artifact.generated_at));
}

// All 703 segments share one time span, so the labels depend on list order alone; index 702 is the
// 703rd speaker.
TEST(DiarizationArtifact, TheSevenHundredAndThirdSpeakerIsPersonAAA) {
  std::vector<RawDiarizationSegment> raw;
  for (int i = 0; i < 703; ++i) raw.push_back({"s" + std::to_string(i), 0.0, 1.0});
  const auto artifact = diarization_artifact_from_segments({}, MeetingDiarizationInput{}, "m", std::move(raw));
  EXPECT_EQ(artifact.segments[26].speaker_label, "Person AA");
  EXPECT_EQ(artifact.segments[702].speaker_label, "Person AAA");
}

TEST(DiarizationArtifact, JsonLeavesOutOnlyEmptyWarnings) {
  MeetingDiarizationInput input;
  input.origin_started_at = meeting_start;
  // A run without segments must still write an empty array, so that "nobody found" stays visible
  // in the JSON, while an empty warnings list leaves no key at all.
  const auto empty = diarization_artifact_from_segments({}, input, "auto", {});
  const std::string text = json::to_string(empty);
  EXPECT_NE(text.find(R"("segments":[])"), std::string::npos) << text;
  EXPECT_EQ(text.find("warnings"), std::string::npos) << text;
  input.warnings = {"Skipped mic/000001.wav: gone"};
  EXPECT_NE(json::to_string(diarization_artifact_from_segments({}, input, "auto", {}))
                .find(R"("warnings":["Skipped mic/000001.wav: gone"])"),
            std::string::npos);
}

// A label needs both a minimum share of the transcript segment and a minimum length. For a 2 s
// segment, 0.15 s is a share of 0.075 and fails, while 0.2 s is 0.1 and passes. For a 0.3 s
// segment, 0.04 s is a share of about 0.13, which would do, but the overlap itself is too short.
// In the first case Person A overlaps by 0.5 s and Person B by 1.5 s; when both overlap by 1 s,
// the one listed first wins.
TEST(SpeakerAlignment, TheLongestSufficientOverlapNamesTheSpeaker) {
  const struct {
    const char* name;
    double start, end;
    std::vector<MeetingCaptureDiarizationSegment> speakers;
    std::optional<std::string> label;
  } cases[] = {
      {"larger overlap wins", 10.0, 12.0, {speaker("Person A", 9.0, 10.5), speaker("Person B", 10.5, 12.0)}, "Person B"},
      {"first of equal overlaps", 10.0, 12.0, {speaker("Person A", 9.0, 11.0), speaker("Person B", 11.0, 13.0)},
       "Person A"},
      {"0.15 of 2 s is too small a share", 0.0, 2.0, {speaker("Person A", -1.0, 0.15)}, std::nullopt},
      {"0.2 of 2 s is enough", 0.0, 2.0, {speaker("Person A", -1.0, 0.2)}, "Person A"},
      {"0.04 s is too short", 0.0, 0.3, {speaker("Person A", 0.26, 1.0)}, std::nullopt},
      {"a touching segment does not overlap", 0.0, 1.0, {speaker("Person A", 1.0, 2.0)}, std::nullopt},
      {"no speakers", 0.0, 1.0, {}, std::nullopt},
      {"ended before it started", 5.0, 4.0, {speaker("Person A", 3.0, 6.0)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_of(transcript_segment(c.start, c.end), c.speakers), c.label) << c.name;
}

// Four segments go in and three come out: the one whose text is blank after trimming is dropped,
// so results 1 and 2 belong to inputs 2 and 3.
TEST(SpeakerAlignment, PlacesSegmentsOnTheTrackAndTrimsTheirText) {
  std::vector<MeetingCaptureTranscriptSegment> segments{
      transcript_segment(1.25, 3.5, "  contract  "),
      transcript_segment(4.0, 5.0, " \t "),
      transcript_segment(5.0, 4.0, "backwards"),
      transcript_segment(0.0, 0.0, "undated", 7),
  };
  segments[0].speaker_label = "Person Z";  // not carried over
  // Neither text parses, so the segment has no place in time and its sequence number, 7, is used
  // as its second instead.
  segments[3].started_at = "09:00";
  segments[3].ended_at = "later";
  const auto aligned = align_segments_to_speakers(segments, {speaker("Person A", 1.0, 3.0)}, meeting_start);
  ASSERT_EQ(aligned.size(), 3u);
  // The speaker covers 1.25 to 3.0, which is 1.75 of the segment's 2.25 s. The time texts must
  // come through unchanged, since the comparison covers the whole segment.
  EXPECT_EQ(aligned[0], labelled("Person A", 1.25, 3.5, "contract"));
  // An end before the start is raised to the start, 5.0, so the segment has no length but its text
  // is not lost.
  EXPECT_EQ(aligned[1].start_seconds, 5.0);
  EXPECT_EQ(aligned[1].end_seconds, 5.0);
  EXPECT_EQ(aligned[2].start_seconds, 7.0);
  EXPECT_EQ(aligned[2].end_seconds, 7.0);
  EXPECT_EQ(aligned[2].sequence, 7u);
  EXPECT_EQ(aligned[2].started_at, "09:00");
}

// A segment joins the turn just before it or opens a new one. The first two are 0.5 s apart and
// merge; the third follows without a gap but has another label. The last is Person A again, yet it
// does not go back to the first turn, because Person B spoke in between.
TEST(SpeakerTurns, MergeConsecutiveSegmentsOfOneSpeaker) {
  const auto turns = speaker_turns_from_labeled_segments({labelled("Person A", 0.0, 2.0, "one"),
                                                          labelled("Person A", 2.5, 4.0, "two"),
                                                          labelled("Person B", 4.0, 5.0, "three"),
                                                          labelled("Person A", 5.2, 6.0, "four")});
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].speaker_label, "Person A");
  EXPECT_EQ(turns[0].text, "one two");
  EXPECT_EQ(turns[0].segment_count, 2u);
  // A merged turn takes its start from the first segment and its end from the last, in the time
  // texts as well as in seconds.
  EXPECT_EQ(turns[0].started_at, at(0.0));
  EXPECT_EQ(turns[0].ended_at, at(4.0));
  EXPECT_EQ(turns[0].end_seconds, 4.0);
  EXPECT_EQ(turns[1].speaker_label, "Person B");
  EXPECT_EQ(turns[2].speaker_label, "Person A");
  EXPECT_EQ(turns[2].segment_count, 1u);
  EXPECT_TRUE(speaker_turns_from_labeled_segments({}).empty());
}

// The gap runs from the end of the turn to the start of the next segment: 1.9 leaves 0.9 s and
// merges, 2.1 leaves 1.1 s and splits, and 0.5 gives a negative gap, which counts as small enough.
// Segments without a label merge with each other by the same rule.
TEST(SpeakerTurns, AGapOfAtMostOneSecondIsSpanned) {
  const struct {
    double second_start;
    std::size_t turns;
  } cases[] = {{1.9, 1}, {2.1, 2}, {0.5, 1}};  // the first ends at 1.0; an overlap merges too
  for (const auto& c : cases) {
    const auto turns = speaker_turns_from_labeled_segments(
        {labelled(std::nullopt, 0.0, 1.0, "a"), labelled(std::nullopt, c.second_start, c.second_start + 0.2, "b")});
    EXPECT_EQ(turns.size(), c.turns) << c.second_start;
  }
  // Extending takes the later segment's end even when it is earlier.
  const auto shrunk = speaker_turns_from_labeled_segments(
      {labelled("Person A", 0.0, 5.0, "a"), labelled("Person A", 1.0, 2.0, "b")});
  // The first segment ran to 5.0 and the second ends at 2.0, so the merged turn ends before its
  // first segment did. Code that reads a turn's end cannot take it for the latest end inside the
  // turn.
  ASSERT_EQ(shrunk.size(), 1u);
  EXPECT_EQ(shrunk[0].end_seconds, 2.0);
}

TEST(StoredSpeakerLabels, BySegmentKeyAndOtherwiseByTurnOverlap) {
  std::vector<MeetingCaptureTranscriptSegment> segments{transcript_segment(0.0, 2.0, "a", 1),
                                                        transcript_segment(2.0, 4.0, "b", 2),
                                                        transcript_segment(4.0, 6.0, "c", 3)};
  segments[0].speaker_label = "Person C";
  segments[2].speaker_label = "Person C";
  // Without a stored transcript the segments come back as they were, with the labels they already
  // had.
  EXPECT_EQ(transcript_segments_with_speaker_labels(segments, std::nullopt), segments);

  // Stored segments are matched by key. An entry without a label is still an entry and removes the
  // old label, whereas a segment with no entry keeps its own.
  MeetingCaptureSpeakerTranscript by_key;
  MeetingCaptureSpeakerTranscriptSegment first = labelled(std::nullopt, 0.0, 2.0, "a");  // clears
  MeetingCaptureSpeakerTranscriptSegment second = labelled("Person A", 2.0, 4.0, "b");
  second.sequence = 2;
  second.relative_path = "mic/000002.wav";
  MeetingCaptureSpeakerTranscriptSegment second_again = second;
  second_again.speaker_label = "Person B";  // the last of one key wins
  by_key.segments = {first, second, second_again};
  const auto keyed = transcript_segments_with_speaker_labels(segments, by_key);
  EXPECT_EQ(keyed[0].speaker_label, std::nullopt);
  EXPECT_EQ(keyed[1].speaker_label, "Person B");
  EXPECT_EQ(keyed[2].speaker_label, "Person C");  // no entry: kept
  EXPECT_EQ(keyed[1].text, "b");

  // This transcript has turns but no segments, so labels come from overlap in time. The undated
  // turn is listed first and must be passed over rather than end the search.
  MeetingCaptureSpeakerTranscript by_turns;
  MeetingCaptureSpeakerTranscriptTurn turn;
  turn.speaker_label = "Person A";
  turn.started_at = at(1.5);
  turn.ended_at = at(10.0);
  MeetingCaptureSpeakerTranscriptTurn undated = turn;
  undated.started_at = "soon";
  undated.speaker_label = "Person X";
  by_turns.turns = {undated, turn};
  // The segment ran from 0 to 2 s and would have overlapped the turn by 0.5 s; without a start
  // time it cannot be placed, and its old label goes.
  segments[0].started_at = "not a time";
  const auto turned = transcript_segments_with_speaker_labels(segments, by_turns);
  EXPECT_EQ(turned[0].speaker_label, std::nullopt);  // unparsable start: cleared
  EXPECT_EQ(turned[1].speaker_label, "Person A");
  // Person C is replaced here, since the segment from 4 to 6 s lies wholly inside the turn from
  // 1.5 to 10 s.
  EXPECT_EQ(turned[2].speaker_label, "Person A");

  // A transcript with neither segments nor turns says nothing about speakers, so it changes
  // nothing, not even the label of the segment whose time does not parse.
  EXPECT_EQ(transcript_segments_with_speaker_labels(segments, MeetingCaptureSpeakerTranscript{}), segments);
}

// Names are looked up by speaker label, and the later of two assignments for one label wins with
// both its name and its confidence. An assignment without a name is an answer too and clears what
// was there; a label without an assignment, or a segment without a label, keeps its old name.
TEST(SpeakerAttribution, NamesAndConfidencesFollowTheLabel) {
  MeetingSpeakerAttributionArtifact attribution;
  attribution.assignments = {
      {.speaker_label = "Person A", .display_name = "Ada", .confidence = MeetingSpeakerAttributionConfidence::low,
       .evidence = {}},
      {.speaker_label = "Person A", .display_name = "Maria", .confidence = MeetingSpeakerAttributionConfidence::high,
       .evidence = {}},
      {.speaker_label = "Person B", .display_name = std::nullopt, .confidence = std::nullopt, .evidence = {}},
  };
  // All four segments are alike apart from the fields set below, so a difference in the results
  // can come only from label, name or confidence.
  std::vector<MeetingCaptureTranscriptSegment> segments(4, transcript_segment(0.0, 1.0));
  segments[0].speaker_label = "Person A";
  segments[1].speaker_label = "Person B";
  segments[1].speaker_display_name = "Old name";
  segments[1].speaker_attribution_confidence = MeetingSpeakerAttributionConfidence::medium;
  segments[2].speaker_label = "Person C";
  segments[2].speaker_display_name = "Kept";
  segments[3].speaker_display_name = "Unlabelled";

  const auto named = segments_with_speakers(segments, attribution);
  EXPECT_EQ(named[0].speaker_display_name, "Maria");
  EXPECT_EQ(named[0].speaker_attribution_confidence, MeetingSpeakerAttributionConfidence::high);
  // Name and confidence are cleared together, so no confidence remains for a name that is gone.
  EXPECT_EQ(named[1].speaker_display_name, std::nullopt);
  EXPECT_EQ(named[1].speaker_attribution_confidence, std::nullopt);
  EXPECT_EQ(named[2].speaker_display_name, "Kept");
  EXPECT_EQ(named[3].speaker_display_name, "Unlabelled");
  // No attribution and one without assignments both leave the segments equal to the input.
  EXPECT_EQ(segments_with_speakers(segments, std::nullopt), segments);
  EXPECT_EQ(segments_with_speakers(segments, MeetingSpeakerAttributionArtifact{}), segments);

  MeetingCaptureSpeakerTranscriptTurn turn;
  turn.speaker_label = "Person A";
  // Turns follow the same lookup as segments, including the choice of the later assignment, so a
  // turn and its segments show one name.
  const auto turns = speaker_turns_with_attribution({turn}, attribution);
  EXPECT_EQ(turns[0].speaker_display_name, "Maria");
  EXPECT_EQ(turns[0].speaker_attribution_confidence, MeetingSpeakerAttributionConfidence::high);
}

}  // namespace
}  // namespace tarvik::desktop::meetings::diarization
