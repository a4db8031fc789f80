#pragma once
// One GTK 3 window filled by one WebKitGTK web view that shows the front end
// from the "tarvik" scheme, with the command bridge between the page and the
// program, events to the page, and the framework facilities (window,
// opener, window state, events).
//
// Page side: a script injected at the start of every page of the top frame
// defines window.__TARVIK__:
//   invoke(cmd, args) -> Promise   resolves with the parsed result, rejects
//                                  with the parsed rejection value
//   listen(event, handler) -> unlisten function; handler({event, payload})
//   ready()                        the page's listeners are attached
// Events emitted before the page called ready() may be lost (the page may not
// have run its scripts yet): whatever the page needs must also be readable
// by a command.
//
// Framework operations ("plugin:<facility>/<operation>", see calls.h), each
// put to the admission callback first:
//   window        close, minimize, toggle_maximize, internal_toggle_maximize,
//                 start_dragging, set_focus, is_maximized, is_fullscreen,
//                 is_decorated, is_visible, is_focused, title, scale_factor,
//                 inner_size, outer_position
//   opener        open_url {url, with?}  (the URL scope callback decides)
//   window-state  save_window_state, restore_state, filename
//   event         emit {event, payload}  (to this window's listeners)
// An admitted operation that no facility has rejects "Command {operation}
// not found", named without its facility.
//
// Framework events sent by the layer itself:
//   "tarvik://drag-drop"  {"paths":[...]}  files dropped onto the window
//
// Navigation: the view never leaves its own origin. A link to an http(s)
// page followed by the user opens in the user's browser instead; every other
// navigation elsewhere is refused.
//
// Threads: create, use and destroy on the GTK main thread, except emit(),
// which any thread may call, and Reply, which any thread may settle. WebKit's
// reply goes out on the main thread: an application command settled on a
// worker within a short wait after the command callback returned is answered
// from the message handler, a later answer from the main loop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "platform/desktop_services.h"
#include "platform/webview/asset.h"
#include "platform/webview/reply.h"

namespace tarvik::webview {

inline constexpr std::string_view scheme = "tarvik";
inline constexpr std::string_view origin = "tarvik://localhost";
inline constexpr std::string_view drag_drop_event = "tarvik://drag-drop";
inline constexpr std::string_view shutting_down_text = "the application is shutting down";

struct WindowOptions {
  std::string label = "main";
  std::string start_path = "index.html";  // within the assets; a leading "/" is added
  std::string title = "Tarvik";
  int width = 800;
  int height = 600;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  // X11 and Wayland already pass the first click on an inactive window to the
  // page, so this only records the setting.
  bool accept_first_mouse = false;
  bool file_drops = true;
  bool centered = false;
  bool hardware_acceleration = true;  // off: WebKit never composites on the GPU
  // The application's own scripts, run in the top frame at the start of every
  // page after the layer's bridge scripts, in this order.
  std::vector<std::string> global_scripts = {};
};

// A call of an application command from the page. The arguments are parsed
// once, with the page's message, and handed over: the callback may move them
// on.
struct CommandCall {
  std::string_view name;
  json::Value args;
  std::string_view window_label;
};

// All called on the GTK main thread.
struct WebViewCallbacks {
  // Takes an application command: moves `reply` out and answers true, or
  // answers false for an unknown name (rejected "Command {} not found").
  std::function<bool(CommandCall call, Reply& reply)> command;
  // Whether the framework operation `name` (the full name) may be called from
  // the window `window_label`. Only the window's own pages reach this; absent
  // refuses every framework operation.
  std::function<bool(std::string_view name, std::string_view window_label)> admit;
  // Whether the page may open `url` (with `program` when it names one).
  std::function<bool(std::string_view url, std::optional<std::string_view> program)> url_in_scope;
  std::function<void()> page_ready;
  // Canonical or not: the paths as the drop named them.
  std::function<void(const std::vector<std::filesystem::path>& paths)> files_dropped;
  // The window was closed (its state already saved) and destroyed.
  std::function<void()> closed;
};

// Fails with a clear text when no display can be opened. Call on the thread
// that will run the GTK main loop. The first call names the program
// `program_class` to the desktop: both parts of every window's WM_CLASS on
// X11 and the app id on Wayland, which is what matches a window to its
// desktop file (StartupWMClass).
Status init_gtk(const std::string& program_class);

namespace detail {
struct WindowImpl;
}

// Emits events to one window from any thread. It may outlive the window:
// events for a closed or destroyed window are dropped.
class EventEmitter {
 public:
  // `payload_json` is parsed in the page and handed to every listener of
  // `event`.
  void emit(std::string_view event, std::string payload_json) const;

 private:
  friend class WebViewWindow;
  explicit EventEmitter(std::weak_ptr<detail::WindowImpl> target) : target_(std::move(target)) {}
  std::weak_ptr<detail::WindowImpl> target_;
};

class WebViewWindow {
 public:
  // `assets` and `opener` must outlive the window. `config_dir` holds the
  // window-state file; the kept state, if any, is applied before showing.
  static Result<std::unique_ptr<WebViewWindow>> create(const WindowOptions& options, const AssetSource& assets,
                                                       platform::Opener& opener, std::filesystem::path config_dir,
                                                       WebViewCallbacks callbacks);
  ~WebViewWindow();
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  const std::string& label() const;
  // The GtkWindow and the WebKitWebView, for the shell's own adjustments.
  void* gtk_window() const;
  void* web_view() const;

  // From any thread while the window exists; hand emitter() to code that may
  // outlive it.
  void emit(std::string_view event, std::string payload_json) const { emitter().emit(event, std::move(payload_json)); }
  EventEmitter emitter() const;

  // Files dropped onto the window: the callback, then the drag-drop event.
  void deliver_dropped_files(const std::vector<std::filesystem::path>& paths);

  Status save_state();
  Status restore_state();
  std::filesystem::path state_file() const;

  // From here on new calls are refused with `shutting_down_text`.
  void begin_shutdown();
  // Runs the main loop until every reply settled so far reached the page or
  // `timeout` passed; true when none is left.
  bool drain_replies(std::chrono::milliseconds timeout);

 private:
  explicit WebViewWindow(std::shared_ptr<detail::WindowImpl> impl);
  std::shared_ptr<detail::WindowImpl> impl_;
};

// The local paths of a "text/uri-list" drop; entries that are not file URIs
// are left out.
std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris);

}  // namespace tarvik::webview
