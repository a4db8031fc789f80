/*
 * Pins the version parser, the package details, the main window and the built-in application
 * configuration to exact values. The parser is tested with accepted and refused texts, and its
 * SemanticVersion type is then used for the package version. The window tests separate the
 * defaults from what the main window changes, and the last test checks that the assembled
 * configuration contains that same window. A deliberate change to a setting therefore has to be
 * repeated here.
 */
#include "desktop/core/context/application_config.h"

#include <gtest/gtest.h>

namespace tarvik::desktop {
namespace {

TEST(SemanticVersionTest, ReadsValidVersions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  // The expected fields are major, minor, patch, pre-release and build. The pre-release starts at
  // the first hyphen, so later hyphens belong to it, as in "x-y-z.--". The last row is the largest
  // unsigned 64-bit number.
  const Case cases[] = {
      {"0.6.12", {0, 6, 12, "", ""}},
      {"1.0.0-alpha.1+build.5", {1, 0, 0, "alpha.1", "build.5"}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build identifiers may have leading zeros
      {"10.20.30-rc.1+exp.sha.5114f85", {10, 20, 30, "rc.1", "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    Result<SemanticVersion> version = parse_semantic_version(c.text);
    ASSERT_TRUE(version) << c.text << ": " << version.error().message;
    EXPECT_EQ(*version, c.expected) << c.text;
    // Writing the version back must give the input again, which shows that nothing is normalised
    // away, such as the zeros in "001".
    EXPECT_EQ(to_string(*version), c.text);
  }
}

TEST(SemanticVersionTest, RefusesInvalidVersions) {
  // The refusals cover missing or extra numbers, leading zeros in a number or a numeric
  // pre-release part, empty identifiers, a character outside letters, digits and hyphens, a second
  // plus, surrounding blanks and a "v" prefix. 18446744073709551616 is one more than 64 bits can
  // hold, so it must be refused and not wrap to 0.
  const char* cases[] = {
      "",         "1",        "1.2",      "1.2.3.4", "01.2.3",   "1.02.3",      "1.2.03",
      "1.2.3-",   "1.2.3+",   "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", " 1.2.3",
      "1.2.3 ",   "v1.2.3",   "1.-2.3",   "1..3",    "18446744073709551616.0.0", "1.2.3-.a",
  };
  for (const char* text : cases) {
    Result<SemanticVersion> version = parse_semantic_version(text);
    ASSERT_FALSE(version) << text;
    // The message quotes the input untouched, so an empty text appears as two quotes with nothing
    // between them.
    EXPECT_EQ(version.error().message, std::string("invalid semantic version '") + text + "'");
  }
}

TEST(PackageDetailsTest, NamesTheProductAndItsVersion) {
  Result<PackageDetails> details = package_details();
  ASSERT_TRUE(details);
  EXPECT_EQ(details->name, "TARVIK");
  // The same version is also expected as a string in the application configuration test below, so
  // a new release changes both.
  EXPECT_EQ(details->version, (SemanticVersion{0, 6, 12, "", ""}));
  EXPECT_EQ(to_string(details->version), "0.6.12");
  EXPECT_EQ(details->authors, "");
  EXPECT_EQ(details->description, "");
  EXPECT_EQ(details->source_package_name, "tarvik-brenvic");
}

TEST(MainWindowTest, DiffersFromTheDefaultsInExactlySixProperties) {
  // Starting from the defaults and changing six members makes the comparison cover the rest of the
  // window as well: a seventh difference in main_window_config would fail here.
  WindowConfig expected;
  expected.title = "TARVIK";
  expected.width = 1280;
  expected.height = 800;
  expected.transparent = true;
  expected.decorations = false;
  expected.accept_first_mouse = true;
  EXPECT_EQ(main_window_config(), expected);
}

TEST(MainWindowTest, DefaultsAreTheFrameworks) {
  const WindowConfig defaults;
  EXPECT_EQ(defaults.label, "main");
  EXPECT_EQ(defaults.url, (StartPage{StartPage::Kind::app_path, "index.html"}));
  EXPECT_EQ(defaults.width, 800);
  EXPECT_EQ(defaults.height, 600);
  // The flags that start as true are gathered here and those that start as false in the next
  // check. The main window turns decorations off and switches transparent and accept_first_mouse
  // on.
  EXPECT_TRUE(defaults.create && defaults.drag_drop_enabled && defaults.resizable && defaults.maximizable &&
              defaults.minimizable && defaults.closable && defaults.focus && defaults.focusable &&
              defaults.visible && defaults.decorations && defaults.shadow && defaults.allow_link_preview);
  EXPECT_FALSE(defaults.center || defaults.fullscreen || defaults.transparent || defaults.maximized ||
               defaults.always_on_bottom || defaults.always_on_top || defaults.visible_on_all_workspaces ||
               defaults.content_protected || defaults.skip_taskbar || defaults.hidden_title ||
               defaults.accept_first_mouse || defaults.incognito || defaults.zoom_hotkeys_enabled ||
               defaults.browser_extensions_enabled || defaults.use_https_scheme || defaults.javascript_disabled ||
               defaults.disable_input_accessory_view);
  EXPECT_FALSE(defaults.x || defaults.y || defaults.min_width || defaults.max_height || defaults.prevent_overflow ||
               defaults.user_agent || defaults.theme || defaults.devtools || defaults.background_color ||
               defaults.background_throttling || defaults.data_directory || defaults.data_store_identifier ||
               defaults.parent || defaults.proxy_url || defaults.window_effects);
  EXPECT_EQ(defaults.title_bar_style, TitleBarStyle::visible);
  EXPECT_EQ(defaults.scroll_bar_style, ScrollBarStyle::standard);
}

TEST(ApplicationConfigTest, HoldsTheBuiltInSettings) {
  Result<ApplicationConfig> config = application_config();
  // The result must hold a value before it is dereferenced below, so this check stops the test on
  // failure, where an EXPECT would carry on.
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "TARVIK");
  EXPECT_EQ(config->version, "0.6.12");
  EXPECT_EQ(config->identifier, "app.tarvik.desktop");
  EXPECT_FALSE(config->main_binary_name);
  ASSERT_EQ(config->windows.size(), 1u);
  EXPECT_EQ(config->windows[0], main_window_config());
  // Window title and product name have to agree; renaming only one of them fails here.
  EXPECT_EQ(config->windows[0].title, config->product_name);
  EXPECT_TRUE(config->with_global_script_interface);
  EXPECT_FALSE(config->enable_gtk_app_id);
  EXPECT_FALSE(config->tray_icon);

  // The built-in configuration brings no policy, headers, asset scope or capabilities of its own.
  // The permissions granted to the window are checked with the assembled context instead.
  const SecurityConfig& security = config->security;
  EXPECT_FALSE(security.csp || security.dev_csp || security.headers);
  EXPECT_FALSE(security.asset_protocol_enabled);
  EXPECT_TRUE(security.asset_protocol_scope.empty());
  EXPECT_TRUE(security.capabilities.empty());

  ASSERT_TRUE(config->build.dev_url);
  EXPECT_EQ(config->build.dev_url->scheme(), "http");
  // The development address is checked piece by piece, so either spelling of the local host passes
  // as long as it is a loopback address. Port and path have to match exactly.
  EXPECT_TRUE(config->build.dev_url->is_loopback());
  EXPECT_EQ(config->build.dev_url->port(), 5173);
  EXPECT_EQ(config->build.dev_url->path(), "/");
  EXPECT_EQ(config->build.frontend_dist, "../../ui/dist");
  EXPECT_FALSE(config->build.before_dev_command || config->build.before_build_command ||
               config->build.before_bundle_command);

  EXPECT_TRUE(config->bundle.active);
  EXPECT_EQ(config->bundle.targets, "all");
  // Vectors compare in order, so moving an icon within the list fails just as removing one does.
  EXPECT_EQ(config->bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
  EXPECT_EQ(config->bundle.external_bin, std::vector<std::string>{"binaries/whisper-cli"});
  EXPECT_TRUE(config->plugins.empty());
}

}  // namespace
}  // namespace tarvik::desktop
