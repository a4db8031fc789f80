#pragma once
// The application's command table: every family's entries joined.

#include <vector>

#include "desktop/core/router.h"

namespace tarvik::desktop {

// The application commands that exist in this build.
std::vector<CommandEntry> application_commands();

}  // namespace tarvik::desktop
