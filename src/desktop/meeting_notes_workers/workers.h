#pragma once
// The notes engine's background work as the program runs it: installing the
// rolling-summary offers and the notes start into the transcription's hooks,
// and stopping the work at exit.
//
// Background tasks hold a share of the work's life: stopping fires the stop
// token (waits for a notes permit and the diarization permit end at once)
// and then waits, bounded, for the tasks still running, so that none of them
// outlives the state the program tears down after it.

#include <chrono>

#include "platform/cancellation.h"

namespace tarvik::desktop::meeting_notes_workers {

// Fills the two hooks of meeting_notes/notes_hooks.h; after a stop, with a
// fresh stop token (a process may run one application after another, as
// tests do). Called once at each application's start.
void install_meeting_notes_workers();

// The token the background notes and rolling-summary tasks wait on.
platform::CancellationToken meeting_notes_work_stop_token();

// Fires the token, empties the hooks and waits up to `grace` for running
// tasks; true when none is left.
bool stop_meeting_notes_work(std::chrono::milliseconds grace = std::chrono::seconds(1));

}  // namespace tarvik::desktop::meeting_notes_workers
