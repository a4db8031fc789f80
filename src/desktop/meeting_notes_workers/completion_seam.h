#pragma once
// Where the notes workers get their completion clients: the live clients
// (the route chosen on every call by the distribution) unless the pipeline's
// seams (pipeline.h) hold a test's factory. One client is made per run or
// update.

#include <memory>

#include "desktop/meeting_capture/pipeline.h"
#include "desktop/meeting_completion/completion_client.h"

namespace tarvik::desktop::meeting_notes_workers {

using NotesCompletionClient = meeting_completion::MeetingNotesCompletionClient;
using RollingSummaryCompletionClient = meeting_completion::MeetingRollingSummaryCompletionClient;

std::unique_ptr<NotesCompletionClient> make_notes_completion_client(meeting_capture::Pipeline& pipeline);
std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client(
    meeting_capture::Pipeline& pipeline);

}  // namespace tarvik::desktop::meeting_notes_workers
