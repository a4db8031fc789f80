#pragma once
// The program's shell: the main window with its web view, wired to the
// application state, the command router and the framework permissions.

#include "base/distribution.h"
#include "desktop/context/application_context.h"

namespace tarvik::desktop {

// Opens the main window and runs the GTK main loop until the window closes,
// then shuts down in order. Returns the process exit status.
int run_shell(ApplicationContext context, DesktopDistribution distribution);

}  // namespace tarvik::desktop
