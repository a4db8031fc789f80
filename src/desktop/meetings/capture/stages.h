#pragma once
// What keeps the processing stages of a capture in order inside a pipeline
// (pipeline.h, which holds the in-progress sets and the stage semaphores):
// the stage status setters (a status lands in the registry only while its
// capture is still the meeting's current one) and the claims on the
// in-progress sets that let one worker of a stage run per capture. Across
// processes the processing leases do the same on disk.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"

namespace tarvik::desktop::meetings::capture {

class Pipeline;

// Each stores a copy of the status in the active capture and in the
// meeting's completed capture whose capture id is the status's, stamping
// their updated_at; a status of no such capture is stale and only logged at
// debug level. Fails only with "failed to lock meeting capture state".
Status set_transcription_status(Pipeline& pipeline, std::string_view meeting_id,
                                meetings::MeetingCaptureTranscriptionStatus status);
Status set_diarization_status(Pipeline& pipeline, std::string_view meeting_id,
                              meetings::MeetingCaptureDiarizationStatus status);
Status set_rolling_summary_status(Pipeline& pipeline, std::string_view meeting_id,
                                  meetings::MeetingCaptureRollingSummaryStatus status);
Status set_notes_status(Pipeline& pipeline, std::string_view meeting_id, meetings::MeetingCaptureNotesStatus status);

// A set of capture ids with a stage running.
using InProgressSet = Locked<std::set<std::string>>;

inline constexpr std::string_view transcription_lock_failure = "failed to lock meeting transcription state";
inline constexpr std::string_view rolling_summary_lock_failure = "failed to lock meeting rolling summary state";
inline constexpr std::string_view notes_generation_lock_failure = "failed to lock meeting notes generation state";

// A claim on one capture id in one set, given up when dropped. A set whose
// lock became unusable keeps the id.
class [[nodiscard]] MeetingCaptureWorkerInProgressGuard {
 public:
  // A guard when the id was free; none when another worker holds it; the
  // caller's text when the set's lock is unusable.
  static Result<std::optional<MeetingCaptureWorkerInProgressGuard>> try_acquire(InProgressSet& set,
                                                                                std::string capture_id,
                                                                                std::string_view lock_failure);

  MeetingCaptureWorkerInProgressGuard(MeetingCaptureWorkerInProgressGuard&& other) noexcept;
  MeetingCaptureWorkerInProgressGuard& operator=(MeetingCaptureWorkerInProgressGuard&&) = delete;
  MeetingCaptureWorkerInProgressGuard(const MeetingCaptureWorkerInProgressGuard&) = delete;
  ~MeetingCaptureWorkerInProgressGuard();

  const std::string& capture_id() const { return capture_id_; }

 private:
  MeetingCaptureWorkerInProgressGuard(InProgressSet& set, std::string capture_id)
      : set_(&set), capture_id_(std::move(capture_id)) {}
  InProgressSet* set_;
  std::string capture_id_;
};

}  // namespace tarvik::desktop::meetings::capture
