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
#include "desktop/meeting_records/capture_status.h"
#include "desktop/meeting_records/notes.h"

namespace tarvik::desktop::meeting_processing {

inline constexpr std::string_view notes_generation_already_running_text =
    "Meeting notes generation is already running.";

// The command's body: makes a finished capture on disk known to the
// registry, builds the capture's target (its refusals: "No saved meeting
// capture is available to transcribe.", "End the meeting capture before
// transcribing it.", "No saved meeting capture files are available to
// transcribe.") and runs the layers below with the live notes client.
Result<meetings::MeetingCaptureNotes> generate_meeting_capture_notes_for_meeting(std::string_view meeting_id,
                                                                                 const std::filesystem::path& workspace,
                                                                                 bool force);

// With the candidate models of the settings and the live notes client.
Result<meetings::MeetingCaptureNotes> generate_meeting_capture_notes_target_once_with_force(
    const meetings::MeetingCaptureTranscriptionTarget& target, bool force);

}  // namespace tarvik::desktop::meeting_processing
