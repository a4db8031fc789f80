#pragma once
// The processing scheduler of an ended capture: it looks at the capture's
// status as it is now and hands the background step that is due (the final
// transcription, else the final notes) to the worker that owns it, at most
// one step per call. It never does the work and keeps no state: the workers'
// in-process claims and the processing leases make a second start harmless.
//
// A step that runs ("pending"/"transcribing", "pending"/"generating") is
// started again only once it is stale: by its lease's heartbeat when the
// ledger records a lease for the stage (an unreadable or future heartbeat is
// stale, so a broken lease never blocks the capture, and so is the lease of
// an owner process that no longer runs), else by the age of its
// status's updated_at (an unreadable or future time is not stale, so a clock
// step never restarts work that may be running).

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "desktop/meetings/store/processing_lease.h"
#include "desktop/meetings/records/capture_status.h"
#include "json/json.h"

namespace tarvik::desktop::meetings::capture {
class Pipeline;
}

namespace tarvik::desktop::meetings::processing {

enum class MeetingCaptureProcessingStep { transcription, notes };

}  // namespace tarvik::desktop::meetings::processing

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::processing::MeetingCaptureProcessingStep> {
  static constexpr std::array<std::string_view, 2> names{"transcription", "notes"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings::processing {

// Without a lease, how old a running stage's status must be to be started
// again: its own lease time.
inline constexpr std::chrono::seconds transcription_fallback_stale_age{1800};
inline constexpr std::chrono::seconds notes_fallback_stale_age{600};

// The answer of one reconcile: the step handed to its worker (none or one)
// and the capture status after it (null when the meeting has no capture).
struct MeetingCaptureProcessingReconcileResult {
  std::string meeting_id;
  std::vector<MeetingCaptureProcessingStep> started_steps;
  std::optional<meetings::MeetingCaptureStatus> status;

  static MeetingCaptureProcessingReconcileResult make(std::string_view meeting_id,
                                                      std::optional<meetings::MeetingCaptureStatus> status);
  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureProcessingReconcileResult&) const = default;
};

// The step due for a capture, or none; pure. The capture's own phase is no
// input: the start operations refuse a capture still recording. A "failed"
// transcription is started again only when it failed throughout
// (transcription_failed_throughout: failed chunks and no segment).
std::optional<MeetingCaptureProcessingStep> next_meeting_capture_processing_step(
    const meetings::MeetingCaptureStatus& status, bool notes_retry_allowed, bool transcription_stale,
    bool notes_stale);

// Whether a running stage may be started again at `now`: by the stage's
// lease in the capture's ledger when one is recorded (its time, or its owner
// gone; read without the
// ledger's locks; a ledger that cannot be read counts as none), else by
// `updated_at` being at least `fallback_age` old.
bool meeting_capture_stage_is_stale(const std::optional<meetings::MeetingCaptureOutput>& output,
                                    meetings::store::MeetingCaptureProcessingStage stage, std::string_view updated_at,
                                    std::chrono::seconds fallback_age, Timestamp now);
// The two rules apart.
bool lease_is_stale(const meetings::store::MeetingCaptureProcessingLease& lease, Timestamp now);
bool updated_at_is_stale(std::string_view updated_at, std::chrono::seconds fallback_age, Timestamp now);

// Whether a failed notes run may be retried in the background: asked of the
// notes status with the capture's rolling summary (a missing or unreadable
// summary holds no recoverable detail). No notes status: no.
bool meeting_capture_notes_retry_allowed(const meetings::MeetingCaptureStatus& status);

// Reads the meeting's status from the registry, starts the due step and
// returns the status read again after the start. Runs on the caller's
// thread and does not wait for the step. Texts: the registry's, the target's
// ("No saved meeting capture files are available to transcribe.", "End the
// meeting capture before transcribing it.", ...) and the workers'.
Result<MeetingCaptureProcessingReconcileResult> reconcile_processing_for_meeting(meetings::capture::Pipeline& pipeline,
                                                                                 std::string_view meeting_id);

// The command's body: makes a finished capture on disk known to the
// registry (under the workspace's capture root), then reconciles.
Result<MeetingCaptureProcessingReconcileResult> reconcile_processing_in_workspace(
    meetings::capture::Pipeline& pipeline, std::string_view meeting_id, const std::filesystem::path& workspace);

}  // namespace tarvik::desktop::meetings::processing
