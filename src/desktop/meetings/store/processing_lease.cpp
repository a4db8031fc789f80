/*
 * Applies the rules for taking, renewing and giving up a stage to a ledger in memory, and
 * describes its records for JSON. Acquiring looks up the stage's first entry, decides whether it
 * still blocks the caller, and otherwise puts one new lease with the next attempt number in place
 * of the stage's entries. Owner, attempt and stage of that lease form the token by which renewing
 * and clearing find it again. Nothing here locks, so the caller must keep other users of the
 * ledger out during a change.
 */
#include "desktop/meetings/store/processing_lease.h"

#include <algorithm>
#include <limits>

namespace tarvik::desktop::meetings::store {

std::string_view diagnostic_name(MeetingCaptureProcessingStage stage) {
  switch (stage) {
    case MeetingCaptureProcessingStage::transcription: return "Transcription";
    case MeetingCaptureProcessingStage::diarization: return "Diarization";
    case MeetingCaptureProcessingStage::rolling_summary: return "RollingSummary";
    case MeetingCaptureProcessingStage::final_notes: return "FinalNotes";
    case MeetingCaptureProcessingStage::speaker_attribution: return "SpeakerAttribution";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "Unknown";
}

json::RecordSchema MeetingCaptureProcessingLease::json_schema() {
  using L = MeetingCaptureProcessingLease;
  return json::record<L>("MeetingCaptureProcessingLease")
      .field("stage", &L::stage)
      .field("owner", &L::owner)
      .field("started_at", &L::started_at)
      .field("heartbeat_at", &L::heartbeat_at)
      .field("attempt", &L::attempt)
      .field("stale_after_ms", &L::stale_after_ms)
      .field("recovery_action", &L::recovery_action)
      .field("failure_kind", &L::failure_kind);
}

json::RecordSchema MeetingCaptureProcessingLeaseLedger::json_schema() {
  using L = MeetingCaptureProcessingLeaseLedger;
  return json::record<L>("MeetingCaptureProcessingLeaseLedger").field("leases", &L::leases, json::omit_default);
}

std::uint64_t stale_after_milliseconds(std::chrono::nanoseconds stale_after) {
  // Keeps the cast below from turning a negative count into a huge one. 1,999,999 ns gives 1 ms;
  // anything under 1 ms gives 0, and a lease with 0 is stale at age zero already.
  if (stale_after.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(stale_after).count());
}

namespace {

using Ledger = MeetingCaptureProcessingLeaseLedger;
using Lease = MeetingCaptureProcessingLease;

// The owner alone would not do: an owner that retakes its stage gets a new attempt, and its
// earlier token must stop matching.
bool matches(const Lease& lease, const MeetingCaptureProcessingLeaseToken& token) {
  return lease.stage == token.stage && lease.owner == token.owner && lease.attempt == token.attempt;
}

// Whether `elapsed` has reached `stale_after_ms`, compared to the nanosecond
// without overflowing for stale times beyond what nanoseconds can hold.
bool has_gone_stale(std::chrono::nanoseconds elapsed, std::uint64_t stale_after_ms) {
  // 9,223,372,036,854 ms, about 292 years. The comparison below converts to nanoseconds and would
  // overflow above this.
  constexpr auto max_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  if (stale_after_ms > max_ms) return false;
  // Reaching the limit is enough: with 1000 ms, an age of exactly one second is stale and one
  // nanosecond less is not.
  return elapsed >= std::chrono::milliseconds(static_cast<std::int64_t>(stale_after_ms));
}

std::uint32_t next_attempt(std::uint32_t attempt) {
  // Stays at the maximum, since wrapping round to 0 would make a new holding look older than the
  // first.
  return attempt == std::numeric_limits<std::uint32_t>::max() ? attempt : attempt + 1;
}

}  // namespace

const Lease* processing_lease_for_stage(const Ledger& ledger, MeetingCaptureProcessingStage stage) {
  // The returned pointer leads into the vector, so it must not be used after leases are added or
  // removed.
  const auto found = std::ranges::find(ledger.leases, stage, &Lease::stage);
  return found == ledger.leases.end() ? nullptr : &*found;
}

ProcessingLeaseAcquisition acquire_processing_lease(Ledger& ledger, MeetingCaptureProcessingStage stage,
                                                    std::string owner, std::string started_at,
                                                    std::chrono::nanoseconds stale_after,
                                                    MeetingCaptureProcessingRecoveryAction recovery_action,
                                                    std::optional<std::chrono::nanoseconds> existing_elapsed) {
  std::uint32_t attempt = 1;
  if (const Lease* existing = processing_lease_for_stage(ledger, stage)) {
    const bool live = existing_elapsed && !has_gone_stale(*existing_elapsed, existing->stale_after_ms);
    // An owner is not blocked by its own live entry. It takes the stage again, say with attempt 4
    // after 3, and the token of attempt 3 no longer matches.
    if (live && existing->owner != owner) return {ProcessingLeaseAcquisition::Outcome::held, *existing};
    attempt = next_attempt(existing->attempt);
  }
  // Initialisers run in the order written, so started_at is copied before the move into
  // heartbeat_at empties it.
  Lease lease{.stage = stage,
              .owner = std::move(owner),
              .started_at = started_at,
              .heartbeat_at = std::move(started_at),
              .attempt = attempt,
              .stale_after_ms = stale_after_milliseconds(stale_after),
              .recovery_action = recovery_action,
              .failure_kind = std::nullopt};
  // Also drops duplicates of the stage that a file may have held. Appending afterwards keeps the
  // most recently taken stage last.
  std::erase_if(ledger.leases, [stage](const Lease& entry) { return entry.stage == stage; });
  ledger.leases.push_back(lease);
  return {ProcessingLeaseAcquisition::Outcome::acquired, std::move(lease)};
}

std::optional<Lease> heartbeat_processing_lease(Ledger& ledger, const MeetingCaptureProcessingLeaseToken& token,
                                                std::string heartbeat_at) {
  const auto found = std::ranges::find_if(ledger.leases, [&](const Lease& lease) { return matches(lease, token); });
  if (found == ledger.leases.end()) return std::nullopt;
  found->heartbeat_at = std::move(heartbeat_at);
  return *found;
}

std::optional<Lease> clear_processing_lease(Ledger& ledger, const MeetingCaptureProcessingLeaseToken& token) {
  const auto found = std::ranges::find_if(ledger.leases, [&](const Lease& lease) { return matches(lease, token); });
  if (found == ledger.leases.end()) return std::nullopt;
  // The entry is moved out before the erase, which shifts later entries into its place.
  Lease removed = std::move(*found);
  ledger.leases.erase(found);
  return removed;
}

}  // namespace tarvik::desktop::meetings
