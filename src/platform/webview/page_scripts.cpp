/*
 * Supplies the JavaScript that connects a page to its native window. The bridge posts each call as
 * JSON text and turns the tagged answer into a resolved or rejected promise; events come the other
 * way, through __deliver to the handlers added with listen. The other two scripts look the bridge
 * up once, as they start, and do nothing without it, so the bridge script must be injected first.
 */
#include "platform/webview/page_scripts.h"

#include <fmt/format.h>

namespace tarvik::webview {

namespace {

// Answers come as text: 'r' or 'j' (resolved, rejected) followed by JSON
// text, which is parsed here so that objects keep their key order; a
// resolved null comes as null itself, which crosses faster than any text.
// The message is an object literal stringified: quicker than assembling it.
constexpr std::string_view bridge_template = R"JS((() => {{
  if (window.__TARVIK__) return;
  const key = "{}";
  const port = window.webkit.messageHandlers.{};
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => port.postMessage(JSON.stringify(message));
  const settle = (answer) => {{
    if (answer === null) return null;
    const value = JSON.parse(answer.slice(1));
    if (answer[0] === "r") return value;
    throw value;
  }};
  const invoke = (cmd, args) => post({{ key, cmd, args: args === undefined ? {{}} : args }}).then(settle);
  const listen = (event, handler) => {{
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => {{
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    }};
  }};
  const deliver = (event, payloadText) => {{
    const forEvent = listeners.get(event);
    if (!forEvent || forEvent.size === 0) return 0;
    const payload = JSON.parse(payloadText);
    for (const handler of [...forEvent.values()]) {{
      try {{ handler({{ event, payload }}); }} catch (error) {{ console.error(error); }}
    }}
    return forEvent.size;
  }};
  const ready = () => post({{ key, ready: true }}).then(() => undefined);
  const bridge = {{ invoke, listen, ready }};
  Object.defineProperty(bridge, "__deliver", {{ value: deliver }});
  Object.defineProperty(window, "__TARVIK__", {{ value: Object.freeze(bridge) }});
}})();
)JS";

}  // namespace

// The template passes through fmt, hence its doubled braces. Key and handler name are inserted
// unescaped: the key must hold no quote or backslash, and the handler name must be a valid
// JavaScript property name.
std::string bridge_script(std::string_view key) { return fmt::format(bridge_template, key, message_handler_name); }

// Acts on left clicks that no earlier handler cancelled, and only for the four listed schemes;
// other links keep their default handling. preventDefault comes before the call, so the web view
// does not follow the link as well.
std::string_view opener_script() {
  return R"JS((() => {
  const bridge = window.__TARVIK__;
  if (!bridge) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link || !(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    const url = new URL(link.href, window.location.href);
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    bridge.invoke("plugin:opener/open_url", { url: url.href }).catch((error) => console.error(error));
  });
})();
)JS";
}

// Listens for mousedown, not click, because a window move has to begin while the button is held.
// e.detail counts the presses: 1 starts a drag, 2 toggles maximize. closest() makes a press on a
// descendant of the marked element count too.
std::string_view drag_region_script() {
  return R"JS((() => {
  const bridge = window.__TARVIK__;
  if (!bridge) return;
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const region = e.target instanceof Element ? e.target.closest("[data-tarvik-drag-region]") : null;
    if (!region) return;
    e.preventDefault();
    const operation = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    bridge.invoke("plugin:window/" + operation).catch((error) => console.error(error));
  });
})();
)JS";
}

}  // namespace tarvik::webview
