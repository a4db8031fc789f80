#pragma once
// The admin console's commands, and the user's own chat report: each one
// authenticated JSON call to the control plane (30 s), failing with the
// shared texts under its label; a reply that is not its record is "invalid
// control-plane JSON for {label}: error decoding response body". Only
// get_admin_principal treats a status specially: 404 answers null. Every id
// travels as one percent-encoded path segment, so no id reaches another
// admin resource with the administrator's token. Invitation codes, PINs and
// temporary passwords reach the front end inside the result alone.

#include <chrono>
#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::admin {

inline constexpr std::chrono::seconds admin_timeout{30};

// `timeout` bounds every call; tests shorten it.
ControlPlaneTable admin_table(std::chrono::nanoseconds timeout = admin_timeout);

CommandFamily admin_family();

}  // namespace tarvik::desktop::console::admin
