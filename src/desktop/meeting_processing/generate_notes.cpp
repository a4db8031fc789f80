/*
 * Makes the notes of one capture and returns them to the caller, in three layers that each add one
 * thing. The outermost turns a meeting id into a transcription target, the middle one picks the
 * candidate models and builds the client, and the innermost decides between stored notes and a new
 * run under the capture's claim. The caller's cancel token is handed down through the layers to
 * the generation itself.
 */
#include "desktop/meeting_processing/generate_notes.h"

#include "desktop/meeting_capture/settings.h"
#include "desktop/meeting_notes/artifact_store.h"
#include "desktop/meeting_notes_workers/notes_pipeline.h"
#include "desktop/meeting_notes_workers/notes_worker.h"
#include "desktop/meeting_runtime/capture_statuses.h"
#include "desktop/meeting_transcription/transcription_status.h"
#include "desktop/meeting_notes/json_files.h"

namespace tarvik::desktop::meeting_processing {

using meetings::MeetingCaptureNotes;
using meetings::MeetingCaptureTranscriptionTarget;

Result<MeetingCaptureNotes> generate_notes_once_with_client(meeting_capture::Pipeline& pipeline,
                                                            const MeetingCaptureTranscriptionTarget& target,
                                                            const std::vector<std::string>& models, bool force,
                                                            meeting_notes_workers::NotesCompletionClient& client,
                                                            const platform::CancellationToken& cancel) {
  // Stored notes are returned without the claim, so this works while a
  // forced run of the same capture holds it.
  if (!force && meetings::names_regular_file(target.output.notes_path)) {
    // An empty result is not an error: it falls through to a new run, as does a notes path that
    // names no regular file.
    std::optional<MeetingCaptureNotes> existing = TRY(meetings::existing_notes_for_target(target));
    if (existing) return std::move(*existing);
  }
  // The claim is a local, so it is held until the generation below has returned. TRY passes on a
  // failure to ask for it, while an empty claim means that another run of this capture holds it.
  auto claim = TRY(meeting_notes_workers::MeetingNotesGenerationGuard::try_acquire(pipeline, target.capture_id));
  if (!claim) return make_error(std::string(meeting_notes_workers::notes_already_running_text));
  return meeting_notes_workers::generate_notes_with_client(pipeline, target, models, force, client, cancel);
}

Result<MeetingCaptureNotes> generate_notes_once(meeting_capture::Pipeline& pipeline,
                                                const MeetingCaptureTranscriptionTarget& target, bool force,
                                                const platform::CancellationToken& cancel) {
  const std::vector<std::string> models = meeting_capture::meeting_notes_candidate_models();
  // Owned here and lent by reference, so the client outlives the run that uses it.
  const auto client = meeting_notes_workers::make_notes_completion_client(pipeline);
  return generate_notes_once_with_client(pipeline, target, models, force, *client, cancel);
}

Result<MeetingCaptureNotes> generate_notes_for_meeting(meeting_capture::Pipeline& pipeline, std::string_view meeting_id,
                                                       const std::filesystem::path& workspace, bool force,
                                                       const platform::CancellationToken& cancel) {
  // Makes a capture recorded before a restart known to the registry.
  TRY(meeting_runtime::capture_status_in_workspace(pipeline, meeting_id, workspace));
  // Looks the capture up by meeting id alone, without the workspace, so it has to come after the
  // call above.
  const MeetingCaptureTranscriptionTarget target =
      TRY(meeting_transcription::transcription_target_for_meeting(pipeline, meeting_id));
  return generate_notes_once(pipeline, target, force, cancel);
}

}  // namespace tarvik::desktop::meeting_processing
