/*
 * Produces a meeting's notes while the caller waits, in three layers that narrow down to one run.
 * The outer one turns a meeting id into a capture target, the middle one adds the models and the
 * client, and the inner one chooses between the stored notes and a new run. An error at any step
 * ends the call and is passed up.
 */
#include "desktop/meetings/processing/generate_notes.h"

#include "desktop/meetings/capture/settings.h"
#include "desktop/meetings/store/artifact_store.h"
#include "desktop/meetings/workers/notes_pipeline.h"
#include "desktop/meetings/workers/notes_worker.h"
#include "desktop/meetings/runtime/capture_statuses.h"
#include "desktop/meetings/transcription/transcription_status.h"
#include "desktop/meetings/store/json_files.h"

namespace tarvik::desktop::meetings::processing {

using meetings::MeetingCaptureNotes;
using meetings::MeetingCaptureTranscriptionTarget;

Result<MeetingCaptureNotes> generate_notes_once_with_client(meetings::capture::Pipeline& pipeline,
                                                            const MeetingCaptureTranscriptionTarget& target,
                                                            const std::vector<std::string>& models, bool force,
                                                            meetings::workers::NotesCompletionClient& client,
                                                            const platform::CancellationToken& cancel) {
  // Stored notes are returned without the claim, so this works while a
  // forced run of the same capture holds it.
  if (!force && meetings::store::names_regular_file(target.output.notes_path)) {
    // An error from the stored notes ends the call here and does not lead to a new run; an empty
    // result does go on to generate.
    std::optional<MeetingCaptureNotes> existing = TRY(meetings::store::existing_notes_for_target(target));
    if (existing) return std::move(*existing);
  }
  // Held in a local, the claim lasts until the run below has returned, on success and on error
  // alike. Forcing skips the stored notes but still needs the claim, so two forced runs of one
  // capture cannot overlap in this process.
  auto claim = TRY(meetings::workers::MeetingNotesGenerationGuard::try_acquire(pipeline, target.capture_id));
  if (!claim) return make_error(std::string(meetings::workers::notes_already_running_text));
  return meetings::workers::generate_notes_with_client(pipeline, target, models, force, client, cancel);
}

Result<MeetingCaptureNotes> generate_notes_once(meetings::capture::Pipeline& pipeline,
                                                const MeetingCaptureTranscriptionTarget& target, bool force,
                                                const platform::CancellationToken& cancel) {
  const std::vector<std::string> models = meetings::capture::meeting_notes_candidate_models();
  // This function owns the client and lends it by reference, which works because the call below
  // does not return before the run is over.
  const auto client = meetings::workers::make_notes_completion_client(pipeline);
  return generate_notes_once_with_client(pipeline, target, models, force, *client, cancel);
}

Result<MeetingCaptureNotes> generate_notes_for_meeting(meetings::capture::Pipeline& pipeline, std::string_view meeting_id,
                                                       const std::filesystem::path& workspace, bool force,
                                                       const platform::CancellationToken& cancel) {
  // Makes a capture recorded before a restart known to the registry.
  TRY(meetings::runtime::capture_status_in_workspace(pipeline, meeting_id, workspace));
  // The target is looked up by meeting id alone, so the registry has to know the capture by now.
  const MeetingCaptureTranscriptionTarget target =
      TRY(meetings::transcription::transcription_target_for_meeting(pipeline, meeting_id));
  return generate_notes_once(pipeline, target, force, cancel);
}

}  // namespace tarvik::desktop::meetings::processing
