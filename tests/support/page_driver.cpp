/*
 * Turns WebKitGTK's asynchronous calls into blocking ones for tests. Each starts its operation,
 * then runs GLib's default main context on the calling thread until a callback marks a local
 * struct as done. Commands sent to the page's bridge go through the general script runner, so
 * their results arrive JSON-encoded twice. A global test environment points HOME and the XDG
 * directories at a temporary tree before the first test runs.
 */
#include "support/page_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "support/scoped_env.h"

namespace tarvik::testing {

namespace {

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    auto home = platform::TempDir::create("webview-home-");
    ASSERT_TRUE(home) << home.error().message;
    home_.emplace(std::move(home).value());
    const auto& root = home_->path();
    for (const char* dir : {"config", "data", "cache/mesa_shader_cache", "runtime"})
      std::filesystem::create_directories(root / dir);
    // The XDG rules want the runtime directory open to its owner alone; this replaces whatever
    // mode the umask left with 0700.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    env_.emplace();
    env_->set("HOME", root.string())
        .set("XDG_CONFIG_HOME", (root / "config").string())
        .set("XDG_DATA_HOME", (root / "data").string())
        .set("XDG_CACHE_HOME", (root / "cache").string())
        .set("XDG_RUNTIME_DIR", (root / "runtime").string())
        .set("NO_AT_BRIDGE", "1");  // no accessibility bus here
  }
  void TearDown() override {
    // The variables go before the directory they name, so the ScopedEnv never outlives its paths.
    env_.reset();
    home_.reset();
  }

 private:
  std::optional<platform::TempDir> home_;
  std::optional<test_support::ScopedEnv> env_;
};

}  // namespace

// GoogleTest takes ownership of the environment and runs its SetUp inside RUN_ALL_TESTS, so this
// has to be called earlier. The constant result lets a namespace-scope initialiser make the call.
bool use_private_home() {
  ::testing::AddGlobalTestEnvironment(new PrivateHome);
  return true;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. The limit is checked only between iterations: a slow callback can overrun it.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block, which keeps the deadline in force when no event comes; the
    // sleep stops an idle loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

std::string run_in_page(WebKitWebView* view, const std::string& body, GVariant* args) {
  struct Outcome {
    bool done = false;
    std::string json;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->json = std::string("script failed: ") + error->message;
          g_error_free(error);
        } else {
          gchar* text = jsc_value_to_json(value, 0);
          // A value JSON cannot express, such as undefined, gives a null text.
          out->json = text != nullptr ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; })) << "no answer to: " << body;
  return outcome.json;
}

// The command and its arguments travel as function parameters, so they need no quoting for the
// script. A result of 5 comes back as "{\"resolved\":5}", outer quotes and backslashes included.
// JSON.parse runs inside the try, so malformed arguments also show up as a rejection.
std::string invoke_in_page(WebKitWebView* view, const std::string& cmd, const std::string& args_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "cmd", g_variant_new_string(cmd.c_str()));
  g_variant_builder_add(&args, "{sv}", "argsText", g_variant_new_string(args_json.c_str()));
  return run_in_page(view, R"(
      try {
        const value = await window.__TARVIK__.invoke(cmd, JSON.parse(argsText));
        return JSON.stringify({ resolved: value === undefined ? "undefined" : value });
      } catch (e) {
        return JSON.stringify({ rejected: e });
      })",
                     g_variant_builder_end(&args));
}

// Builds the twice-encoded form for comparison: no gives "{\"rejected\":\"no\"}". The text is
// inserted unescaped.
std::string rejected_text(std::string_view text) {
  return std::string(R"("{\"rejected\":\")") + std::string(text) + R"(\"}")";
}

// Counts the visible pixels by their raw 32-bit value; the map is empty when no snapshot was
// obtained.
std::map<std::uint32_t, int> snapshot_colours(WebKitWebView* view) {
  struct Pending {
    cairo_surface_t* surface = nullptr;
    bool done = false;
  } pending;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        p->done = true;
      },
      &pending);
  std::map<std::uint32_t, int> colours;
  if (!pump_until([&] { return pending.done; }) || pending.surface == nullptr) return colours;
  cairo_surface_t* surface = pending.surface;
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ++colours[reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]];
  cairo_surface_destroy(surface);
  return colours;
}

}  // namespace tarvik::testing

// Leaks that GTK, fontconfig, the accessibility bridge and the JavaScript
// engine leave at exit, none of them reachable from our code. Every binary
// that drives a web view links this file.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook by name. A pattern matches any frame of the allocation's stack,
  // so allocations made in callbacks beneath these libraries are hidden too.
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n";
}
