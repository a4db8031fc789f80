#pragma once
// The application's built-in configuration: package identity, the one main
// window, front-end and packaging settings. Compiled in as constants; nothing
// reads it from a file. A setting left out holds the framework's default.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/version.h"
#include "platform/url.h"

namespace tarvik::desktop {

inline constexpr std::string_view product_name = "TARVIK";
inline constexpr std::string_view product_version = project_version;
inline constexpr std::string_view product_identifier = "app.tarvik.desktop";
inline constexpr std::string_view main_window_label = "main";

// A version read by the Semantic Versioning 2.0.0 rules.
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;     // without the '-'; empty when none
  std::string build_metadata;  // without the '+'; empty when none

  bool operator==(const SemanticVersion&) const = default;
};

// Fails with "invalid semantic version '{}'".
Result<SemanticVersion> parse_semantic_version(std::string_view text);
std::string to_string(const SemanticVersion& version);

// What the framework answers the page's application-name and version queries
// with. The constant texts are the program's, so they are views.
struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view source_package_name;
};

// Where a window's web view starts.
struct StartPage {
  enum class Kind { app_path, external_url, custom_protocol };
  Kind kind = Kind::app_path;
  std::string target = "index.html";  // an app path resolves against the assets ("/index.html")

  bool operator==(const StartPage&) const = default;
};

struct OverflowMargin {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const OverflowMargin&) const = default;
};

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, overlay };

// One window of the configuration; the defaults are the framework's. Sizes
// and positions are logical pixels.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  StartPage url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<std::variant<bool, OverflowMargin>> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Window";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<std::pair<double, double>> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::vector<std::string>> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;

  bool operator==(const WindowConfig&) const = default;
};

// The main window: frameless and transparent, 1280 x 800, titled with the
// product name, and the first click on it while inactive reaches the page.
WindowConfig main_window_config();

enum class FrontEndPattern { plain };

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::optional<std::map<std::string, std::string>> headers;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;  // no URL scheme for local files
  std::vector<std::string> asset_protocol_scope;
  FrontEndPattern pattern = FrontEndPattern::plain;
  std::vector<std::string> capabilities;
};

struct BuildConfig {
  std::optional<platform::Url> dev_url;  // development builds only
  // Relative to src/desktop, the directory of the desktop application's
  // build configuration; the build compiles that directory's files in.
  std::string frontend_dist;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
};

struct BundleConfig {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;         // relative to src/desktop
  std::vector<std::string> external_bin;  // installed beside the executable
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;

  std::vector<WindowConfig> windows;
  bool with_global_script_interface = false;
  bool macos_private_api = false;
  bool enable_gtk_app_id = false;
  std::optional<std::string> tray_icon;
  SecurityConfig security;

  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // facility settings: none
};

// Fails only if one of its constant texts does not parse.
Result<ApplicationConfig> application_config();
Result<PackageDetails> package_details();

}  // namespace tarvik::desktop
