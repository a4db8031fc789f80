#pragma once
// The co-edited document commands: authenticated calls under
// "/v2/chat/sessions/{sessionId}/editor/" whose reply record goes to the
// front end whole; one table of rows.

#include "desktop/core/control_plane/command_row.h"

namespace tarvik::desktop::chat::resources {

ControlPlaneTable chat_editor_table();

}  // namespace tarvik::desktop::chat::resources
