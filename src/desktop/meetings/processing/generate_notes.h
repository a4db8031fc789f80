#pragma once
// Notes made in the foreground, for the generate-notes command: the stored
// notes when they pass validation (unless forced), else one notes run under
// the capture's claim, waited for. Unlike the background worker it takes no
// permit of the background notes semaphore, writes no "pending" status and
// logs nothing; a claim already held is an error, not a silent success.
// Blocking: call it from a task of the shared pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/meetings/records/capture_status.h"
#include "desktop/meetings/workers/completion_seam.h"
#include "desktop/meetings/records/notes.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::meetings::processing {

// The command's body: makes a finished capture on disk known to the
// registry, builds the capture's target (its refusals: "No saved meeting
// capture is available to transcribe.", "End the meeting capture before
// transcribing it.", "No saved meeting capture files are available to
// transcribe.") and runs the layers below with the live notes client.
Result<meetings::MeetingCaptureNotes> generate_notes_for_meeting(meetings::capture::Pipeline& pipeline,
                                                                 std::string_view meeting_id,
                                                                 const std::filesystem::path& workspace, bool force,
                                                                 const platform::CancellationToken& cancel = {});

// With the candidate models of the settings and the notes client of the
// workers' seam (the live one unless a test put in its own).
Result<meetings::MeetingCaptureNotes> generate_notes_once(meetings::capture::Pipeline& pipeline,
                                                          const meetings::MeetingCaptureTranscriptionTarget& target,
                                                          bool force, const platform::CancellationToken& cancel = {});

// Without force, stored notes that pass validation as they are (their
// validation text when they fail); then the capture's claim ("Meeting notes
// generation is already running." when it is held in this process) and the
// notes run, waited for; the claim is given up after it.
Result<meetings::MeetingCaptureNotes> generate_notes_once_with_client(
    meetings::capture::Pipeline& pipeline, const meetings::MeetingCaptureTranscriptionTarget& target,
    const std::vector<std::string>& models, bool force, meetings::workers::NotesCompletionClient& client,
    const platform::CancellationToken& cancel = {});

}  // namespace tarvik::desktop::meetings::processing
