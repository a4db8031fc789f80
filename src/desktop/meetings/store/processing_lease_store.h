#pragma once
// The lease ledger of one capture directory on disk, and the lease operations
// of the stage workers: take a stage, renew it, make sure it is still held
// before publishing, give it up, and renew it in the background.
//
// Every change is a read-modify-write of "meeting_processing_leases.json"
// under an exclusive flock on the sibling "meeting_processing_leases.json.lock",
// taken on a descriptor of its own, so that it excludes other processes and
// the other threads of this one alike. The operations block
// the calling thread, also while waiting for the file lock. Each write goes
// through "meeting_processing_leases.json.tmp.{uuid}", synced before the
// rename, the directory after it. A ledger that does not parse is set aside
// as "meeting_processing_leases.json.damaged.{uuid}" and the change goes on
// with an empty ledger.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "desktop/meetings/store/processing_lease.h"
#include "desktop/meetings/records/capture_status.h"
#include "platform/cancellation.h"
#include "platform/runtime.h"

namespace tarvik::desktop::meetings::store {

inline constexpr std::string_view processing_lease_log_target =
    "tarvik_brenvic::commands::meeting_capture::processing_lease";
inline constexpr std::string_view lost_processing_lease_text = "meeting capture processing lease was lost";

// "tarvik-brenvic:{pid}": the same for every worker of this process.
std::string processing_lease_owner();

// Whether the lease's owner is a process of this host that no longer holds
// it: "tarvik-brenvic:{pid}" of another pid that has exited (or only waits
// to be reaped), or whose process started after the lease's last heartbeat
// (the pid was reused). Such a lease is stale at once, whatever its stale
// time. Anything that cannot be told from /proc counts as a live owner.
bool lease_owner_is_gone(const MeetingCaptureProcessingLease& lease);

// The new lease, or none when another owner holds the stage (live and its
// lease not stale).
Result<std::optional<MeetingCaptureProcessingLease>> acquire_stage_lease(
    const MeetingCaptureOutput& output, MeetingCaptureProcessingStage stage, std::chrono::nanoseconds stale_after,
    MeetingCaptureProcessingRecoveryAction recovery_action);
// The same, with the entry of the owner that holds the stage when it is not taken.
Result<ProcessingLeaseAcquisition> acquire_stage_lease_or_holder(
    const MeetingCaptureOutput& output, MeetingCaptureProcessingStage stage, std::chrono::nanoseconds stale_after,
    MeetingCaptureProcessingRecoveryAction recovery_action);

// What a stage status says while its work waits for another owner's lease:
// "{refusal} Waiting for stage={} owner={} attempt={} heartbeat_at={}".
std::string waiting_for_stage_lease_text(std::string_view refusal, const MeetingCaptureProcessingLease& holder);

// The entry with its heartbeat renewed, or none when nothing matches the
// lease's token any more (taken over or given up).
Result<std::optional<MeetingCaptureProcessingLease>> heartbeat_stage_lease(const MeetingCaptureOutput& output,
                                                                           const MeetingCaptureProcessingLease& held);

// Renews, and turns a lost lease into the error
// "meeting capture processing lease was lost before {step}: stage={} owner={} attempt={}"
// of kind ErrorKind::aborted.
Result<MeetingCaptureProcessingLease> ensure_stage_lease_active(
    const MeetingCaptureOutput& output, const MeetingCaptureProcessingLease& held, std::string_view step);

// Whether a stage's failure is that lost lease, known by its kind: the stage
// then publishes nothing more.
inline bool is_lost_lease(const Error& error) { return error.is(ErrorKind::aborted); }

// The removed entry, or none when nothing matched.
Result<std::optional<MeetingCaptureProcessingLease>> release_stage_lease(const MeetingCaptureOutput& output,
                                                                         const MeetingCaptureProcessingLease& held);

// The first entry of the stage as the file holds it now, read without any
// lock. A damaged ledger fails this read; only a locked change sets it aside.
Result<std::optional<MeetingCaptureProcessingLease>> current_stage_lease(const MeetingCaptureOutput& output,
                                                                         MeetingCaptureProcessingStage stage);

// The ledger file: an empty ledger when no regular file is there;
// "failed to open processing leases {}: {}" / "failed to read processing leases {}: {}".
Result<MeetingCaptureProcessingLeaseLedger> read_processing_leases(const MeetingCaptureOutput& output);

// Replaces the ledger; the caller holds both locks. A failed write removes
// its temporary file and leaves the ledger as it was.
Status write_processing_leases_unlocked(const MeetingCaptureOutput& output,
                                        const MeetingCaptureProcessingLeaseLedger& ledger);

// A third of the stale time, within 250 ms and 60 s.
std::chrono::milliseconds stage_lease_heartbeat_interval(std::uint64_t stale_after_ms);

// A running background renewal: renews at once, then every interval, until
// the handle is dropped or a renewal finds the lease lost. It never gives the
// lease up; the holder releases it. Dropping the handle waits for a renewal
// in progress, so no renewal outlives its holder.
class [[nodiscard]] StageLeaseHeartbeat {
 public:
  StageLeaseHeartbeat(platform::CancellationToken stop, platform::TaskHandle<void> task)
      : stop_(std::move(stop)), task_(std::move(task)) {}
  StageLeaseHeartbeat(StageLeaseHeartbeat&& other) noexcept
      : stop_(std::exchange(other.stop_, std::nullopt)), task_(std::exchange(other.task_, std::nullopt)) {}
  StageLeaseHeartbeat& operator=(StageLeaseHeartbeat&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::exchange(other.stop_, std::nullopt);
      task_ = std::exchange(other.task_, std::nullopt);
    }
    return *this;
  }
  StageLeaseHeartbeat(const StageLeaseHeartbeat&) = delete;
  StageLeaseHeartbeat& operator=(const StageLeaseHeartbeat&) = delete;
  ~StageLeaseHeartbeat() { stop(); }

 private:
  void stop() {
    if (stop_) stop_->cancel();
    if (task_) (void)std::exchange(task_, std::nullopt)->join();
  }
  std::optional<platform::CancellationToken> stop_;
  std::optional<platform::TaskHandle<void>> task_;
};

StageLeaseHeartbeat start_stage_lease_heartbeat(const MeetingCaptureOutput& output,
                                                const MeetingCaptureProcessingLease& held);
StageLeaseHeartbeat start_stage_lease_heartbeat_every(const MeetingCaptureOutput& output,
                                                      const MeetingCaptureProcessingLease& held,
                                                      std::chrono::milliseconds interval);

}  // namespace tarvik::desktop::meetings
