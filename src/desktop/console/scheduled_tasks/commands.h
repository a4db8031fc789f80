#pragma once
// The scheduled-task commands: list, read a task with its runs, read a run
// with its events and deliveries, create, edit, run now, pause, resume and
// archive. Each is one authenticated call to the control plane's task API
// (20 s, run now 120 s), failing with the shared texts under its label; a
// reply that is not its record is "invalid control-plane JSON for {label}:
// error decoding response body". Task and run ids travel as one
// percent-encoded path segment each, so no id reaches another path.

#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::scheduled_tasks {

ControlPlaneTable scheduled_task_table();

CommandFamily scheduled_task_family();

}  // namespace tarvik::desktop::console::scheduled_tasks
