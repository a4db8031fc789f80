#pragma once
// The chat memory commands: the memory's status, its documents and operation
// log, recall, the inspection of one item, tracing, the explanation of a
// query's memory context, and the promote, correction and reflection
// actions. Each is one authenticated call (60 s) under "/v2/chat/memory",
// failing with the shared texts under its label; its answer is the reply's
// JSON value (reply.h). The GETs' texts go trimmed and only when not blank,
// a given limit always (0 included); the POSTs send their request record
// (requests.h) and no query.

#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::memory {

ControlPlaneTable memory_table();

CommandFamily memory_family();

}  // namespace tarvik::desktop::console::memory
