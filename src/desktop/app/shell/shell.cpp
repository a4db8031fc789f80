#include "desktop/app/shell/shell.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/env.h"
#include "desktop/core/common/paths.h"
#include "desktop/app/shell/x11_display.h"
#include "desktop/core/trusted_paths/trusted_paths.h"
#include "platform/descriptors.h"
#include "platform/desktop_services.h"
#include "platform/log.h"
#include "platform/stop_signals.h"

namespace tarvik::desktop {

std::optional<webview::Asset> EmbeddedAssetSource::lookup(std::string_view path) const {
  auto asset = serve_asset(assets_, path);
  if (!asset) return std::nullopt;
  return webview::Asset{std::move(asset->bytes), std::string(asset->mime)};
}

void WindowEventSink::attach(webview::EventEmitter emitter) {
  std::lock_guard lock(mutex_);
  emitter_ = std::move(emitter);
}

Status WindowEventSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (emitter_) emitter_->emit(event, std::move(payload_json));
  return ok();
}

namespace {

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
  settings.hardware_acceleration = !env_flag("TARVIK_BRENVIC_DISABLE_WEBKIT_HARDWARE_ACCELERATION") &&
                               !env_flag("TARVIK_QA_XVFB_ACTIVE");
  if (context.global_scripts)
    for (std::string_view script : *context.global_scripts) settings.global_scripts.emplace_back(script);
  return settings;
}

const WindowConfig* main_window(const ApplicationContext& context) {
  for (const WindowConfig& window : context.configuration.windows)
    if (window.label == main_window_label) return &window;
  return nullptr;
}

std::filesystem::path window_state_dir(const ApplicationContext& context) {
  return std::filesystem::path(g_get_user_config_dir()) / context.configuration.identifier;
}

void settle_reply(webview::Reply& reply, bool ok, std::string json) {
  if (ok)
    reply.resolve(std::move(json));
  else
    reply.reject(std::move(json));
}

// Hands a page call to the router; false leaves it to the bridge to reject
// as not found. A direct command is answered here, on the main thread,
// without the shared reply an async one needs.
bool route_call(const Router& router, webview::CommandCall call, webview::Reply& reply) {
  const CommandEntry* entry = router.find(call.name);
  if (entry == nullptr) return false;
  if (entry->mode == DispatchMode::direct) {
    CommandReply answer = router.run_direct(*entry, call.args);
    settle_reply(reply, answer.ok, std::move(answer.json));
    return true;
  }
  auto shared = std::make_shared<webview::Reply>(std::move(reply));
  router.start_async(*entry, std::move(call.args),
                     [shared](bool ok, std::string json) { settle_reply(*shared, ok, std::move(json)); });
  return true;
}

// The stop signals (SIGTERM, SIGINT, SIGHUP) end the main loop as closing
// the window does: the window state is kept and the shut-down runs in order.
// One that came before the loop ran ends it at its first turn.
void quit_on_stop_signals(webview::WebViewWindow& window) {
  g_unix_fd_add(
      platform::stop_signals::wake_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        if (Status saved = static_cast<webview::WebViewWindow*>(data)->save_state(); !saved)
          std::fprintf(stderr, "[tarvik-brenvic] %s\n", saved.error().message.c_str());
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &window);
}

// What the shut-down after a lost display needs; set before the main loop.
struct DisplayLoss {
  Shell* shell = nullptr;
  PrimaryInstance* instance = nullptr;
};
DisplayLoss display_loss;

void on_display_lost() {
  platform::log::warn(shell_log_target, display_lost_text);
  if (display_loss.instance != nullptr) display_loss.instance->stop_serving();
  display_loss.shell->shut_down_without_display();
  std::fflush(nullptr);
  std::_Exit(1);
}

// On X11 the loss of the display is a shut-down in order. Elsewhere GDK's
// own ending stays (the launched control plane still gets its signal).
void shut_down_when_the_display_is_lost(Shell& shell, PrimaryInstance* instance) {
  display_loss = {&shell, instance};
  (void)call_when_the_x11_display_is_lost(on_display_lost);
}

