#pragma once
// Marking a capture's rolling summary stale: the transcript it was made from
// has changed (a repair), so the briefing no longer covers what it says.
// Takes no lease and checks no in-progress set: it may run while an update
// of the same capture is under way.

#include <optional>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/rolling_summary.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::store {

// Nothing when the stored status is already "stale" (its updated_at keeps
// the time it was first marked). Otherwise writes a "stale" status to
// "meeting_rolling_summary_status.json" (model: the summary's, else the
// status's, else the configured one; version and processed segment count
// from the policy accessors; the status's started_at; no error) and stores it
// in the capture registry. The writer's and the registry's errors.
Status mark_rolling_summary_stale(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                                  const std::optional<MeetingCaptureRollingSummary>& summary,
                                  const std::optional<MeetingCaptureRollingSummaryStatus>& status);

}  // namespace tarvik::desktop::meetings
