#pragma once
// JavaScriptCore contexts for running the page-side scripts without a web
// view.

#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace tarvik::desktop {

// One engine for the whole run: destroying it calls back into this binary's
// copy of a libstdc++ inline function, which UBSan's vptr check misreads.
inline JSCVirtualMachine* shared_machine() {
  static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
  return machine;
}

// A JavaScriptCore context with `window` as its global object and, when
// `with_bridge`, a bridge that records the calls it gets.
class ScriptEngine {
 public:
  explicit ScriptEngine(bool with_bridge) : context_(jsc_context_new_with_virtual_machine(shared_machine())) {
    run("var window = globalThis;");
    if (with_bridge)
      run(R"JS(window.calls = [];
        window.__TARVIK__ = Object.freeze({
          invoke: (cmd, args) => { window.calls.push([cmd, args === undefined ? null : args]); return Promise.resolve(null); },
          listen: (event, handler) => { window.calls.push(["listen", event]); return () => {}; },
          ready: () => Promise.resolve(),
        });)JS");
  }
  ~ScriptEngine() { g_object_unref(context_); }

  // The value of `code` as JSON text (or "undefined"), or the exception's text.
  std::string run(std::string_view code) {
    JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      text = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else if (jsc_value_is_undefined(value)) {
      text = "undefined";
    } else {
      char* json = jsc_value_to_json(value, 0);
      text = json != nullptr ? json : "";
      g_free(json);
    }
    g_object_unref(value);
    return text;
  }

 private:
  JSCContext* context_;
};

}  // namespace tarvik::desktop
