/*
 * Replaces a rolling summary's status with a stale one: the new record is derived from the summary
 * and status the caller passes in, written to the capture's files, and then stored in the registry
 * through the pipeline.
 */
#include "desktop/meetings/store/rolling_summary_stale.h"

#include <string>

#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/records/rolling_summary_policy.h"

namespace tarvik::desktop::meetings::store {

namespace {

// With a summary made by model a and a status naming b the result is a; the configured model is
// used only when both are missing.
std::string stale_status_model(const std::optional<MeetingCaptureRollingSummary>& summary,
                               const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  if (summary) return summary->model;
  if (status) return status->model;
  return meetings::capture::meeting_rolling_summary_model();
}

}  // namespace

Status mark_rolling_summary_stale(meetings::capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                                  const std::optional<MeetingCaptureRollingSummary>& summary,
                                  const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  if (status && status->phase == MeetingCaptureRollingSummaryPhase::stale) return ok();
  MeetingCaptureRollingSummaryStatus stale = rolling_summary_status(
      target, MeetingCaptureRollingSummaryPhase::stale, stale_status_model(summary, status),
      rolling_summary_version(summary, status), rolling_summary_processed_segment_count(summary, status),
      status ? status->started_at : std::nullopt, std::nullopt);
  // The file goes first: when this write fails, the registry keeps its earlier status. It also has
  // to precede the next line, which moves the record away.
  TRY(write_rolling_summary_status(target.output, stale));
  return meetings::capture::set_rolling_summary_status(pipeline, target.meeting_id, std::move(stale));
}

}  // namespace tarvik::desktop::meetings
