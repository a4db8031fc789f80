/*
 * Marks a meeting's rolling summary as stale, first in the saved status and then in the pipeline.
 * The new status carries over what the existing summary and status tell, so the progress made so
 * far is not lost with the change of phase.
 */
#include "desktop/meeting_notes/rolling_summary_stale.h"

#include <string>

#include "desktop/meeting_capture/settings.h"
#include "desktop/meeting_capture/stages.h"
#include "desktop/meeting_notes/artifact_store.h"
#include "desktop/meeting_records/rolling_summary_policy.h"

namespace tarvik::desktop::meetings {

namespace {

// The summary's own model wins, then the status's; the configured model is used only when neither
// exists.
std::string stale_status_model(const std::optional<MeetingCaptureRollingSummary>& summary,
                               const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  if (summary) return summary->model;
  if (status) return status->model;
  return meeting_capture::meeting_rolling_summary_model();
}

}  // namespace

Status mark_rolling_summary_stale(meeting_capture::Pipeline& pipeline, const MeetingCaptureTranscriptionTarget& target,
                                  const std::optional<MeetingCaptureRollingSummary>& summary,
                                  const std::optional<MeetingCaptureRollingSummaryStatus>& status) {
  // An already stale status is left as it is, with no write and no pipeline update, so repeated
  // calls are harmless.
  if (status && status->phase == MeetingCaptureRollingSummaryPhase::stale) return ok();
  MeetingCaptureRollingSummaryStatus stale = rolling_summary_status(
      target, MeetingCaptureRollingSummaryPhase::stale, stale_status_model(summary, status),
      rolling_summary_version(summary, status), rolling_summary_processed_segment_count(summary, status),
      status ? status->started_at : std::nullopt, std::nullopt);
  // Saving comes first: if it fails, the error returns before the pipeline is told of a phase that
  // was not saved.
  TRY(write_rolling_summary_status(target.output, stale));
  return meeting_capture::set_rolling_summary_status(pipeline, target.meeting_id, std::move(stale));
}

}  // namespace tarvik::desktop::meetings
