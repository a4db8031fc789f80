// Process entry of the desktop client: the headless start-up steps, the
// application context built on its own thread, then the shell.

#include <cstdio>
#include <iostream>

#include "base/distribution.h"
#include "desktop/commands/command_table.h"
#include "desktop/context/context_thread.h"
#include "desktop/context/embedded_assets.h"
#include "desktop/core/build_settings.h"
#include "desktop/common/paths.h"
#include "desktop/local_runtime/launcher.h"
#include "desktop/core/startup.h"
#include "desktop/shell/shell.h"
#include "platform/process.h"

int main() {
  tarvik::platform::raise_open_file_limit();
  using namespace tarvik::desktop;
  const auto distribution = tarvik::parse_desktop_distribution(build_settings.distribution);
  if (!distribution) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", distribution.error().message.c_str());
    return 1;
  }
  if (run_headless_startup({*distribution, std::string(build_settings.manifest_dir)}) == StartupOutcome::prewarm_only)
    return 0;

  auto context = create_context_on_thread(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    return 101;
  }
  disable_transparency_for_headless_display(context->configuration.windows, std::cerr);
  ShellSettings settings{{*distribution, std::string(build_settings.employee_control_plane_url),
                          local_runtime::default_launch_settings(paths::user_data_dir())},
                         {.employee_auth_relay_base_url = std::string(build_settings.employee_auth_relay_base_url)},
                         application_commands()};
  return run_shell(*context, std::move(settings));
}
