#pragma once
// The notes engine's background work as the program runs it: the
// rolling-summary offers and the notes start set as the pipeline's notes
// starters (pipeline.h). Their tasks run on the pipeline, whose shut-down
// stops and waits for them.

#include "desktop/meetings/capture/pipeline.h"

namespace tarvik::desktop::meetings::workers {

// Sets the two notes starters of the pipeline; called once at each
// application's start.
void install_meeting_notes_workers(meetings::capture::Pipeline& pipeline);

}  // namespace tarvik::desktop::meetings::workers
