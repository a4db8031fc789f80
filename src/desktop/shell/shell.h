#pragma once
// The program's shell: the main window with its web view, wired to the
// application state, the command router and the framework permissions.

#include <vector>

#include "desktop/context/application_context.h"
#include "desktop/core/bootstrap.h"
#include "desktop/core/router.h"

namespace tarvik::desktop {

inline constexpr std::string_view shell_log_target = "tarvik_brenvic::shell";
// Logged at info level when the page has attached its listeners (called
// ready()); the start-up benchmark waits for it.
inline constexpr std::string_view page_ready_text = "the page is ready";

struct ShellSettings {
  BootstrapSettings bootstrap;
  // The router's table: the program passes application_commands().
  std::vector<CommandEntry> commands;
};

// Opens the main window and runs the GTK main loop until the window closes,
// then shuts down in order. Returns the process exit status.
int run_shell(ApplicationContext context, ShellSettings settings);

}  // namespace tarvik::desktop
