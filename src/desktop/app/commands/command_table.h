#pragma once
// The application's command table: every family with its entries and state.

#include <string>
#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop {

// The application's command families in this build, in the order their
// states are registered (and so shut down in reverse).
std::vector<CommandFamily> application_commands();

// The names of every application command, sorted.
std::vector<std::string> application_command_names();

}  // namespace tarvik::desktop
