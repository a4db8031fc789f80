/*
 * Pins the JSON form of transcripts, their segments and their speaker turns, in both directions.
 * Writing is checked against exact text, so key order and the choice between leaving a key out and
 * writing null are part of what is tested. Reading is checked through a golden file and through a
 * table of good and bad turns wrapped in a small file record, with parse errors compared word for
 * word, column included.
 */
#include "desktop/meetings/records/transcript.h"

#include <gtest/gtest.h>

#include "record_fixtures.h"

namespace tarvik::desktop::meetings {
namespace {

using testing::expect_golden_round_trip;
using testing::failure;

// The speaker-labelled transcript file holds its turns under "turns".
struct SpeakerTranscriptFile {
  std::vector<MeetingCaptureSpeakerTranscriptTurn> turns;
  // The schema is what the record is read by, so the turns are parsed as part of a whole file and
  // error columns count from the start of that file.
  static json::RecordSchema json_schema() {
    return json::record<SpeakerTranscriptFile>("SpeakerTranscriptFile").field("turns", &SpeakerTranscriptFile::turns);
  }
};

TEST(MeetingCaptureTranscript, GoldenFileReadsAndWritesBackUnchanged) {
  const auto transcript = expect_golden_round_trip<MeetingCaptureTranscript>("transcript.json");
  ASSERT_EQ(transcript.speaker_turns.size(), 2u);
  EXPECT_EQ(transcript.speaker_turns[0].speaker_attribution_confidence, MeetingSpeakerAttributionConfidence::medium);
  EXPECT_FALSE(transcript.speaker_turns[1].speaker_label);
  EXPECT_FALSE(transcript.segments[1].rms_dbfs);
}

TEST(MeetingCaptureTranscript, EmptyTurnsAndAbsentWarningAreLeftOutButSegmentsNot) {
  // Both vectors are empty and the warning is absent, yet "segments" still appears in the text, as
  // an empty list.
  MeetingCaptureTranscript transcript{"c", "m", "/t", {}, {}, std::nullopt};
  EXPECT_EQ(json::to_string(transcript), R"({"capture_id":"c","meeting_id":"m","transcript_path":"/t","segments":[]})");
  transcript.speaker_label_warning = std::string(no_speaker_labels_warning);
  EXPECT_EQ(json::to_string(transcript),
            R"({"capture_id":"c","meeting_id":"m","transcript_path":"/t","segments":[],)"
            R"("speaker_label_warning":"Speaker labels are not available for this transcript."})");
}

TEST(MeetingCaptureTranscriptSegment, SpeakerKeysAreLeftOutAndLoudnessWrittenAsNull) {
  MeetingCaptureTranscriptSegment segment{"microphone",
                                          1,
                                          chunk_relative_path("mic", 1),
                                          "s",
                                          "e",
                                          "w",
                                          std::nullopt,
                                          std::nullopt,
                                          std::nullopt,
                                          "hi",
                                          std::nullopt,
                                          std::nullopt};
  // Absent values are treated in two ways: the speaker values leave no key, while rms_dbfs and
  // peak_dbfs are written as null.
  EXPECT_EQ(json::to_string(segment),
            R"({"source":"microphone","sequence":1,"relative_path":"mic/000001.wav","started_at":"s",)"
            R"("ended_at":"e","model":"w","text":"hi","rms_dbfs":null,"peak_dbfs":null})");
  segment.speaker_label = "Person A";
  EXPECT_EQ(json::to_string(segment),
            R"({"source":"microphone","sequence":1,"relative_path":"mic/000001.wav","started_at":"s",)"
            R"("ended_at":"e","model":"w","speaker_label":"Person A","text":"hi","rms_dbfs":null,"peak_dbfs":null})");
  // The sequence is padded to at least six digits, not cut to six: 1 gives 000001, and 1234567
  // keeps its seven.
  EXPECT_EQ(chunk_relative_path("system", 1234567), "system/1234567.wav");
}

TEST(MeetingCaptureSpeakerTranscriptTurn, TurnWithoutSpeakerHasExactlyItsSixKeys) {
  const MeetingCaptureSpeakerTranscriptTurn turn{std::nullopt, std::nullopt, std::nullopt, "a", "b", 1.5, 3.0, "t", 1};
  EXPECT_EQ(json::to_string(turn),
            R"({"started_at":"a","ended_at":"b","start_seconds":1.5,"end_seconds":3.0,"text":"t","segment_count":1})");
  EXPECT_EQ(json::to_string(turn), testing::without_layout(json::to_string_pretty(turn)));
}

TEST(MeetingCaptureSpeakerTranscriptTurn, OneBadTurnFailsTheWholeFile) {
  const std::string good = R"({"started_at":"a","ended_at":"b","start_seconds":0,"end_seconds":2,"text":"t",)"
                           R"("segment_count":1,"speaker_label":null})";
  struct Case {
    std::string second_turn;
    const char* verdict;
  };
  // The first turn is good in each row, so a failure comes from the second. That one starts at
  // column 129, after 10 characters of wrapper, 117 of the good turn and a comma. The missing
  // field is reported at the turn's closing brace, 128 + 78 = 206, and the wrong type at the
  // closing quote of "0", 128 + 52 = 180.
  const Case cases[] = {
      {good, "ok"},
      {R"({"started_at":"a","ended_at":"b","start_seconds":0,"end_seconds":2,"text":"t"})",
       "missing field `segment_count` at line 1 column 206"},
      {R"({"started_at":"a","ended_at":"b","start_seconds":"0","end_seconds":2,"text":"t","segment_count":1})",
       "invalid type: string \"0\", expected f64 at line 1 column 180"},
      {R"({"started_at":"a","ended_at":"b","start_seconds":0,"end_seconds":2,"text":"t","segment_count":1,)"
       R"("speaker_attribution_confidence":"Medium"})",
       "unknown variant `Medium`, expected one of `low`, `medium`, `high` at line 1 column 265"},
      {R"({"started_at":"a","ended_at":"b","start_seconds":0,"end_seconds":2,"text":"t","segment_count":1,)"
       R"("speaker_attribution_confidence":"medium"})",
       "ok"},
  };
  for (const Case& c : cases) {
    const auto file = json::from_text<SpeakerTranscriptFile>(R"({"turns":[)" + good + "," + c.second_turn + "]}");
    EXPECT_EQ(failure(file), c.verdict) << c.second_turn;
  }
  const auto file = json::from_text<SpeakerTranscriptFile>(R"({"turns":[)" + good + "]}");
  ASSERT_TRUE(file);
  // An explicit null reads as absent, and the integer 2 in the text is taken for the
  // floating-point field.
  EXPECT_FALSE(file->turns[0].speaker_label);
  EXPECT_EQ(file->turns[0].end_seconds, 2.0);
}

}  // namespace
}  // namespace tarvik::desktop::meetings
