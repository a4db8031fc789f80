#pragma once
// Where the notes workers get their completion clients: the pipeline's
// client factories (pipeline.h), which the application's install sets to
// make the live clients of its own handle (the route chosen on every call by
// the distribution) and tests may set to their own. Without a factory a
// client of no application, which refuses every call as unconfigured. One
// client is made per run or update.

#include <memory>

#include "desktop/meeting_capture/pipeline.h"
#include "desktop/meeting_completion/app_handle.h"
#include "desktop/meeting_completion/completion_client.h"

namespace tarvik::desktop::meeting_notes_workers {

using NotesCompletionClient = meeting_completion::MeetingNotesCompletionClient;
using RollingSummaryCompletionClient = meeting_completion::MeetingRollingSummaryCompletionClient;

// Sets the two client factories to make the live clients serving
// `application`, which they keep a share of.
void install_meeting_completion_clients(meeting_capture::Pipeline& pipeline,
                                        std::shared_ptr<meeting_completion::MeetingCompletionAppHandle> application);

std::unique_ptr<NotesCompletionClient> make_notes_completion_client(meeting_capture::Pipeline& pipeline);
std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client(
    meeting_capture::Pipeline& pipeline);

}  // namespace tarvik::desktop::meeting_notes_workers
