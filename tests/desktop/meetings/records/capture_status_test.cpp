/*
 * Pins the JSON form of the meeting capture records: which absent values become null, which are
 * left out, and the exact error text for malformed input. Most tests build a record in memory or
 * parse a literal, then compare the serialized string or the message from `failure`, which yields
 * "ok" when parsing succeeded. Key order and column numbers are part of the comparison, so
 * reordering fields or changing where the parser stops fails these tests. The rest covers the
 * source counters, status file paths and the phases that count as unfinished.
 */
#include "desktop/meetings/records/capture_status.h"

#include <gtest/gtest.h>

#include <limits>

#include "record_fixtures.h"

namespace tarvik::desktop::meetings {
namespace {

using testing::expect_golden_round_trip;
using testing::failure;

// The helper hands back the parsed record, so single values can be checked as well. That shows the
// numbers landed in the expected fields, which an unchanged round trip does not prove by itself.
TEST(MeetingCaptureStatus, GoldenFilesReadAndWriteBackUnchanged) {
  const auto status = expect_golden_round_trip<MeetingCaptureStatus>("capture_status.json");
  EXPECT_EQ(status.microphone.sample_rate, 48000u);
  // Reading through `transcription` relies on the golden file holding a transcription block; an
  // idle status carries none.
  EXPECT_EQ(status.transcription->source_summary.system_audio.failed_chunks, 1u);
  expect_golden_round_trip<MeetingCaptureNotesStatus>("meeting_notes_status.json");
  expect_golden_round_trip<MeetingCaptureRollingSummaryStatus>("meeting_rolling_summary_status.json");
  expect_golden_round_trip<MeetingCaptureDiarizationStatus>("speaker_diarization_status.json");
}

// Compares the whole string, so it also proves what an idle status omits: there is no
// transcription or stopped_at key, while started_at and error are present as null. The third
// argument ends up in updated_at, and capture_id stays empty.
TEST(MeetingCaptureStatus, IdleStatusOfAMeetingWithoutCapture) {
  const auto idle =
      MeetingCaptureStatus::idle_for("m-1", std::string(pipewire_capture_provider), "2024-03-10T16:00:00+00:00");
  // Both sources start out identical, so one literal serves for microphone and system audio. The
  // zero levels are written as 0.0 because they are floating point, whereas frame_count is a plain
  // 0.
  const std::string source =
      R"({"available":false,"active":false,"level":0.0,"peak_level":0.0,"observed_audio":false,"frame_count":0,)"
      R"("sample_rate":null,"channel_count":null,"last_error":null})";
  EXPECT_EQ(json::to_string(idle), R"({"capture_id":"","meeting_id":"m-1","phase":"idle",)"
                                   R"("provider":"pipewire_meeting_capture","started_at":null,)"
                                   R"("updated_at":"2024-03-10T16:00:00+00:00","microphone":)" +
                                       source + R"(,"system_audio":)" + source + R"(,"error":null})");
}

// The two timestamps follow different rules. An unknown start keeps its key with null, as the idle
// test shows, but an unknown stop has no key, so a reader must accept its absence.
TEST(MeetingCaptureStatus, StartIsWrittenAsNullAndStopLeftOutUntilKnown) {
  auto status = MeetingCaptureStatus::idle_for("m-1", "p", "t");
  status.phase = MeetingCapturePhase::recording;
  status.started_at = "2024-03-10T16:00:00+00:00";
  const std::string written = json::to_string(status);
  EXPECT_NE(written.find(R"("started_at":"2024-03-10T16:00:00+00:00")"), std::string::npos);
  EXPECT_EQ(written.find("stopped_at"), std::string::npos);
  status.stopped_at = "2024-03-10T16:30:00+00:00";
  // Including the following key in the search pins the position too: stopped_at sits directly
  // before updated_at.
  EXPECT_NE(json::to_string(status).find(R"("stopped_at":"2024-03-10T16:30:00+00:00","updated_at")"),
            std::string::npos);
}

// JSON has no spelling for NaN or infinity, so writing either number literally would make the
// document unparsable. Both become null, and the finite fields around them are unaffected.
TEST(MeetingCaptureSourceStatus, NonFiniteLevelsAreWrittenAsNull) {
  MeetingCaptureSourceStatus source;
  source.level = std::numeric_limits<double>::quiet_NaN();
  source.peak_level = std::numeric_limits<double>::infinity();
  source.sample_rate = 44100;
  EXPECT_EQ(json::to_string(source),
            R"({"available":false,"active":false,"level":null,"peak_level":null,"observed_audio":false,)"
            R"("frame_count":0,"sample_rate":44100,"channel_count":null,"last_error":null})");
}

// Each record call picks a counter set by source name. Chunk, skipped, failed and segment counts
// are independent: recording a failed chunk does not also raise audio_chunks.
TEST(TranscriptionSourceSummary, CountsOnlyTheTwoExactSourceNames) {
  TranscriptionSourceSummary summary;
  summary.record_segment("microphone");
  summary.record_segment("microphone");
  summary.record_segment("system_audio");
  // A wrong case, a leading space, a hyphen instead of an underscore and an empty name must all be
  // ignored. If matching were trimmed or case-insensitive, the microphone totals below would be
  // too high.
  for (const char* other : {"Microphone", " microphone", "system-audio", ""}) {
    summary.record_segment(other);
    summary.record_audio_chunk(other);
  }
  summary.record_audio_chunk("system_audio");
  summary.record_skipped_chunk("microphone");
  summary.record_failed_chunk("system_audio");
  // The initializer order is audio chunks, skipped, failed, segments. The microphone got one
  // skipped chunk and two segments, hence 0, 1, 0, 2.
  EXPECT_EQ(summary.microphone, (MeetingCaptureTranscriptionSourceStats{0, 1, 0, 2}));
  EXPECT_EQ(summary.system_audio, (MeetingCaptureTranscriptionSourceStats{1, 0, 1, 1}));
}

// The counters are written as explicit zeros even when nothing was recorded, so readers can rely
// on source_summary and both of its sources being there.
TEST(MeetingCaptureTranscriptionStatus, AlwaysCarriesBothSourcesCounters) {
  MeetingCaptureTranscriptionStatus status;
  status.updated_at = "t";
  const std::string zeros = R"({"audio_chunks":0,"skipped_chunks":0,"failed_chunks":0,"segments":0})";
  EXPECT_NE(json::to_string(status).find(R"("source_summary":{"microphone":)" + zeros + R"(,"system_audio":)" + zeros +
                                         R"(},"started_at":null,"updated_at":"t","error":null})"),
            std::string::npos);
}

// Expected columns count from 1 and point to where parsing stopped, so changing the length of a
// base string shifts the numbers below it.
TEST(StageStatusFiles, ReadStrictlyAndNameWhatIsWrong) {
  // The bases have no braces, which lets a case append further keys before closing the object.
  // With its opening brace this one is 99 characters long.
  const std::string notes_base =
      R"("capture_id":"c","meeting_id":"m","phase":"pending","model":"x","notes_path":"/n","updated_at":"t")";
  // The two counters are left out on purpose, so each case below decides which of them to supply.
  const std::string rolling_base =
      R"("capture_id":"c","meeting_id":"m","phase":"ready","model":"x","summary_path":"/s","updated_at":"t")";
  const std::string diarization_base =
      R"("capture_id":"c","meeting_id":"m","provider":"p","mode":"cpu","diarization_path":"/d",)"
      R"("speaker_transcript_path":"/t","updated_at":"t")";
  // Notes statuses.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>("{" + notes_base + "}")), "ok");
  const auto minimal = json::from_text<MeetingCaptureNotesStatus>("{" + notes_base + "}");
  EXPECT_FALSE(minimal->started_at);
  EXPECT_FALSE(minimal->error);
  // A missing field can only be detected once the object ends, so the column is that of the
  // closing brace: this text is 88 characters long.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>(
                R"({"capture_id":"c","meeting_id":"m","phase":"pending","notes_path":"/n","updated_at":"t"})")),
            "missing field `model` at line 1 column 88");
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>(
                R"({"capture_id":"c","meeting_id":"m","phase":"pending","model":"x","updated_at":"t"})")),
            "missing field `notes_path` at line 1 column 82");
  // A repeated key is rejected as soon as its name has been read, before the value. After 99
  // characters come a comma and the seven characters of the quoted key, giving 107.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>("{" + notes_base + R"(,"model":"y"})")),
            "duplicate field `model` at line 1 column 107");
  // The object closes at column 100 and the space is skipped, so the stray x at column 102 is what
  // gets reported.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>("{" + notes_base + "} x")),
            "trailing characters at line 1 column 102");
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>(R"("pending")")),
            "invalid type: string \"pending\", expected struct MeetingCaptureNotesStatus at line 1 column 9");
  EXPECT_EQ(failure(json::from_text<MeetingCaptureNotesStatus>("null")),
            "invalid type: null, expected struct MeetingCaptureNotesStatus at line 1 column 4");

  // Rolling-summary statuses: the two counters are required, extra keys skipped.
  const std::string counters = R"(,"version":2,"processed_segment_count":9)";
  // Unknown keys are skipped whatever their value, here a nested object holding an array, so a
  // status file with additional fields still loads.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureRollingSummaryStatus>("{" + rolling_base + counters +
                                                                        R"(,"extra":{"a":[1]}})")),
            "ok");
  EXPECT_EQ(failure(json::from_text<MeetingCaptureRollingSummaryStatus>("{" + rolling_base +
                                                                        R"(,"processed_segment_count":9})")),
            "missing field `version` at line 1 column 128");
  EXPECT_EQ(failure(json::from_text<MeetingCaptureRollingSummaryStatus>("{" + rolling_base + R"(,"version":2})")),
            "missing field `processed_segment_count` at line 1 column 112");
  // The counters are unsigned, so a negative version is an error instead of wrapping to a huge
  // number. The column is the last digit of -1.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureRollingSummaryStatus>(
                "{" + rolling_base + R"(,"version":-1,"processed_segment_count":9})")),
            "invalid value: integer `-1`, expected u64 at line 1 column 112");
  // Phase names match exactly. The error is raised at the value itself, column 50, well before the
  // end of the object.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureRollingSummaryStatus>(
                R"({"capture_id":"c","meeting_id":"m","phase":"Ready","model":"x","summary_path":"/s",)"
                R"("updated_at":"t","version":1,"processed_segment_count":0})")),
            "unknown variant `Ready`, expected one of `empty`, `updating`, `ready`, `stale`, `failed` at line 1 "
            "column 50");

  // Diarization statuses: the phase is case-sensitive.
  EXPECT_EQ(
      failure(json::from_text<MeetingCaptureDiarizationStatus>("{" + diarization_base + R"(,"phase":"disabled"})")),
      "ok");
  EXPECT_EQ(
      failure(json::from_text<MeetingCaptureDiarizationStatus>("{" + diarization_base + R"(,"phase":"Disabled"})")),
      "unknown variant `Disabled`, expected one of `pending`, `running`, `completed`, `failed`, `disabled` "
      "at line 1 column 153");
  // An optional error may be absent, but when it is present with a number it is not converted to
  // text.
  EXPECT_EQ(failure(json::from_text<MeetingCaptureDiarizationStatus>("{" + diarization_base +
                                                                     R"(,"phase":"running","error":7})")),
            "invalid type: integer `7`, expected a string at line 1 column 162");
}

// The status path keeps the artifact's directory and replaces only the file name, so a stage's two
// files stay together wherever the capture folder is.
TEST(StageStatusFiles, LieBesideTheirStagesArtifacts) {
  EXPECT_EQ(stage_status_path("/data/cap/meeting_notes.json", notes_status_file_name),
            "/data/cap/meeting_notes_status.json");
  EXPECT_EQ(stage_status_path("/data/cap/speaker_diarization.json", diarization_status_file_name),
            "/data/cap/speaker_diarization_status.json");
}

// A paused capture and one still asking for permissions count as unfinished, just like a running
// one. Failed and unsupported do not, although neither ended normally.
TEST(MeetingCapturePhase, UnfinishedPhases) {
  using P = MeetingCapturePhase;
  for (P p : {P::requesting_permissions, P::recording, P::paused, P::ending}) EXPECT_TRUE(is_unfinished(p));
  for (P p : {P::idle, P::failed, P::unsupported}) EXPECT_FALSE(is_unfinished(p));
}

}  // namespace
}  // namespace tarvik::desktop::meetings
