#pragma once
// Drives a real web view from a test: a private home for the web engine,
// the GTK main loop pumped until a condition holds, scripts run in the page
// with their answers as JSON, bridge calls, and the colours of a snapshot.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_services.h"

namespace tarvik::testing {

// Registers a gtest environment that points HOME and the XDG directories at
// a temporary directory for the whole test binary. Call once, at static
// initialisation.
bool use_private_home();

// Runs the main loop until `done` answers true (true) or the time-out (false).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));
void pump_for(std::chrono::milliseconds duration);

// Runs the body of an async function in the page and answers its value as
// JSON, or "script failed: <message>". `args` (a{sv}, floating) become
// the function's named arguments.
std::string run_in_page(WebKitWebView* view, const std::string& body, GVariant* args = nullptr);

// The settled value of window.__TARVIK__.invoke(cmd, args) as the JSON
// string {"resolved": v} or {"rejected": v}.
std::string invoke_in_page(WebKitWebView* view, const std::string& cmd, const std::string& args_json = "{}");

// invoke_in_page's answer for a rejection with a JSON string.
std::string rejected_text(std::string_view text);

// An opener that keeps the URLs it was asked to open instead of opening them.
class RecordingOpener final : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    urls.emplace_back(url);
    return ok();
  }
  Status open_path(const std::filesystem::path&) override { return make_error("not used"); }
  Status reveal(const std::filesystem::path&) override { return make_error("not used"); }
  std::vector<std::string> urls;
};

// A snapshot of the visible region: how many pixels of each ARGB colour.
std::map<std::uint32_t, int> snapshot_colours(WebKitWebView* view);

}  // namespace tarvik::testing
