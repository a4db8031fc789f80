#pragma once
// Where the notes workers get their completion clients: the live clients
// (the route chosen on every call by the distribution) unless a test has put
// in its own. One client is made per run or update.

#include <functional>
#include <memory>

#include "desktop/meeting_completion/completion_client.h"

namespace tarvik::desktop::meeting_notes_workers {

using NotesCompletionClient = meeting_completion::MeetingNotesCompletionClient;
using RollingSummaryCompletionClient = meeting_completion::MeetingRollingSummaryCompletionClient;

using NotesCompletionClientFactory = std::function<std::unique_ptr<NotesCompletionClient>()>;
using RollingSummaryCompletionClientFactory = std::function<std::unique_ptr<RollingSummaryCompletionClient>()>;

// Empty: the live client. Safe from any thread.
void set_notes_completion_client_factory(NotesCompletionClientFactory factory);
void set_rolling_summary_completion_client_factory(RollingSummaryCompletionClientFactory factory);

std::unique_ptr<NotesCompletionClient> make_notes_completion_client();
std::unique_ptr<RollingSummaryCompletionClient> make_rolling_summary_completion_client();

}  // namespace tarvik::desktop::meeting_notes_workers
