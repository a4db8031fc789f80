#include "desktop/core/app/startup.h"

#include <stdlib.h>

#include <system_error>

#include <fmt/format.h>

#include "base/env.h"
#include "desktop/core/secrets/user_secrets.h"
#include "platform/dotenv.h"
#include "platform/log.h"

namespace tarvik::desktop {

namespace fs = std::filesystem;

namespace {
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
}  // namespace

std::vector<fs::path> dotenv_files(const fs::path& working_dir, const fs::path& manifest_dir) {
  std::vector<fs::path> files;
  for (fs::path dir = working_dir; !dir.empty(); dir = dir.parent_path()) {
    if (is_file(dir / ".env")) {
      files.push_back(dir / ".env");
      break;
    }
    if (dir == dir.parent_path()) break;
  }
  if (!manifest_dir.empty()) {
    const fs::path second = (manifest_dir / ".." / ".." / ".env").lexically_normal();
    if (is_file(second) && (files.empty() || !same_file(files.front(), second))) files.push_back(second);
  }
  return files;
}

void load_dotenv_files(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    // The text names the file already.
    if (auto loaded = platform::load_dotenv_file(file); !loaded) platform::log::early_message(loaded.error().message);
  }
}

WebViewEnvironment detect_webview_environment() {
  WebViewEnvironment environment;
  const auto session = env_setting("XDG_SESSION_TYPE");
  environment.wayland = env_setting("WAYLAND_DISPLAY").has_value() || (session && *session == "wayland");
  environment.nvidia = exists("/proc/driver/nvidia") || exists("/dev/nvidia0");
  environment.compositing_off_requested = env_flag("TARVIK_BRENVIC_DISABLE_WEBKIT_COMPOSITING");
  return environment;
}

std::vector<std::pair<std::string, std::string>> webview_workaround_variables(const WebViewEnvironment& environment) {
  std::vector<std::pair<std::string, std::string>> variables;
  if (environment.wayland && environment.nvidia) variables.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  if (environment.compositing_off_requested) variables.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  return variables;
}

void apply_webview_workarounds(const WebViewEnvironment& environment) {
  for (const auto& [name, value] : webview_workaround_variables(environment))
    ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
}

void inject_local_secrets() {
  if (auto injected = secrets::inject_into_process_environment(secrets::user_secrets_store()); !injected)
    platform::log::early_message(fmt::format("failed to inject local secrets: {}", injected.error().message));
}

StartupOutcome run_headless_startup(const StartupSettings& settings) {

  std::error_code ec;
  const fs::path working_dir = fs::current_path(ec);
  const auto manifest = env_setting("KILNER_MANIFEST_DIR");
  load_dotenv_files(dotenv_files(ec ? fs::path() : working_dir, manifest ? fs::path(*manifest) : settings.manifest_dir));

  apply_webview_workarounds(detect_webview_environment());
  if (settings.distribution == DesktopDistribution::local_dev) inject_local_secrets();
  platform::log::install();
  // A notice, not a failure: logged, so that a one-shot call stays quiet.
  if (settings.distribution == DesktopDistribution::employee)
    platform::log::info("tarvik_brenvic::startup", "employee build: skipping local secret bootstrap");
  if (env_flag("TARVIK_BRENVIC_PREWARM_ONLY")) return StartupOutcome::prewarm_only;
  return StartupOutcome::proceed;
}

}  // namespace tarvik::desktop
