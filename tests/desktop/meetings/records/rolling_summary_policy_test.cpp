/*
 * Checks which of two optional records, a rolling summary and its status, answers for the version,
 * the processed segment count and the time of the last update. One table covers the four
 * combinations of present and absent, and each row goes through the three lookup functions. The
 * summary is preferred for version and count, the status for the time, and either stands in when
 * the other is missing.
 */
#include "desktop/meetings/records/rolling_summary_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvik::desktop::meetings {
namespace {

MeetingCaptureRollingSummary summary_of(std::uint64_t version, std::uint64_t processed, std::string generated_at) {
  MeetingCaptureRollingSummary summary;
  summary.version = version;
  summary.processed_segment_count = processed;
  summary.generated_at = std::move(generated_at);
  return summary;
}

MeetingCaptureRollingSummaryStatus status_of(std::uint64_t version, std::uint64_t processed, std::string updated_at) {
  MeetingCaptureRollingSummaryStatus status;
  status.version = version;
  status.processed_segment_count = processed;
  status.updated_at = std::move(updated_at);
  return status;
}

// The last three fields are the expected answers. In the row "both" the summary's 4 and 10 win
// over the status's 5 and 12, while the time is the status's 10:05.
struct PolicyCase {
  const char* name;
  std::optional<MeetingCaptureRollingSummary> summary;
  std::optional<MeetingCaptureRollingSummaryStatus> status;
  std::uint64_t version;
  std::uint64_t processed;
  std::optional<std::string> updated_at;
};

TEST(RollingSummaryPolicy, TheSummaryGivesVersionAndCountTheStatusTheTime) {
  const PolicyCase cases[] = {
      {"both", summary_of(4, 10, "2025-01-01T10:00:00Z"), status_of(5, 12, "2025-01-01T10:05:00Z"), 4, 10,
       "2025-01-01T10:05:00Z"},
      {"summary only", summary_of(2, 7, "2025-01-01T09:00:00Z"), std::nullopt, 2, 7, "2025-01-01T09:00:00Z"},
      {"status only", std::nullopt, status_of(3, 9, "2025-01-01T11:00:00Z"), 3, 9, "2025-01-01T11:00:00Z"},
      {"neither", std::nullopt, std::nullopt, 0, 0, std::nullopt},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rolling_summary_version(c.summary, c.status), c.version);
    EXPECT_EQ(rolling_summary_processed_segment_count(c.summary, c.status), c.processed);
    const auto updated = rolling_summary_updated_at(c.summary, c.status);
    EXPECT_EQ(updated ? std::optional<std::string>(std::string(*updated)) : std::nullopt, c.updated_at);
  }
}

}  // namespace
}  // namespace tarvik::desktop::meetings
