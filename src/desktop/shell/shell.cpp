/*
 * Builds the application state, router and window inside one function, runs the GTK main loop
 * there and tears them down in a fixed order. A page call travels from the web view through the
 * command callback to the router, whose completion answers it; events travel the other way,
 * through a sink that gets its emitter once the window is created. The callbacks refer to locals
 * of that function, which therefore have to outlive the window. A set-up step that fails prints
 * its reason to stderr and ends the run with status 1.
 */
#include "desktop/shell/shell.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/env.h"
#include "desktop/core/app_state.h"
#include "desktop/core/bootstrap.h"
#include "desktop/core/events.h"
#include "desktop/core/paths.h"
#include "desktop/core/router.h"
#include "json/json.h"
#include "platform/desktop_services.h"
#include "platform/log.h"
#include "platform/webview/webview_window.h"

namespace tarvik::desktop {
namespace {

// Serves the embedded front end to the web view, decompressed.
class EmbeddedAssetSource final : public webview::AssetSource {
 public:
  explicit EmbeddedAssetSource(const AssetProvider& assets) : assets_(assets) {}
  std::optional<webview::Asset> lookup(std::string_view path) const override {
    auto asset = serve_asset(assets_, path);
    if (!asset) return std::nullopt;
    return webview::Asset{std::move(asset->bytes), std::string(asset->mime)};
  }

 private:
  // Not owned: the provider behind context.assets has to outlive this source.
  const AssetProvider& assets_;
};

// Events reach the page once the window exists; earlier ones are dropped,
// which the page covers by reading get_bootstrap_status.
class WindowEventSink final : public EventSink {
 public:
  void attach(webview::EventEmitter emitter) {
    std::lock_guard lock(mutex_);
    emitter_ = std::move(emitter);
  }
  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    // An event without an emitter still counts as success, so the caller cannot tell a dropped
    // event from a delivered one.
    if (emitter_) emitter_->emit(event, std::move(payload_json));
    return ok();
  }

 private:
  // Keeps attach and emit apart, since the sink is shared by the router and the bootstrap thread.
  std::mutex mutex_;
  std::optional<webview::EventEmitter> emitter_;
};

webview::WindowOptions window_options(const WindowConfig& window, const ApplicationContext& context) {
  webview::WindowOptions settings;
  settings.label = window.label;
  settings.start_path = window.url.target;
  settings.title = window.title;
  settings.width = static_cast<int>(window.width);
  settings.height = static_cast<int>(window.height);
  settings.decorations = window.decorations;
  settings.transparent = window.transparent;
  settings.resizable = window.resizable;
  settings.visible = window.visible;
  settings.focus = window.focus;
  settings.accept_first_mouse = window.accept_first_mouse;
  settings.file_drops = window.drag_drop_enabled;
  settings.centered = window.center;
  // Acceleration stays on only while both flags read false; either one alone turns it off.
  settings.hardware_acceleration = !env_flag("TARVIK_BRENVIC_DISABLE_WEBKIT_HARDWARE_ACCELERATION") &&
                               !env_flag("TARVIK_QA_XVFB_ACTIVE");
  if (context.global_scripts)
    for (std::string_view script : *context.global_scripts) settings.global_scripts.emplace_back(script);
  return settings;
}

// The result points into the context's window list and is valid only while that list stays
// unchanged. With duplicate labels the first window wins; null means no window carries the label.
const WindowConfig* main_window(const ApplicationContext& context) {
  for (const WindowConfig& window : context.configuration.windows)
    if (window.label == main_window_label) return &window;
  return nullptr;
}

// The identifier becomes a directory below the user's configuration directory: "app" under
// /home/u/.config gives /home/u/.config/app.
std::filesystem::path window_state_dir(const ApplicationContext& context) {
  return std::filesystem::path(g_get_user_config_dir()) / context.configuration.identifier;
}

// Hands a page call to the router; false leaves it to the bridge to reject
// as not found.
bool route_call(const Router& router, const webview::CommandCall& call, webview::Reply& reply) {
  // Tested before the reply is moved from, so that on false the bridge still holds a reply it can
  // reject.
  if (router.find(call.name) == nullptr) return false;
  auto args = json::parse(call.args_json);
  if (!args) {
    reply.reject_message(args.error().message);
    // Malformed arguments count as handled: the call has its answer, and false would make the
    // bridge reject it again.
    return true;
  }
  // The completion may run after this function has returned, so the reply moves into shared
  // ownership that the callback keeps alive.
  auto shared = std::make_shared<webview::Reply>(std::move(reply));
  router.dispatch(call.name, std::move(*args), [shared](bool ok, std::string json) {
    if (ok)
      shared->resolve(std::move(json));
    else
      shared->reject(std::move(json));
  });
  return true;
}

// SIGTERM and SIGINT end the main loop like closing the window does: the
// window state is kept and the shut-down runs in order.
void quit_on_termination_signals(webview::WebViewWindow& window) {
  for (const int signal : {SIGTERM, SIGINT})
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          // GLib runs this from the main loop and not in signal context, so saving, printing and
          // quitting GTK are allowed here. A failed save is printed but does not hold up the exit.
          if (Status saved = static_cast<webview::WebViewWindow*>(data)->save_state(); !saved)
            std::fprintf(stderr, "[tarvik-brenvic] %s\n", saved.error().message.c_str());
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &window);
}

}  // namespace

