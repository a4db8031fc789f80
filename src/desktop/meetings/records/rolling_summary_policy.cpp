/*
 * Picks each fact about the rolling summary from whichever of two optional records is present,
 * with a fixed order of preference per fact and no state of its own.
 */
#include "desktop/meetings/records/rolling_summary_policy.h"

namespace tarvik::desktop::meetings {

std::uint64_t rolling_summary_version(const std::optional<MeetingCaptureRollingSummary>& summary,
                                      const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  // Presence decides, not the value: a summary with version 0 gives 0 even when the status holds
  // 3.
  if (summary) return summary->version;
  return status ? status->version : 0;
}

std::uint64_t rolling_summary_processed_segment_count(const std::optional<MeetingCaptureRollingSummary>& summary,
                                                      const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  if (summary) return summary->processed_segment_count;
  return status ? status->processed_segment_count : 0;
}

std::optional<std::string_view> rolling_summary_updated_at(
    const std::optional<MeetingCaptureRollingSummary>& summary,
    const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  // The view points into the caller's optional, so passing a temporary would leave it dangling.
  if (status) return std::string_view(status->updated_at);
  if (summary) return std::string_view(summary->generated_at);
  return std::nullopt;
}

}  // namespace tarvik::desktop::meetings
