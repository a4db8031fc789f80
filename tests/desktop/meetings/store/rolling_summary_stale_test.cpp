/*
 * Checks how a rolling summary is marked stale: a new status is derived from the stored summary
 * and the earlier status, written to the status file and then put into the pipeline's registry.
 * The fixture prepares a capture directory on disk and a completed registry entry "m1", so a test
 * can look at both places. A status that is already stale changes neither, and a failed write
 * leaves the registry alone, which is why the write has to come first.
 */
#include "desktop/meetings/store/rolling_summary_stale.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/meetings/capture/layout.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/store/capture_layout.h"
#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::desktop::meetings::store {
namespace {

namespace fs = std::filesystem;

// Old enough that a newly made updated_at cannot equal it, so the table can tell a renewed time
// from a copied one.
constexpr std::string_view long_ago = "2000-01-01T00:00:00+00:00";

class RollingSummaryStale : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(directory);
    target = {"meeting-capture-1", "m1", output, std::nullopt};
    MeetingCaptureStatus status;
    status.capture_id = target.capture_id;
    status.meeting_id = target.meeting_id;
    status.output = output;
    // The locked value lives until the end of SetUp, so the registry is free again when a test
    // body runs.
    auto registry = pipeline.registry.lock().value();
    registry->active.reset();
    registry->completed.insert_or_assign("m1", status);
  }
  // Locks for this one expression and returns a copy. at() throws if the entry "m1" has gone.
  std::optional<MeetingCaptureRollingSummaryStatus> registry_status() {
    return pipeline.registry.lock().value()->completed.at("m1").rolling_summary;
  }

  // Differs from status() in model, version and count, 4 against 5 and 10 against 12, so a result
  // shows which of the two it was taken from.
  static MeetingCaptureRollingSummary summary() {
    MeetingCaptureRollingSummary summary;
    summary.model = "summary-model";
    summary.version = 4;
    summary.processed_segment_count = 10;
    summary.generated_at = std::string(long_ago);
    return summary;
  }
  static MeetingCaptureRollingSummaryStatus status(MeetingCaptureRollingSummaryPhase phase) {
    MeetingCaptureRollingSummaryStatus status;
    status.phase = phase;
    status.model = "status-model";
    status.version = 5;
    status.processed_segment_count = 12;
    status.started_at = "2025-01-01T10:00:00+00:00";
    status.updated_at = std::string(long_ago);
    status.error = "an old failure";
    return status;
  }

  // Members are initialised in the order of declaration: directory needs root, and output needs
  // directory.
  platform::TempDir root = platform::TempDir::create("rolling-stale-").value();
  fs::path directory = root.path() / "meeting-capture-1";
  MeetingCaptureOutput output = meetings::capture::capture_output_for_directory(directory);
  MeetingCaptureTranscriptionTarget target;
  meetings::capture::Pipeline pipeline;
  test_support::ScopedEnv summary_model{"TARVIK_MEETING_ROLLING_SUMMARY_MODEL", "configured-model"};
};

TEST_F(RollingSummaryStale, WritesAndStoresAStaleStatusFromWhatIsStored) {
  struct Case {
    const char* name;
    std::optional<MeetingCaptureRollingSummary> summary;
    std::optional<MeetingCaptureRollingSummaryStatus> status;
    std::string model;
    std::uint64_t version;
    std::uint64_t processed;
    std::optional<std::string> started_at;
  };
  // The summary wins for model, version and count, while started_at comes from the earlier status:
  // the first case gives 4 and 10 with the status's start time. With neither, the model comes from
  // the environment variable and both numbers are 0.
  const Case cases[] = {
      {"summary and status", summary(), status(MeetingCaptureRollingSummaryPhase::ready), "summary-model", 4, 10,
       "2025-01-01T10:00:00+00:00"},
      {"summary only", summary(), std::nullopt, "summary-model", 4, 10, std::nullopt},
      {"failed status only", std::nullopt, status(MeetingCaptureRollingSummaryPhase::failed), "status-model", 5, 12,
       "2025-01-01T10:00:00+00:00"},
      {"neither", std::nullopt, std::nullopt, "configured-model", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mark_rolling_summary_stale(pipeline, target, c.summary, c.status));
    const auto written = read_rolling_summary_status(output).value();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->phase, MeetingCaptureRollingSummaryPhase::stale);
    EXPECT_EQ(written->capture_id, "meeting-capture-1");
    EXPECT_EQ(written->summary_path, output.rolling_summary_path);
    EXPECT_EQ(written->model, c.model);
    EXPECT_EQ(written->version, c.version);
    EXPECT_EQ(written->processed_segment_count, c.processed);
    EXPECT_EQ(written->started_at, c.started_at);
    // The earlier status carries an error, which must not live on in the stale one.
    EXPECT_EQ(written->error, std::nullopt);
    EXPECT_NE(written->updated_at, long_ago);
    ASSERT_TRUE(registry_status());
    EXPECT_EQ(registry_status()->phase, MeetingCaptureRollingSummaryPhase::stale);
    EXPECT_EQ(registry_status()->version, c.version);
    // Otherwise the next case could read this case's file and pass without a write of its own.
    fs::remove(meeting_rolling_summary_status_path(output));
  }
}

TEST_F(RollingSummaryStale, AStatusAlreadyStaleIsLeftAsItIs) {
  // Reports success although there is nothing to do.
  ASSERT_TRUE(
      mark_rolling_summary_stale(pipeline, target, summary(), status(MeetingCaptureRollingSummaryPhase::stale)));
  EXPECT_FALSE(fs::exists(meeting_rolling_summary_status_path(output)));
  EXPECT_EQ(registry_status(), std::nullopt);
}

TEST_F(RollingSummaryStale, AFailedWriteStoresNothing) {
  // A directory at the file's path makes the write fail, whatever permissions the test runs with.
  fs::create_directories(meeting_rolling_summary_status_path(output));
  EXPECT_FALSE(mark_rolling_summary_stale(pipeline, target, summary(), std::nullopt));
  EXPECT_EQ(registry_status(), std::nullopt);
}

}  // namespace
}  // namespace tarvik::desktop::meetings
