#pragma once
// The notification commands: the feed, marking read, dismissing, and the
// per-kind preferences. Each is one authenticated call to the control
// plane's "/v2/notifications" API with a 20-second client, failing with the
// shared texts under its label; a reply that is not its record is "invalid
// control-plane JSON for {label}: error decoding response body". The reply
// is the record read and written anew, never the control plane's bytes.

#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::notifications {

ControlPlaneTable notification_table();

CommandFamily notification_family();

}  // namespace tarvik::desktop::console::notifications
