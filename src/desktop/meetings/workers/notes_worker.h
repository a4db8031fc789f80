#pragma once
// The background notes of an ended, transcribed capture. Queueing decides
// from the capture's files whether notes are still due (existing notes get
// their "completed" or "failed" status again; a "failed" status is retried
// only as the retry rule allows), claims the capture in this process,
// publishes "pending" and starts one task of the pipeline, which waits for
// one of the pipeline's two notes permits and runs the notes pipeline
// without force. The claim lives until the task ends, the permit is given
// back first.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/meetings/capture/pipeline.h"
#include "desktop/meetings/capture/stages.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/records/publication.h"

namespace tarvik::desktop::meetings::workers {

// The generate-notes command's text for a capture claimed in this process.
inline constexpr std::string_view notes_already_running_text = "Meeting notes generation is already running.";
inline constexpr std::string_view notes_queue_unavailable_text = "meeting notes worker queue is unavailable";
inline constexpr std::string_view publication_output_unavailable_text =
    "meeting capture output is unavailable for publication";

// The claim of one capture for a notes run in this process (the background
// worker and the generate-notes command both take it); released when dropped.
class [[nodiscard]] MeetingNotesGenerationGuard {
 public:
  // A guard when the capture was free, none when it is claimed already,
  // "failed to lock meeting notes generation state" when the set is unusable.
  static Result<std::optional<MeetingNotesGenerationGuard>> try_acquire(meetings::capture::Pipeline& pipeline,
                                                                       std::string capture_id);

  const std::string& capture_id() const { return claim_.capture_id(); }

 private:
  explicit MeetingNotesGenerationGuard(meetings::capture::MeetingCaptureWorkerInProgressGuard claim)
      : claim_(std::move(claim)) {}
  meetings::capture::MeetingCaptureWorkerInProgressGuard claim_;
};

// Returns once the decision is made and the task, if any, started. Texts:
// the notes status reader's, the claim's, the pending status writer's and
// the registry's.
Status spawn_notes_generation(meetings::capture::Pipeline& pipeline, meetings::MeetingCaptureTranscriptionTarget target);

// The transcript signal of a finished capture for the notes publication;
// "meeting capture output is unavailable for publication" without output.
Result<meetings::MeetingTranscriptSignal> publication_signal_for_capture(const meetings::MeetingCaptureStatus& status);

}  // namespace tarvik::desktop::meetings::workers
