#pragma once
// What the stored rolling summary and its status say about the briefing so
// far: its version, when it was last updated and how many transcript
// segments it covers. The summary wins where both hold a value, except for
// the update time, which the status keeps more recently. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/rolling_summary.h"

namespace tarvik::desktop::meetings {

// The summary's version, else the status's, else 0.
std::uint64_t rolling_summary_version(const std::optional<MeetingCaptureRollingSummary>& summary,
                                      const std::optional<MeetingCaptureRollingSummaryStatus>& status);

// The summary's processed segment count, else the status's, else 0.
std::uint64_t rolling_summary_processed_segment_count(const std::optional<MeetingCaptureRollingSummary>& summary,
                                                      const std::optional<MeetingCaptureRollingSummaryStatus>& status);

// The status's updated_at, else the summary's generated_at, else none. The
// view borrows from the record it names.
std::optional<std::string_view> rolling_summary_updated_at(
    const std::optional<MeetingCaptureRollingSummary>& summary,
    const std::optional<MeetingCaptureRollingSummaryStatus>& status);

}  // namespace tarvik::desktop::meetings
