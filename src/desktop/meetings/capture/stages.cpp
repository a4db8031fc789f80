/*
 * Stores stage results in the capture registry and lets one worker per capture run a stage. The
 * four setters differ only in the status field they name; store_stage_status does the work under
 * the registry lock and drops a status whose capture id is no longer current. The in-progress
 * guard puts a capture id into a shared set on try_acquire and takes it out in its destructor, so
 * a worker keeps its guard alive for as long as it works.
 */
#include "desktop/meetings/capture/stages.h"

#include "base/time.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/registry.h"
#include "platform/log.h"

namespace tarvik::desktop::meetings::capture {

namespace meetings = desktop::meetings;

namespace {

constexpr std::string_view log_target = "tarvik_brenvic::meeting_capture::runtime";

// `field` is a member pointer that picks the stage, so the id checks and time stamps are shared by
// all stages.
template <class StageStatus>
Status store_stage_status(Locked<CaptureRegistry>& capture_registry, std::string_view meeting_id, StageStatus status,
                          std::optional<StageStatus> meetings::MeetingCaptureStatus::*field,
                          std::string_view stale_message) {
  auto registry = capture_registry.lock();
  if (!registry) return std::move(registry).error();
  bool stored = false;
  auto& active = (*registry)->active;
  // The capture id must match too: a meeting recorded twice keeps its id, and a late worker of the
  // first capture must not overwrite the second's status.
  if (active && active->meeting_id == meeting_id && active->capture_id == status.capture_id) {
    (*active).*field = status;
    active->updated_at = capture_status_time_now();
    stored = true;
  }
  auto& completed = (*registry)->completed;
  if (auto entry = completed.find(std::string(meeting_id));
      entry != completed.end() && entry->second.capture_id == status.capture_id) {
    // The move comes last; the log line below reads `status` only when nothing was stored.
    entry->second.*field = std::move(status);
    entry->second.updated_at = capture_status_time_now();
    stored = true;
  }
  if (!stored)
    platform::log::debug(log_target, stale_message, {{"meeting_id", meeting_id}, {"capture_id", status.capture_id}});
  return ok();
}

}  // namespace

std::string capture_status_time_now() { return format_rfc3339_utc(now_utc(), UtcSuffix::zero_offset); }

Status set_transcription_status(Pipeline& pipeline, std::string_view meeting_id,
                                meetings::MeetingCaptureTranscriptionStatus status) {
  return store_stage_status(pipeline.registry, meeting_id, std::move(status),
                            &meetings::MeetingCaptureStatus::transcription,
                            "skipped stale meeting capture transcription status update");
}
Status set_diarization_status(Pipeline& pipeline, std::string_view meeting_id,
                              meetings::MeetingCaptureDiarizationStatus status) {
  return store_stage_status(pipeline.registry, meeting_id, std::move(status),
                            &meetings::MeetingCaptureStatus::diarization,
                            "skipped stale meeting capture diarization status update");
}
Status set_rolling_summary_status(Pipeline& pipeline, std::string_view meeting_id,
                                  meetings::MeetingCaptureRollingSummaryStatus status) {
  return store_stage_status(pipeline.registry, meeting_id, std::move(status),
                            &meetings::MeetingCaptureStatus::rolling_summary,
                            "skipped stale meeting capture rolling summary status update");
}
Status set_notes_status(Pipeline& pipeline, std::string_view meeting_id, meetings::MeetingCaptureNotesStatus status) {
  return store_stage_status(pipeline.registry, meeting_id, std::move(status), &meetings::MeetingCaptureStatus::notes,
                            "skipped stale meeting capture notes status update");
}

Result<std::optional<MeetingCaptureWorkerInProgressGuard>> MeetingCaptureWorkerInProgressGuard::try_acquire(
    InProgressSet& set, std::string capture_id, std::string_view lock_failure) {
  using Claim = std::optional<MeetingCaptureWorkerInProgressGuard>;
  auto ids = set.lock();
  if (!ids) return make_error(std::string(lock_failure));
  // insert reports false for an id already present, and then no guard exists that could erase the
  // other worker's claim.
  if (!(*ids)->insert(capture_id).second) return Claim();
  return Claim(MeetingCaptureWorkerInProgressGuard(set, std::move(capture_id)));
}

// The source loses its set pointer, so its destructor does nothing. Otherwise the temporary in
// try_acquire would go back to the set, while `ids` is still alive, for a claim it has handed on.
MeetingCaptureWorkerInProgressGuard::MeetingCaptureWorkerInProgressGuard(
    MeetingCaptureWorkerInProgressGuard&& other) noexcept
    : set_(std::exchange(other.set_, nullptr)), capture_id_(std::move(other.capture_id_)) {}

// Uses the set by pointer, so the set must outlive the guard.
MeetingCaptureWorkerInProgressGuard::~MeetingCaptureWorkerInProgressGuard() {
  if (set_ == nullptr) return;
  if (auto ids = set_->lock()) (*ids)->erase(capture_id_);
}

}  // namespace tarvik::desktop::meetings::capture
