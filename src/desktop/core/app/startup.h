#pragma once
// The start-up steps before any window exists, shared by the program and
// tarvik-invoke: the distribution notice, .env files, the web-view
// workaround variables, the local secrets (local-dev), logging, and the
// prewarm stop. They change the process environment, so they run first,
// before any other thread.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/distribution.h"

namespace tarvik::desktop {

struct StartupSettings {
  DesktopDistribution distribution = DesktopDistribution::local_dev;
  // The desktop application's source directory fixed at build time;
  // KILNER_MANIFEST_DIR takes its place when set.
  std::filesystem::path manifest_dir;
};

enum class StartupOutcome {
  proceed,
  prewarm_only,  // TARVIK_BRENVIC_PREWARM_ONLY: stop here and exit 0
};

StartupOutcome run_headless_startup(const StartupSettings& settings);

// The .env files to load, in order: the nearest ".env" in `working_dir` or
// above it, then <manifest_dir>/../../.env. Only existing ones are listed.
std::vector<std::filesystem::path> dotenv_files(const std::filesystem::path& working_dir,
                                                const std::filesystem::path& manifest_dir);

// Loads each file without overriding what is set; a file that cannot be
// read is reported and skipped.
void load_dotenv_files(const std::vector<std::filesystem::path>& files);

struct WebViewEnvironment {
  bool wayland = false;
  bool nvidia = false;
  bool compositing_off_requested = false;  // TARVIK_BRENVIC_DISABLE_WEBKIT_COMPOSITING
};

// This machine's session type, GPU driver and the request flag.
WebViewEnvironment detect_webview_environment();

// WebKitGTK's switches for `environment`: the DMA-BUF renderer off on
// Wayland with an NVIDIA device, compositing off on request.
std::vector<std::pair<std::string, std::string>> webview_workaround_variables(const WebViewEnvironment& environment);

// Sets the variables that are not already set.
void apply_webview_workarounds(const WebViewEnvironment& environment);

// Local-dev: sets the vault's managed values in the environment, over what
// is there (the user's vault wins over .env files and the shell). A failure
// is printed and start-up goes on.
void inject_local_secrets();

}  // namespace tarvik::desktop
