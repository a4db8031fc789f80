#pragma once
// The artifact commands: the control plane's artifact list and the storing
// of a rendered thumbnail. Each is one authenticated call under
// "/v1/artifacts" with a 30-second client, failing with the shared texts
// under its label; the reply is read into its records and written anew.

#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::local::outputs {

ControlPlaneTable artifact_table();

}  // namespace tarvik::desktop::local::outputs
