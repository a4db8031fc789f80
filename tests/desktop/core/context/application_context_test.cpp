/*
 * Builds complete application contexts from the fixture assets and checks that icon,
 * configuration, package details, permissions, assets and global scripts all arrive in them. The
 * context tests go through one helper that creates a fresh context for each call. The
 * GlobalScripts tests leave the context aside and run the scripts in a script engine, with and
 * without the bridge that those scripts call. There the order matters: the first script creates
 * the object that the other two extend.
 */
#include "desktop/core/context/application_context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/core/context/global_scripts.h"
#include "desktop/core/context/script_engine.h"

namespace tarvik::desktop {

// Declared outside the unnamed namespace on purpose. Inside it this would name a different
// function, local to this source, and the link would fail.
std::span<const EmbeddedAssetEntry> fixture_assets();

namespace {

// GoogleTest's ASSERT macros return without a value, so they cannot be used in a function that
// returns a context. A failure is therefore only recorded here before the value is taken.
ApplicationContext build() {
  Result<ApplicationContext> context = create_generated_context(EmbeddedAssetTable(fixture_assets(), {"'h'"}));
  EXPECT_TRUE(context) << context.error().message;
  return std::move(context).value();
}

struct Pixel {
  uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

TEST(ApplicationContextTest, DefaultWindowIconIsAFrameAroundATransparentSquare) {
  ApplicationContext context = build();
  EXPECT_FALSE(context.application_icon);
  ASSERT_TRUE(context.default_window_icon);
  const IconImage& icon = *context.default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 columns by 32 rows by 4 bytes for each pixel make 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row with four bytes each. Column 27 of row 26 is pixel 26 * 32 + 27 =
  // 859 and starts at byte 3436.
  auto at = [&](size_t column, size_t row) {
    const uint8_t* p = &icon.rgba[(row * 32 + column) * 4];
    return Pixel{p[0], p[1], p[2], p[3]};
  };
  const Pixel frame{26, 26, 46, 255};
  const Pixel hole{0, 0, 0, 0};
  // The positions sit on both sides of each edge: columns and rows 6 to 26 are transparent, while
  // 5 and 27 already belong to the frame.
  const std::pair<std::pair<size_t, size_t>, Pixel> cases[] = {
      {{0, 0}, frame}, {{6, 6}, hole},  {{26, 26}, hole},  {{27, 27}, frame}, {{5, 6}, frame},
      {{6, 5}, frame}, {{26, 6}, hole}, {{27, 26}, frame}, {{31, 31}, frame}, {{16, 16}, hole},
  };
  for (const auto& [position, expected] : cases)
    EXPECT_EQ(at(position.first, position.second), expected) << position.first << "," << position.second;
  size_t opaque = 0;
  // The comparison adds 1 for each frame pixel. The hole is 21 by 21, or 441 pixels, which leaves
  // 1024 - 441 = 583.
  for (size_t i = 0; i < 1024; ++i) opaque += at(i % 32, i / 32) == frame;
  EXPECT_EQ(opaque, 583u);
  EXPECT_EQ(icon.rgba.data(), default_window_icon_pixels().data());  // constant data, not a copy
}

TEST(ApplicationContextTest, JoinsConfigurationPackagePermissionsAndAssets) {
  ApplicationContext context = build();
  ASSERT_EQ(context.configuration.windows.size(), 1u);
  EXPECT_EQ(context.configuration.windows[0].label, "main");
  EXPECT_TRUE(context.configuration.windows[0].transparent);  // the start-up may switch it off later
  EXPECT_EQ(context.package_info.name, context.configuration.product_name);
  // Equal text at different addresses shows that the two names are separate strings, so changing
  // one leaves the other alone.
  EXPECT_NE(context.package_info.name.data(), context.configuration.product_name.data());
  EXPECT_EQ(context.package_info.authors, "");
  // Granting or withdrawing a permission changes this number, so it has to be updated together
  // with the list.
  EXPECT_EQ(context.permission_check.permissions.allowed.size(), 96u);
  EXPECT_TRUE(context.permission_check.admits("plugin:window/close", "main"));
  EXPECT_EQ(context.front_end_pattern, FrontEndPattern::plain);

  ASSERT_NE(context.assets, nullptr);
  // Lookups do not depend on this call: the context thread tests read assets without it.
  context.assets->prepare();
  std::optional<Asset> page = context.assets->get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("fixture page"), std::string::npos);
  EXPECT_EQ(context.assets->csp_hashes("/index.html"), std::vector<std::string>{"'h'"});

