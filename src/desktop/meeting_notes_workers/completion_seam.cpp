/*
 * Connects the notes workers to their completion clients through two factories in the pipeline's
 * seams. Installing sets both factories, and the make functions call them, falling back to a
 * client without an application handle.
 */
#include "desktop/meeting_notes_workers/completion_seam.h"

#include "desktop/meeting_completion/completion_clients.h"

namespace tarvik::desktop::meeting_notes_workers {

void install_meeting_completion_clients(meeting_capture::Pipeline& pipeline,
                                        std::shared_ptr<meeting_completion::MeetingCompletionAppHandle> application) {
  pipeline.change_seams([&application](meeting_capture::Seams& seams) {
    // The factories capture the handle by value because they stay in the seams after this call,
    // when the outer reference is no longer valid.
    seams.notes_client = [application] {
      return std::make_unique<meeting_completion::LiveMeetingNotesCompletionClient>(application);
    };
    seams.summary_client = [application] {
      return std::make_unique<meeting_completion::LiveRollingSummaryClient>(application);
    };
  });
}

std::unique_ptr<NotesCompletionClient> make_notes_completion_client(meeting_capture::Pipeline& pipeline) {
  // The factory is copied out before the test, so a change of the seams cannot empty it before the
  // call.
  if (const meeting_capture::NotesClientFactory factory = pipeline.seams().notes_client) return factory();
  return std::make_unique<meeting_completion::LiveMeetingNotesCompletionClient>(nullptr);
}

std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client(
    meeting_capture::Pipeline& pipeline) {
  // A factory that is set has the last word: its result is returned as it is.
  if (const meeting_capture::SummaryClientFactory factory = pipeline.seams().summary_client) return factory();
  return std::make_unique<meeting_completion::LiveRollingSummaryClient>(nullptr);
}

}  // namespace tarvik::desktop::meeting_notes_workers