int run_shell(ApplicationContext context, ShellSettings settings) {
  const DesktopDistribution distribution = settings.bootstrap.distribution;
  if (Status gtk = webview::init_gtk(); !gtk) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", gtk.error().message.c_str());
    return 1;
  }
  const WindowConfig* window_config = main_window(context);
  if (window_config == nullptr) {
    std::fprintf(stderr, "[tarvik-brenvic] The main window is missing from the configuration.\n");
    return 1;
  }

  const auto root = paths::user_data_dir();
  if (Status layout = paths::create_user_data_layout(root, distribution); !layout) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", layout.error().message.c_str());
    return 1;
  }
  AppState state(paths::output_dir(root), distribution);
  WindowEventSink events;
  // Only the command table is moved out; settings.bootstrap stays intact for the bootstrap started
  // further down.
  const Router router(std::move(settings.commands), {state, events});

  EmbeddedAssetSource assets(*context.assets);
  platform::GioOpener opener;
  webview::WebViewCallbacks callbacks;
  callbacks.command = [&router](const webview::CommandCall& call, webview::Reply& reply) {
    return route_call(router, call, reply);
  };
  callbacks.admit = [&context](std::string_view name, std::string_view label) {
    return context.permission_check.admits(name, label);
  };
  callbacks.url_in_scope = [&context](std::string_view url, std::optional<std::string_view> program) {
    return context.permission_check.check_open_url(url, program).has_value();
  };
  callbacks.files_dropped = [&state](const std::vector<std::filesystem::path>& paths) {
    state.trust_chat_drop_paths(paths);
  };
  callbacks.page_ready = [] { platform::log::info(shell_log_target, page_ready_text); };
  callbacks.closed = [] { gtk_main_quit(); };

  auto window = webview::WebViewWindow::create(window_options(*window_config, context), assets, opener,
                                               window_state_dir(context), std::move(callbacks));
  if (!window) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", window.error().message.c_str());
    return 1;
  }
  events.attach((*window)->emitter());
  // Started after the last early return, because destroying a std::thread that is still joinable
  // terminates the process, and after attach, so that its events find an emitter.
  std::thread bootstrap = start_control_plane_bootstrap(state, events, settings.bootstrap);

  quit_on_termination_signals(**window);
  // Blocks until the closed callback or a termination signal calls gtk_main_quit.
  gtk_main();

  // Refuse new calls first, then stop background work, then answer what is
  // still queued before the window goes.
  state.mark_exiting();
  (*window)->begin_shutdown();
  state.request_shutdown();
  state.shutdown_managed_control_plane();
  // The bootstrap was given state and events, both locals here, so it must have ended before they
  // are destroyed. The shut-down request comes before this wait.
  if (bootstrap.joinable()) bootstrap.join();
  (*window)->drain_replies(std::chrono::seconds(2));
  // Destroys the window while the router, state, assets and opener it was given still exist.
  window->reset();
  return 0;
}

}  // namespace tarvik::desktop