  ASSERT_TRUE(context.global_scripts);
  ASSERT_EQ(context.global_scripts->size(), 3u);
  // The same address means that the context refers to the shared script list and holds no copy of
  // it.
  EXPECT_EQ(context.global_scripts->data(), global_scripts().data());
}

TEST(ApplicationContextTest, TwoBuildsHaveTheSameContents) {
  ApplicationContext a = build();
  ApplicationContext b = build();
  EXPECT_EQ(a.configuration.windows, b.configuration.windows);
  EXPECT_EQ(a.configuration.bundle.icons, b.configuration.bundle.icons);
  EXPECT_EQ(a.configuration.build.dev_url, b.configuration.build.dev_url);
  EXPECT_EQ(a.package_info.name, b.package_info.name);
  EXPECT_EQ(a.package_info.version, b.package_info.version);
  EXPECT_EQ(a.permission_check.permissions.allowed, b.permission_check.permissions.allowed);
  // Assets are compared by number only; their contents are checked against the files in the
  // embedded asset tests.
  EXPECT_EQ(a.assets->list().size(), b.assets->list().size());
}

TEST(GlobalScriptsTest, FacilityScriptsNeedTheFrameworkObject) {
  // The engine has the bridge, but the first script is skipped. The other two must then finish
  // without throwing and must not create the object themselves.
  ScriptEngine engine(true);
  EXPECT_EQ(engine.run(global_scripts()[1]), "undefined");
  EXPECT_EQ(engine.run(global_scripts()[2]), "undefined");
  EXPECT_EQ(engine.run("typeof window.__TARVIK_FRAMEWORK__"), R"("undefined")");
}

TEST(GlobalScriptsTest, FrameworkScriptNeedsTheBridge) {
  ScriptEngine engine(false);
  for (std::string_view script : global_scripts()) EXPECT_EQ(engine.run(script), "undefined");
  // The engine returns a string result with its quotes, so this is the text from typeof, while a
  // script without a result gives the bare word undefined.
  EXPECT_EQ(engine.run("typeof window.__TARVIK_FRAMEWORK__"), R"("undefined")");
}

TEST(GlobalScriptsTest, OperationsCallTheBridgeByTheirWireNames) {
  ScriptEngine engine(true);
  // The scripts run in list order, and a failure stops the test because the calls below need the
  // object to be complete.
  for (std::string_view script : global_scripts()) ASSERT_EQ(engine.run(script), "undefined");
  EXPECT_EQ(engine.run("Object.keys(window.__TARVIK_FRAMEWORK__).sort().join()"),
            R"("app,core,dpi,event,image,menu,mocks,opener,path,tray,webview,webviewWindow,window,windowState")");
  // These calls cover the optional arguments. Without a program name openUrl sends no "with" key
  // at all, and saveWindowState without flags sends 63, while SIZE alone is 1.
  engine.run(R"JS(const f = window.__TARVIK_FRAMEWORK__;
    f.window.startDragging(); f.window.toggleMaximize(); f.app.getVersion();
    f.opener.openUrl("https://example.com/"); f.opener.openUrl("https://example.com/", "firefox");
    f.windowState.saveWindowState(); f.windowState.restoreState("main", f.windowState.StateFlags.SIZE);
    f.event.listen("control-plane-ready", () => {});)JS");
  // The engine's bridge logs each call in order. A command is stored with its arguments, or null
  // if it has none, and a listener with its event name.
  EXPECT_EQ(engine.run("window.calls"),
            R"([["plugin:window/start_dragging",null],["plugin:window/toggle_maximize",null],)"
            R"(["plugin:app/version",null],["plugin:opener/open_url",{"url":"https://example.com/"}],)"
            R"(["plugin:opener/open_url",{"url":"https://example.com/","with":"firefox"}],)"
            R"(["plugin:window-state/save_window_state",{"flags":63}],)"
            R"(["plugin:window-state/restore_state",{"label":"main","flags":1}],["listen","control-plane-ready"]])");
  // Running the scripts again changes nothing.
  for (std::string_view script : global_scripts()) engine.run(script);
  EXPECT_EQ(engine.run("Object.keys(window.__TARVIK_FRAMEWORK__).length"), "14");
}

}  // namespace
}  // namespace tarvik::desktop
