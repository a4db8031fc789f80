// Process entry of the desktop client: the options, the headless start-up
// steps, the one instance per user data directory, the application context
// built on its own thread, then the shell.
//
//   tarvik-desktop            opens the window, or raises the one already
//                             open for this user data directory and exits 0
//   tarvik-desktop -h|--help  the help on standard output, exit 0
//   tarvik-desktop --version  the version on standard output, exit 0
// Any other argument is a usage error: told on standard error, exit 2.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/distribution.h"
#include "base/version.h"
#include "desktop/app/commands/command_table.h"
#include "desktop/core/context/context_thread.h"
#include "desktop/core/context/embedded_assets.h"
#include "desktop/core/app/build_settings.h"
#include "desktop/core/common/paths.h"
#include "desktop/app/local_runtime/launcher.h"
#include "desktop/core/app/startup.h"
#include "desktop/app/shell/shell.h"
#include "desktop/app/shell/single_instance.h"
#include "platform/process.h"
#include "platform/stop_signals.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view usage = "usage: tarvik-desktop [-h | --help | --version]";

constexpr std::string_view help_text = R"(
Opens the Tarvik desktop window. One window runs per user data directory: a
second launch for the same directory brings the open window to the front and
exits 0.

Options:
  -h, --help   print this help and exit
  --version    print the version and exit

Environment:
  TARVIK_HOME               the user data directory (default:
                            $HOME/.config/tarvik)
  TARVIK_CONTROL_PLANE_URL  use this control plane instead of launching the
                            local one (local-dev builds)
  ORRIX_LOG                 the log filter on standard error, such as info or
                            tarvik_brenvic::shell=debug (default: warn)

tarvik-invoke calls the same commands without the window; see
tarvik-invoke --help.
)";

// How long a second launch waits for the running window to answer; the first
// one answers once its window is up.
constexpr auto answer_wait = 15s;

enum class Request { run, help, version };

// The request, or none after a usage error has been told.
std::optional<Request> parse_arguments(int argc, char** argv) {
  if (argc == 1) return Request::run;
  const std::string_view first = argv[1];
  const bool known = first == "-h" || first == "--help" || first == "--version";
  if (argc == 2 && known) return first == "--version" ? Request::version : Request::help;
  const std::string_view wrong = known ? argv[2] : first;
  std::fprintf(stderr, "tarvik-desktop: unexpected argument %s\n%s\nTry 'tarvik-desktop --help' for more.\n",
               std::string(wrong).c_str(), std::string(usage).c_str());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::platform::hold_missing_standard_streams();
  // From the start: a stop signal before the window is up ends the program
  // in order too.
  if (tarvik::Status handled = tarvik::platform::stop_signals::install(); !handled) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", handled.error().message.c_str());
    return 1;
  }
  tarvik::platform::raise_open_file_limit();
  using namespace tarvik::desktop;
  const auto request = parse_arguments(argc, argv);
  if (!request) return 2;
  if (*request == Request::help) {
    std::printf("%s\n%s", std::string(usage).c_str(), std::string(help_text).c_str());
    return 0;
  }
  if (*request == Request::version) {
    std::printf("tarvik-desktop %s\n", std::string(tarvik::project_version).c_str());
    return 0;
  }

  const auto distribution = tarvik::parse_desktop_distribution(build_settings.distribution);
  if (!distribution) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", distribution.error().message.c_str());
    return 1;
  }
  if (run_headless_startup({*distribution, std::string(build_settings.manifest_dir)}) == StartupOutcome::prewarm_only)
    return 0;

  // Before anything else is built: a second launch only hands over.
  const auto root = paths::user_data_dir();
  if (tarvik::Status created = paths::create_user_data_layout(root, *distribution); !created) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", created.error().message.c_str());
    return 1;
  }
  auto instance = claim_instance(root, {launch_startup_id()}, answer_wait);
  if (!instance) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", instance.error().message.c_str());
    return 1;
  }
  if (!*instance || tarvik::platform::stop_signals::received()) return 0;

  auto context = create_context_on_thread(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    return 101;
  }
  disable_transparency_for_headless_display(context->configuration.windows, std::cerr);
  ShellSettings settings{{*distribution, std::string(build_settings.employee_control_plane_url),
                          local_runtime::default_launch_settings(root)},
                         {.employee_auth_relay_base_url = std::string(build_settings.employee_auth_relay_base_url)},
                         application_commands()};
  return run_shell(*context, std::move(settings), &**instance);
}
