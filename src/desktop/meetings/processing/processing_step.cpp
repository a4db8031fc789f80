/*
 * Holds the rules that decide which background step a capture needs next and when a running step
 * counts as abandoned. The choice of step works purely on the status and the flags it is given,
 * while the staleness check for a stage also reads the capture's ledger. The caller works out the
 * flags first and passes them in with the status. Nothing is started here.
 */
#include "desktop/meetings/processing/processing_scheduler.h"

#include "desktop/meetings/capture/transcript.h"
#include "desktop/meetings/store/processing_lease_store.h"

namespace tarvik::desktop::meetings::processing {

namespace {

using meetings::MeetingCaptureNotesPhase;
using meetings::MeetingCaptureTranscriptionPhase;

// A pending transcription counts as running, so it too is left alone until it is stale.
bool is_running(MeetingCaptureTranscriptionPhase phase) {
  return phase == MeetingCaptureTranscriptionPhase::pending || phase == MeetingCaptureTranscriptionPhase::transcribing;
}

}  // namespace

MeetingCaptureProcessingReconcileResult MeetingCaptureProcessingReconcileResult::make(
    std::string_view meeting_id, std::optional<meetings::MeetingCaptureStatus> status) {
  return {std::string(meeting_id), {}, std::move(status)};
}

json::RecordSchema MeetingCaptureProcessingReconcileResult::json_schema() {
  using R = MeetingCaptureProcessingReconcileResult;
  return json::record<R>("MeetingCaptureProcessingReconcileResult")
      .field("meeting_id", &R::meeting_id)
      .field("started_steps", &R::started_steps)
      .field("status", &R::status, json::null_when_none);
}

// The rules run in order and the first match wins, with transcription ahead of notes because notes
// need a completed transcript. For example, a completed transcription with failed notes gives the
// notes step if a retry is allowed, and none otherwise.
std::optional<MeetingCaptureProcessingStep> next_meeting_capture_processing_step(
    const meetings::MeetingCaptureStatus& status, bool notes_retry_allowed, bool transcription_stale,
    bool notes_stale) {
  const auto& transcription = status.transcription;
  // This also guards the dereferences below: past it, a status with an output has a transcription,
  // and one without an output stops at the first operand.
  if (status.output && !transcription) return MeetingCaptureProcessingStep::transcription;
  if (status.output && is_running(transcription->phase) && transcription_stale)
    return MeetingCaptureProcessingStep::transcription;
  // Its chunks may transcribe now: the cause (a model, a program) may be gone.
  if (status.output && transcription->phase == MeetingCaptureTranscriptionPhase::failed &&
      meetings::capture::transcription_failed_throughout(transcription->segments, transcription->failed_chunks))
    return MeetingCaptureProcessingStep::transcription;
  // What stops here includes a run that is not yet stale and a failed transcription that still
  // yielded segments.
  if (!transcription || transcription->phase != MeetingCaptureTranscriptionPhase::completed) return std::nullopt;
  if (!status.notes) return MeetingCaptureProcessingStep::notes;
  bool due = false;
  switch (status.notes->phase) {
    case MeetingCaptureNotesPhase::pending:
    case MeetingCaptureNotesPhase::generating: due = notes_stale; break;
    case MeetingCaptureNotesPhase::completed: due = false; break;
    case MeetingCaptureNotesPhase::failed: due = notes_retry_allowed; break;
  }
  return due ? std::optional(MeetingCaptureProcessingStep::notes) : std::nullopt;
}

bool lease_is_stale(const meetings::store::MeetingCaptureProcessingLease& lease, Timestamp now) {
  const std::optional<Timestamp> heartbeat = parse_rfc3339(lease.heartbeat_at);
  if (!heartbeat || *heartbeat > now) return true;
  // Whole seconds and the rest apart, so no stale time overflows.
  const Timestamp stale_at(heartbeat->seconds() + std::chrono::seconds(lease.stale_after_ms / 1000),
                           heartbeat->subsecond() + std::chrono::milliseconds(lease.stale_after_ms % 1000));
  // The limit is inclusive. With a heartbeat at 12:00:00 and stale_after_ms of 90500, split into
  // 90 s and 500 ms, the lease is stale from 12:01:30.5 on.
  return stale_at <= now;
}

// With a fallback of 600 s and an update at 10:00:00, the answer is no at 10:09:59 and yes at
// 10:10:00.
bool updated_at_is_stale(std::string_view updated_at, std::chrono::seconds fallback_age, Timestamp now) {
  const std::optional<Timestamp> updated = parse_rfc3339(updated_at);
  // Whole seconds of age reach the fallback exactly when the age itself does.
  return updated && *updated <= now && *updated + fallback_age <= now;
}

bool meeting_capture_stage_is_stale(const std::optional<meetings::MeetingCaptureOutput>& output,
                                    meetings::store::MeetingCaptureProcessingStage stage, std::string_view updated_at,
                                    std::chrono::seconds fallback_age, Timestamp now) {
  if (output) {
    const auto lease = meetings::store::current_stage_lease(*output, stage);
    // A recorded lease decides alone: while its heartbeat is fresh and its owner is not gone, an
    // old `updated_at` does not make the stage stale. The first test is for a ledger that could be
    // read, the second for a lease in it.
    if (lease && *lease) return lease_is_stale(**lease, now) || meetings::store::lease_owner_is_gone(**lease);
  }
  return updated_at_is_stale(updated_at, fallback_age, now);
}

}  // namespace tarvik::desktop::meetings::processing