// Shows the window on top, with the launch's startup id when it has one so
// the desktop lets it take the focus.
void raise_window(webview::WebViewWindow& shown, const RaiseRequest& request) {
  auto* window = GTK_WINDOW(shown.gtk_window());
  // Ends the launch's startup notification and takes its time as the user's.
  if (!request.startup_id.empty()) gtk_window_set_startup_id(window, request.startup_id.c_str());
  gtk_window_present(window);
  platform::log::info(shell_log_target, raised_by_launch_text);
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::open(const ApplicationContext& context, ShellSettings settings,
                                           platform::Opener& opener) {
  const WindowConfig* window_config = main_window(context);
  if (window_config == nullptr) return make_error("The main window is missing from the configuration.");
  const auto root = paths::user_data_dir();
  const DesktopDistribution distribution = settings.bootstrap.distribution;
  TRY(paths::create_user_data_layout(root, distribution));
  std::unique_ptr<Shell> shell(
      new Shell(context, distribution, settings.auth, root, std::move(settings.commands), opener));
  webview::WebViewCallbacks callbacks;
  callbacks.command = [router = &shell->router_](webview::CommandCall call, webview::Reply& reply) {
    return route_call(*router, std::move(call), reply);
  };
  callbacks.admit = [&context](std::string_view name, std::string_view label) {
    return context.permission_check.admits(name, label);
  };
  callbacks.url_in_scope = [&context](std::string_view url, std::optional<std::string_view> program) {
    return context.permission_check.check_open_url(url, program).has_value();
  };
  callbacks.files_dropped = [trusted = shell->router_.families().find<TrustedPaths>()](
                                const std::vector<std::filesystem::path>& paths) {
    if (trusted != nullptr) trusted->trust_chat_drop_paths(paths);
  };
  callbacks.page_ready = [] { platform::log::info(shell_log_target, page_ready_text); };
  callbacks.closed = [] { gtk_main_quit(); };

  shell->window_ = TRY(webview::WebViewWindow::create(window_options(*window_config, context), shell->assets_, opener,
                                                      window_state_dir(context), std::move(callbacks)));
  shell->events_.attach(shell->window_->emitter());
  // Made here, on the GTK thread, which the dialogs must run on.
  shell->state_.install_file_dialogs(
      std::make_shared<platform::MainLoopFileDialogs>(std::make_shared<platform::GtkFileDialogs>()));
  shell->bootstrap_ = start_control_plane_bootstrap(
      shell->state_, shell->events_, shell->router_.families().ensure<ManagedControlPlane>(), settings.bootstrap);
  return shell;
}

Shell::Shell(const ApplicationContext& context, DesktopDistribution distribution, const AuthSettings& auth,
             const std::filesystem::path& root, std::vector<CommandFamily> commands, platform::Opener& opener)
    : assets_(*context.assets),
      state_(AppState::new_pending(paths::output_dir(root), distribution, auth)),
      router_(std::move(commands), {state_, events_, &opener}) {}

Shell::~Shell() { shut_down(); }

void Shell::shut_down() {
  if (!window_) return;
  // Refuse new calls first, then stop background work, then answer what is
  // still queued before the window goes.
  state_.mark_exiting();
  window_->begin_shutdown();
  left_bodies_running_ = !router_.shut_down().empty();
  if (bootstrap_.joinable()) bootstrap_.join();
  window_->drain_replies(std::chrono::seconds(2));
  window_.reset();
}

void Shell::shut_down_without_display() {
  if (!window_) return;
  state_.mark_exiting();
  window_->begin_shutdown();
  left_bodies_running_ = !router_.shut_down().empty();
  if (bootstrap_.joinable()) bootstrap_.join();
  // Destroying it would speak to the display: the process ends instead.
  (void)window_.release();
}

int run_shell(const ApplicationContext& context, ShellSettings settings, PrimaryInstance* instance) {
  if (Status gtk = webview::init_gtk(context.configuration.identifier); !gtk) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", gtk.error().message.c_str());
    return 1;
  }
  // Taken once GTK's own descriptors are, which it must not starve.
  platform::keep_spare_descriptors();
  platform::GioOpener opener;
  auto shell = Shell::open(context, std::move(settings), opener);
  if (!shell) {
    std::fprintf(stderr, "[tarvik-brenvic] %s\n", shell.error().message.c_str());
    return 1;
  }
  quit_on_stop_signals((*shell)->window());
  shut_down_when_the_display_is_lost(**shell, instance);
  if (instance != nullptr)
    instance->serve([&window = (*shell)->window()](const RaiseRequest& request) { raise_window(window, request); });
  gtk_main();
  // Later launches wait for the lock from here on, and start anew.
  if (instance != nullptr) instance->stop_serving();
  (*shell)->shut_down();
  if ((*shell)->left_bodies_running()) {
    // Logged by the router; freeing the state under them would be worse.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace tarvik::desktop
