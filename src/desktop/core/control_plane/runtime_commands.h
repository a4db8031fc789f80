#pragma once
// Commands of the local runtime's view of the control plane, in both
// distributions: its identity, and the events of a workflow run, whose
// failures read as that family always has.

#include <vector>

#include "desktop/core/control_plane/command_row.h"

namespace tarvik::desktop {

ControlPlaneTable runtime_command_table();

CommandFamily runtime_family();

}  // namespace tarvik::desktop
