/*
 * Checks how a finished capture is put together again from what it left behind. One table feeds
 * lists of lifecycle records to the summary function and compares the whole result, and further
 * tests cover the parsing of one manifest line into such a record. The remaining tests start from
 * a recovery value made by one helper and check the capture id, the time of the last update and
 * the idle status derived from it. They work on values in memory; the directories they name serve
 * as path text.
 */
#include "desktop/meetings/store/capture_recovery.h"

#include <gtest/gtest.h>

#include "desktop/meetings/capture/layout.h"

namespace tarvik::desktop::meetings::store {
namespace {

using Record = MeetingCaptureManifestLifecycleRecord;

// Fields go in the order type, capture id, meeting id, start time, stop time. A start record
// leaves the stop time empty, and the helper below leaves the start time empty instead.
Record started(std::optional<std::string> capture, std::optional<std::string> meeting,
               std::optional<std::string> at) {
  return {"capture_started", std::move(capture), std::move(meeting), std::move(at), std::nullopt};
}
Record stopped(std::optional<std::string> capture, std::optional<std::string> meeting,
               std::optional<std::string> at) {
  return {"capture_stopped", std::move(capture), std::move(meeting), std::nullopt, std::move(at)};
}

// An empty `summary` means that the records do not describe a completed capture.
struct SummaryCase {
  const char* name;
  std::vector<Record> records;
  std::optional<CompletedCaptureManifestSummary> summary;
};

class ManifestSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ManifestSummary, FromTheLifecycleLines) {
  EXPECT_EQ(completed_capture_manifest_summary(GetParam().records), GetParam().summary);
}

// Expected summaries list meeting id, stop time, capture id, start time. The last start record
// decides the ids, and a stop record supplies just what it lacks: c1 without a meeting, then a
// stop with c2 and m2, gives c1 and m2. A later start also replaces the start time with its own
// missing one, yet t2 from the earlier stop remains. A blank meeting id is not filled from the
// stop and yields no summary. The last stop decides the stop time, so one without a time after t2
// yields no summary either.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestSummary,
    ::testing::Values(
        SummaryCase{"started_and_stopped", {started("c1", "m1", "t1"), stopped(std::nullopt, std::nullopt, "t2")},
                    CompletedCaptureManifestSummary{"m1", "t2", "c1", "t1"}},
        SummaryCase{"only_started", {started("c1", "m1", "t1")}, std::nullopt},
        SummaryCase{"only_stopped", {stopped("c9", "m1", "t2")}, CompletedCaptureManifestSummary{"m1", "t2", "c9", std::nullopt}},
        SummaryCase{"stop_fills_the_meeting", {started("c1", std::nullopt, "t1"), stopped("c2", "m2", "t2")},
                    CompletedCaptureManifestSummary{"m2", "t2", "c1", "t1"}},
        SummaryCase{"later_start_decides_ids",
                    {started("c1", "m1", "t1"), stopped(std::nullopt, std::nullopt, "t2"),
                     started("c3", "m3", std::nullopt)},
                    CompletedCaptureManifestSummary{"m3", "t2", "c3", std::nullopt}},
        SummaryCase{"blank_meeting", {started("c1", " \t", "t1"), stopped("c1", "m1", "t2")}, std::nullopt},
        SummaryCase{"meeting_kept_untrimmed", {started("c1", " m1 ", "t1"), stopped("c1", "m1", "t2")},
                    CompletedCaptureManifestSummary{" m1 ", "t2", "c1", "t1"}},
        SummaryCase{"later_stop_without_time", {stopped("c1", "m1", "t2"), stopped("c1", "m1", std::nullopt)},
                    std::nullopt},
        SummaryCase{"other_kinds_ignored",
                    {Record{"audio_chunk", "x", "y", "s", "e"}, started("c1", "m1", "t1"),
                     Record{"source_error", "x", "y", "s", "e"}, stopped(std::nullopt, std::nullopt, "t2")},
                    CompletedCaptureManifestSummary{"m1", "t2", "c1", "t1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestLifecycleRecord, ReadsEveryLineWithATextType) {
  // Unknown keys such as `sequence` are accepted, and a null meeting id reads as an absent one.
  // The type need not be a lifecycle type, since the summary skips other kinds itself.
  const auto chunk = read_manifest_lifecycle_record(
      R"({"type":"audio_chunk","capture_id":"c","meeting_id":null,"sequence":3,"byte_count":320044})");
  ASSERT_TRUE(chunk) << chunk.error().message;
  EXPECT_EQ(chunk->meeting_id, std::nullopt);
  // The refused lines are, in turn: no type, the type given twice, a stop time that is a number,
  // an array in place of an object, and a line cut off in the middle of a string.
  EXPECT_FALSE(read_manifest_lifecycle_record(R"({"capture_id":"c"})"));
  EXPECT_FALSE(read_manifest_lifecycle_record(R"({"type":"capture_started","type":"capture_stopped"})"));
  EXPECT_FALSE(read_manifest_lifecycle_record(R"({"type":"capture_stopped","stopped_at":7})"));
  EXPECT_FALSE(read_manifest_lifecycle_record(R"([])"));
  EXPECT_FALSE(read_manifest_lifecycle_record(R"({"type":"capture_stopped","stopped_at":"2025-01-01)"));
}

// A candidate is used unless it is absent or blank, and then with its spaces kept. The fallback is
// the last component of the directory, with a trailing slash ignored.
TEST(RecoveredCaptureId, BlankCandidateTakesTheDirectoryName) {
  const auto output = meetings::capture::capture_output_for_directory("/r/meeting-capture-9");
  EXPECT_EQ(recovered_capture_id("   ", output), "meeting-capture-9");
  EXPECT_EQ(recovered_capture_id(std::nullopt, output), "meeting-capture-9");
  EXPECT_EQ(recovered_capture_id(" c1 ", output), " c1 ");
  EXPECT_EQ(recovered_capture_id(std::nullopt, meetings::capture::capture_output_for_directory("/r/meeting-capture-9/")),
            "meeting-capture-9");
  // The root has no last component, so the id is empty. In the next case the byte 0xff is not
  // valid UTF-8 and becomes U+FFFD, written as the three bytes ef bf bd.
  EXPECT_EQ(recovered_capture_id(std::nullopt, meetings::capture::capture_output_for_directory("/")), "");
  EXPECT_EQ(recovered_capture_id(std::nullopt, meetings::capture::capture_output_for_directory("/r/bad\xff")),
            "bad\xef\xbf\xbd");
}

// Builds a recovery stopped at 09:00Z, with a transcription or notes stage present just when a
// time is passed for it.
CompletedCaptureRecovery recovery_with_times(std::optional<std::string> transcription,
                                             std::optional<std::string> notes) {
  CompletedCaptureRecovery recovery;
  recovery.meeting_id = "m1";
  recovery.stopped_at = "2025-01-01T09:00:00Z";
  recovery.output = meetings::capture::capture_output_for_directory("/r/meeting-capture-9");
  // The blank id makes the status test below depend on the fallback to the directory name.
  recovery.capture_id = " ";
  if (transcription) {
    recovery.transcription.emplace();
    recovery.transcription->updated_at = *transcription;
  }
  if (notes) {
    recovery.notes.emplace();
    recovery.notes->updated_at = *notes;
  }
  return recovery;
}

TEST(RecoveredStatusTime, LatestInstantWithTheLaterStageWinningATie) {
  // 12:00 at +02:00 is 10:00Z, the same instant as the transcription, so the notes win the tie and
  // their text is returned as written. One second more on the transcription turns the result
  // round, although 10:00:01 sorts before 12:00:00 as text.
  EXPECT_EQ(recovered_capture_updated_at(recovery_with_times("2025-01-01T10:00:00Z", "2025-01-01T12:00:00+02:00")),
            "2025-01-01T12:00:00+02:00");
  EXPECT_EQ(recovered_capture_updated_at(recovery_with_times("2025-01-01T10:00:01Z", "2025-01-01T12:00:00+02:00")),
            "2025-01-01T10:00:01Z");
  // Times that do not parse are passed over, which leaves the stop time, just as when neither
  // stage exists.
  EXPECT_EQ(recovered_capture_updated_at(recovery_with_times("later", "soon")), "2025-01-01T09:00:00Z");
  EXPECT_EQ(recovered_capture_updated_at(recovery_with_times(std::nullopt, std::nullopt)), "2025-01-01T09:00:00Z");
}

TEST(CompletedCaptureStatus, IsIdleWithSilentSources) {
  const auto status =
      completed_capture_status_from_recovery(recovery_with_times("2025-01-01T10:00:00Z", std::nullopt));
  // The blank id was replaced by the directory name, and the update time comes from the
  // transcription because 10:00Z is later than the stop at 09:00Z. The start time stays empty
  // because the helper sets none.
  EXPECT_EQ(status.capture_id, "meeting-capture-9");
  EXPECT_EQ(status.meeting_id, "m1");
  EXPECT_EQ(status.phase, MeetingCapturePhase::idle);
  EXPECT_EQ(status.provider, "pipewire_meeting_capture");
  EXPECT_EQ(status.started_at, std::nullopt);
  EXPECT_EQ(status.stopped_at, "2025-01-01T09:00:00Z");
  EXPECT_EQ(status.updated_at, "2025-01-01T10:00:00Z");
  EXPECT_EQ(status.output->directory, "/r/meeting-capture-9");
  EXPECT_TRUE(status.transcription);
  EXPECT_FALSE(status.notes);
  EXPECT_EQ(status.microphone, MeetingCaptureSourceStatus{});
  EXPECT_EQ(status.system_audio, MeetingCaptureSourceStatus{});
  EXPECT_EQ(status.error, std::nullopt);
}

}  // namespace
}  // namespace tarvik::desktop::meetings
