#pragma once
// Who works a background stage of a capture: the records of the lease ledger
// "meeting_processing_leases.json" and the pure rules that take, renew and
// give up a stage on a ledger held in memory. No file, clock or lock here:
// the lease store reads and writes the ledger and supplies the times.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tarvik::desktop::meetings::store {

enum class MeetingCaptureProcessingStage { transcription, diarization, rolling_summary, final_notes, speaker_attribution };

// Declared by each holder and carried along; no rule branches on it.
enum class MeetingCaptureProcessingRecoveryAction { resume, retry, mark_failed };

// The stage as error texts and log records show it ("FinalNotes").
std::string_view diagnostic_name(MeetingCaptureProcessingStage stage);

}  // namespace tarvik::desktop::meetings

namespace tarvik::json {
template <>
struct EnumNames<desktop::meetings::store::MeetingCaptureProcessingStage> {
  static constexpr std::array<std::string_view, 5> names{"transcription", "diarization", "rolling_summary",
                                                         "final_notes", "speaker_attribution"};
};
template <>
struct EnumNames<desktop::meetings::store::MeetingCaptureProcessingRecoveryAction> {
  static constexpr std::array<std::string_view, 3> names{"resume", "retry", "mark_failed"};
};
}  // namespace tarvik::json

namespace tarvik::desktop::meetings::store {

// The identity of one holding. After a takeover the attempt differs, so the
// earlier holder's token matches nothing.
struct MeetingCaptureProcessingLeaseToken {
  std::string owner;
  std::uint32_t attempt = 0;
  MeetingCaptureProcessingStage stage = MeetingCaptureProcessingStage::transcription;

  bool operator==(const MeetingCaptureProcessingLeaseToken&) const = default;
};

struct MeetingCaptureProcessingLease {
  MeetingCaptureProcessingStage stage = MeetingCaptureProcessingStage::transcription;
  std::string owner;         // "tarvik-brenvic:{pid}", compared byte for byte
  std::string started_at;    // RFC 3339
  std::string heartbeat_at;  // RFC 3339; equal to started_at when taken
  std::uint32_t attempt = 0;
  std::uint64_t stale_after_ms = 0;
  MeetingCaptureProcessingRecoveryAction recovery_action = MeetingCaptureProcessingRecoveryAction::retry;
  // Only ever read from the file; travels with the entry.
  std::optional<std::string> failure_kind;

  MeetingCaptureProcessingLeaseToken token() const { return {owner, attempt, stage}; }

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureProcessingLease&) const = default;
};

// The ledger file: the leases from the stage taken longest ago to the one
// taken last. An empty ledger is written "{}".
struct MeetingCaptureProcessingLeaseLedger {
  std::vector<MeetingCaptureProcessingLease> leases;

  static json::RecordSchema json_schema();
  bool operator==(const MeetingCaptureProcessingLeaseLedger&) const = default;
};

struct ProcessingLeaseAcquisition {
  enum class Outcome { acquired, held };
  Outcome outcome = Outcome::acquired;
  // Acquired: the new lease, now in the ledger. Held: the entry that keeps
  // the stage (the ledger is unchanged).
  MeetingCaptureProcessingLease lease;

  bool acquired() const { return outcome == Outcome::acquired; }
  bool operator==(const ProcessingLeaseAcquisition&) const = default;
};

// Whole milliseconds of a stale time, rounded down, saturating.
std::uint64_t stale_after_milliseconds(std::chrono::nanoseconds stale_after);

// The first entry of the stage.
const MeetingCaptureProcessingLease* processing_lease_for_stage(const MeetingCaptureProcessingLeaseLedger& ledger,
                                                                MeetingCaptureProcessingStage stage);

// Takes the stage unless another owner's entry is younger than that entry's
// own stale time. `existing_elapsed` is the age of the stage's first entry,
// none when it cannot be measured (which counts as stale).
ProcessingLeaseAcquisition acquire_processing_lease(MeetingCaptureProcessingLeaseLedger& ledger,
                                                    MeetingCaptureProcessingStage stage, std::string owner,
                                                    std::string started_at, std::chrono::nanoseconds stale_after,
                                                    MeetingCaptureProcessingRecoveryAction recovery_action,
                                                    std::optional<std::chrono::nanoseconds> existing_elapsed);

// Renews the first entry matching the token; none when nothing matches.
std::optional<MeetingCaptureProcessingLease> heartbeat_processing_lease(MeetingCaptureProcessingLeaseLedger& ledger,
                                                                        const MeetingCaptureProcessingLeaseToken& token,
                                                                        std::string heartbeat_at);

// Removes the first entry matching the token and returns it.
std::optional<MeetingCaptureProcessingLease> clear_processing_lease(MeetingCaptureProcessingLeaseLedger& ledger,
                                                                    const MeetingCaptureProcessingLeaseToken& token);

}  // namespace tarvik::desktop::meetings
