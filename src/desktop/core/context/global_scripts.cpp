#include "desktop/core/context/global_scripts.h"

namespace tarvik::desktop {

namespace {

// Every framework operation goes over the bridge as
// "plugin:<facility>/<operation>"; the page-side names are the operation
// names in camelCase.
constexpr std::string_view framework_script = R"JS((() => {
  const bridge = window.__TARVIK__;
  if (!bridge || window.__TARVIK_FRAMEWORK__) return;
  let mock = null;
  const invoke = (cmd, args) => (mock ? Promise.resolve().then(() => mock(cmd, args)) : bridge.invoke(cmd, args));
  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  const facility = (name, operations) => {
    const module = {};
    for (const op of operations) module[camel(op)] = (args) => invoke(`plugin:${name}/${op}`, args);
    return Object.freeze(module);
  };
  class Size {
    constructor(width, height) { this.width = width; this.height = height; }
  }
  class Position {
    constructor(x, y) { this.x = x; this.y = y; }
  }
  const windowReads = ["scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "title",
    "theme", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position"];
  const windowActs = ["close", "minimize", "toggle_maximize", "start_dragging", "set_focus",
    "internal_toggle_maximize", "show", "hide", "maximize", "unmaximize", "unminimize", "set_title", "set_size",
    "set_position", "center"];
  const windowModule = facility("window", ["get_all_windows", ...windowReads, ...windowActs]);
  const webviewModule = facility("webview", ["get_all_webviews", "webview_position", "webview_size",
    "internal_toggle_devtools"]);
  window.__TARVIK_FRAMEWORK__ = Object.freeze({
    app: Object.freeze({
      getName: () => invoke("plugin:app/name"),
      getVersion: () => invoke("plugin:app/version"),
      getIdentifier: () => invoke("plugin:app/identifier"),
      getFrameworkVersion: () => invoke("plugin:app/framework_version"),
      getBundleType: () => invoke("plugin:app/bundle_type"),
    }),
    core: Object.freeze({ invoke }),
    dpi: Object.freeze({
      LogicalSize: class extends Size {}, PhysicalSize: class extends Size {},
      LogicalPosition: class extends Position {}, PhysicalPosition: class extends Position {},
    }),
    event: Object.freeze({
      listen: (event, handler) => Promise.resolve(bridge.listen(event, handler)),
      once: (event, handler) => {
        const stop = bridge.listen(event, (e) => { stop(); handler(e); });
        return Promise.resolve(stop);
      },
      emit: (event, payload) => invoke("plugin:event/emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("plugin:event/emit_to", { target, event, payload }),
    }),
    image: facility("image", ["new", "from_bytes", "from_path", "rgba", "size"]),
    menu: facility("menu", ["new", "create_default", "append", "prepend", "insert", "remove", "remove_at",
      "items", "get", "popup", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
      "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"]),
    mocks: Object.freeze({
      mockInvoke: (handler) => { mock = handler; },
      clearMocks: () => { mock = null; },
    }),
    path: facility("path", ["resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
      "basename", "is_absolute"]),
    tray: facility("tray", ["new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
      "set_title", "set_visible"]),
    webview: webviewModule,
    webviewWindow: Object.freeze({ window: windowModule, webview: webviewModule }),
    window: windowModule,
  });
})();
)JS";

constexpr std::string_view opener_script = R"JS((() => {
  const framework = window.__TARVIK_FRAMEWORK__;
  if (!framework || framework.opener) return;
  const invoke = framework.core.invoke;
  const opener = Object.freeze({
    openUrl: (url, program) => invoke("plugin:opener/open_url", program === undefined ? { url } : { url, with: program }),
    openPath: (path, program) => invoke("plugin:opener/open_path", program === undefined ? { path } : { path, with: program }),
    revealItemInDir: (paths) => invoke("plugin:opener/reveal_item_in_dir", { paths: [].concat(paths) }),
  });
  window.__TARVIK_FRAMEWORK__ = Object.freeze(Object.assign({}, framework, { opener }));
})();
)JS";

constexpr std::string_view window_state_script = R"JS((() => {
  const framework = window.__TARVIK_FRAMEWORK__;
  if (!framework || framework.windowState) return;
  const invoke = framework.core.invoke;
  // Which parts of a window's state to save or restore, as bit flags.
  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63,
  });
  const windowState = Object.freeze({
    StateFlags,
    restoreState: (label, flags = StateFlags.ALL) => invoke("plugin:window-state/restore_state", { label, flags }),
    // Without a label the calling window's state is restored.
    restoreStateCurrent: (flags = StateFlags.ALL) => invoke("plugin:window-state/restore_state", { flags }),
    saveWindowState: (flags = StateFlags.ALL) => invoke("plugin:window-state/save_window_state", { flags }),
    filename: () => invoke("plugin:window-state/filename"),
  });
  window.__TARVIK_FRAMEWORK__ = Object.freeze(Object.assign({}, framework, { windowState }));
})();
)JS";

constexpr std::array<std::string_view, 3> scripts = {framework_script, opener_script, window_state_script};

}  // namespace

const std::array<std::string_view, 3>& global_scripts() { return scripts; }

}  // namespace tarvik::desktop
