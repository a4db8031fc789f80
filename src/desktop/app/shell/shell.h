#pragma once
// The program's shell: the main window with its web view, wired to the
// application state, the command router and the framework permissions.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "desktop/core/context/application_context.h"
#include "desktop/core/app/app_state.h"
#include "desktop/app/local_runtime/bootstrap.h"
#include "desktop/core/app/events.h"
#include "desktop/core/app/router.h"
#include "desktop/app/shell/single_instance.h"
#include "platform/desktop_services.h"
#include "platform/webview/webview_window.h"

namespace tarvik::desktop {

inline constexpr std::string_view shell_log_target = "tarvik_brenvic::shell";
// Logged at info level when the page has attached its listeners (called
// ready()); the start-up benchmark waits for it.
inline constexpr std::string_view page_ready_text = "the page is ready";

struct ShellSettings {
  BootstrapSettings bootstrap;
  // Where the desktop session is kept, and the employee relay.
  AuthSettings auth;
  // The router's families: the program passes application_commands().
  std::vector<CommandFamily> commands;
};

// Serves the embedded front end to the web view, decompressed.
class EmbeddedAssetSource final : public webview::AssetSource {
 public:
  explicit EmbeddedAssetSource(const AssetProvider& assets) : assets_(assets) {}
  std::optional<webview::Asset> lookup(std::string_view path) const override;

 private:
  const AssetProvider& assets_;
};

// Events reach the page once the window exists; earlier ones are dropped,
// which the page covers by reading get_bootstrap_status.
class WindowEventSink final : public EventSink {
 public:
  void attach(webview::EventEmitter emitter);
  Status emit(std::string_view event, std::string payload_json) override;

 private:
  std::mutex mutex_;
  std::optional<webview::EventEmitter> emitter_;
};

// The running program minus its main loop: the user data layout, the state
// (with its start-up session), the router (whose commands open the browser
// through `opener`), the main window loading the embedded front end, and the
// control-plane bootstrap. GTK must be initialised; `context` and `opener`
// must outlive the shell.
class Shell {
 public:
  static Result<std::unique_ptr<Shell>> open(const ApplicationContext& context, ShellSettings settings,
                                             platform::Opener& opener);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  webview::WebViewWindow& window() { return *window_; }
  AppState& state() { return state_; }
  Router& router() { return router_; }
  EventSink& events() { return events_; }

  // The shut-down order: the exit flag, new calls refused, the router's
  // exit (running bodies cancelled, the families shut down newest first,
  // running bodies waited for), the bootstrap thread joined, queued replies answered, then the window goes.
  // Runs once.
  void shut_down();
  // The same once the display is gone, short of the replies and the window,
  // which would speak to it: the process must end right after.
  void shut_down_without_display();
  // Whether command bodies were still running when the shut-down gave up on
  // them: they still use the state, so the process must end without
  // destroying it.
  bool left_bodies_running() const { return left_bodies_running_; }

 private:
  Shell(const ApplicationContext& context, DesktopDistribution distribution, const AuthSettings& auth,
        const std::filesystem::path& root, std::vector<CommandFamily> commands, platform::Opener& opener);

  EmbeddedAssetSource assets_;
  WindowEventSink events_;
  AppState state_;
  Router router_;
  std::unique_ptr<webview::WebViewWindow> window_;
  std::thread bootstrap_;
  bool left_bodies_running_ = false;
};

// Logged at info level when another launch's request raised the window.
inline constexpr std::string_view raised_by_launch_text = "another launch asked for the window; raised it";

// Logged when the display's connection broke; the shut-down follows, and
// the exit status is 1.
inline constexpr std::string_view display_lost_text = "the connection to the display was lost; shutting down";

// Opens the shell and runs the GTK main loop until the window closes, a stop
// signal arrives (platform/stop_signals.h, installed before) or the X11
// display is lost, then shuts down in order. Returns the process exit
// status. With `instance`, each request of a later launch raises the window
// while it runs.
int run_shell(const ApplicationContext& context, ShellSettings settings, PrimaryInstance* instance = nullptr);

}  // namespace tarvik::desktop
