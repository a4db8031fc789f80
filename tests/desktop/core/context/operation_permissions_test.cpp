/*
 * Pins down which operations a page in the main window may call and which URLs it may have opened.
 * The tests of the real grants start from main_check, which resolves the framework's manifests
 * into permissions and keeps both in one PermissionCheck. Those tests then ask by operation name
 * and label through admits, or by URL through check_open_url. Rules the real grants do not
 * exercise, such as web view patterns, remote origins and denials, are tested on permissions
 * filled in by hand. No state is shared between tests, since each builds its own check.
 */
#include "desktop/core/context/operation_permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace tarvik::desktop {
namespace {

// The permissions are resolved while the manifests are still in place, and only then are both
// moved into the result; moving the manifests first would leave nothing to resolve from.
PermissionCheck main_check() {
  std::vector<PermissionManifest> manifests = framework_permission_manifests();
  OperationPermissions permissions = main_window_permissions(manifests);
  return PermissionCheck{std::move(manifests), std::move(permissions)};
}

// The totals are tied together: the per-facility counts below add up to the 96 allowed keys, so a
// newly granted operation changes both. Twelve manifests give only eleven facility names, so one
// of them contributes no key under a name of its own.
TEST(OperationPermissionsTest, GrantsNinetySixOperationsToTheMainWindowOnly) {
  PermissionCheck check = main_check();
  EXPECT_EQ(check.manifests.size(), 12u);
  const OperationPermissions& permissions = check.permissions;
  ASSERT_EQ(permissions.allowed.size(), 96u);
  std::map<std::string, int> per_facility;
  for (const auto& [key, grants] : permissions.allowed) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It has to hold before the next line cuts the key at offset 7.
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    // For "plugin:window/close" the slash is at 13, so six characters are taken from offset 7,
    // giving "window".
    per_facility[key.substr(7, key.find('/') - 7)]++;
    ASSERT_EQ(grants.size(), 1u) << key;
    // The whole grant is compared: the window label main, no web view pattern, local pages only
    // and no further value. A grant that also reached a remote page would fail here.
    EXPECT_EQ(grants[0], (OperationGrant{{"main"}, {}, CallOrigin::local(), std::nullopt})) << key;
  }
  EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 7},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 1},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 11},
                                                      {"webview", 4},
                                                      {"window", 31},
                                                      {"window-state", 2}}));
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_TRUE(permissions.operation_scopes.empty());
  EXPECT_FALSE(permissions.check_application_commands);
  ASSERT_EQ(permissions.facility_scopes.size(), 1u);
  const ScopeEntries& opener = permissions.facility_scopes.at("opener");
  ASSERT_EQ(opener.allow.size(), 4u);
  const char* patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  // Comparing the written JSON, such as {"url":"mailto:*"}, also fixes the order of the entries
  // and rejects one that names a program as well.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(json::to_string(opener.allow[i]), std::string(R"({"url":")") + patterns[i] + "\"}");
  EXPECT_TRUE(opener.deny.empty());
}

TEST(OperationPermissionsTest, AdmitsTheMainWindowsOperations) {
  PermissionCheck check = main_check();
  struct Case {
    const char* name;
    bool admitted;
  };
  // Names are matched exactly: a capital letter, a trailing space or a missing "plugin:" prefix is
  // enough for refusal. Being refused maximize while toggle_maximize is admitted shows that each
  // operation needs its own grant.
  const Case cases[] = {
      {"plugin:window/start_dragging", true},
      {"plugin:window/minimize", true},
      {"plugin:window/toggle_maximize", true},
      {"plugin:window/internal_toggle_maximize", true},
      {"plugin:window/close", true},
      {"plugin:window/set_focus", true},
      {"plugin:window/scale_factor", true},
      {"plugin:window/inner_size", true},
      {"plugin:app/version", true},
      {"plugin:event/listen", true},
      {"plugin:path/join", true},
      {"plugin:webview/internal_toggle_devtools", true},
      {"plugin:tray/new", true},  // admitted here; no tray facility takes it
      {"plugin:opener/open_url", true},
      {"plugin:window-state/restore_state", true},
      {"plugin:window-state/save_window_state", true},
      {channel_data_operation.data(), true},
      {"plugin:window/show", false},
      {"plugin:window/hide", false},
      {"plugin:window/maximize", false},
      {"plugin:window/unminimize", false},
      {"plugin:window/set_size", false},
      {"plugin:window/set_position", false},
      {"plugin:window/set_title", false},
      {"plugin:window/create", false},
      {"plugin:window/start_resize_dragging", false},
      {"plugin:webview/create_webview", false},
      {"plugin:app/app_hide", false},
      {"plugin:opener/open_path", false},
      {"plugin:opener/reveal_item_in_dir", false},
      {"plugin:window-state/filename", false},
      {"plugin:window/Minimize", false},
      {"plugin:window/minimize ", false},
      {"window/minimize", false},
      {"plugin:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check.admits(c.name, "main"), c.admitted) << c.name;
}

TEST(OperationPermissionsTest, RefusesEveryOtherWindowAndRemotePages) {
  PermissionCheck check = main_check();
  // The label must match as a whole, so both the shorter "mai" and the longer "main2" fail. A star
  // has meaning only in a grant's pattern, not in the label being asked about.
  for (const char* label : {"main2", "Main", "settings", "", "mai", "*"})
    EXPECT_FALSE(check.admits("plugin:window/scale_factor", label)) << label;
  // Window, web view and operation are the same in both calls, so the origin alone decides between
  // refusal here and admission below.
  EXPECT_FALSE(resolve_operation_access(check.permissions, "plugin:window/scale_factor", "main", "main",
                                        CallOrigin::remote("https://example.com/")));
  EXPECT_TRUE(resolve_operation_access(check.permissions, "plugin:window/scale_factor", "main", "main",
                                       CallOrigin::local()));
}

TEST(OperationPermissionsTest, ResolvesWebViewPatternsRemoteOriginsAndDenials) {
  OperationPermissions permissions;
  // The first list holds window patterns and the second web view patterns; "panel-*" is therefore
  // matched against the fourth argument of the calls below, whatever the window is called.
  const OperationGrant panels{{}, {"panel-*"}, CallOrigin::local(), 7};
  const OperationGrant docs{{"main"}, {}, CallOrigin::remote("https://docs.example.com/*"), std::nullopt};
  permissions.allowed["plugin:window/title"] = {panels, docs};
  permissions.allowed["plugin:window/close"] = {panels};
  // The same grant stands on both sides, so the close request below matches an allowance and a
  // denial at once, and the denial has to win.
  permissions.denied["plugin:window/close"] = {panels};

  using Grants = std::optional<std::vector<OperationGrant>>;
  const CallOrigin local = CallOrigin::local();
  // The answer is the list of grants that matched, not a plain yes: the docs grant for the same
  // operation is left out because neither its window nor its origin fits.
  EXPECT_EQ(resolve_operation_access(permissions, "plugin:window/title", "any", "panel-1", local), Grants({panels}));
  // Without the hyphen "panel" does not match "panel-*", and no match gives nullopt rather than an
  // empty list.
  EXPECT_EQ(resolve_operation_access(permissions, "plugin:window/title", "any", "panel", local), std::nullopt);
  EXPECT_EQ(resolve_operation_access(permissions, "plugin:window/title", "main", "main",
                                     CallOrigin::remote("https://docs.example.com/guide/a")),
            Grants({docs}));
  EXPECT_EQ(resolve_operation_access(permissions, "plugin:window/title", "main", "main",
                                     CallOrigin::remote("https://evil.example.com/")),
            std::nullopt);
  EXPECT_EQ(resolve_operation_access(permissions, "plugin:window/close", "any", "panel-1", local), std::nullopt);
  // An operation with no entry at all gets the same nullopt as a denied one.
  EXPECT_EQ(resolve_operation_access(permissions, "plugin:window/hide", "any", "panel-1", local), std::nullopt);
}

TEST(OperationPermissionsTest, OpensOnlyUrlsInTheOpenerScope) {
  PermissionCheck check = main_check();
  struct Case {
    const char* url;
    std::optional<std::string_view> program;
    const char* refusal;  // nullptr: admitted
  };
  const Case cases[] = {
      {"https://example.com/docs?q=1", std::nullopt, nullptr},
      {"http://localhost:8080/", std::nullopt, nullptr},
      {"https://", std::nullopt, nullptr},
      {"mailto:someone@example.com", std::nullopt, nullptr},
      {"tel:+15551234", std::nullopt, nullptr},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"ftp://example.com/file", std::nullopt, "Not allowed to open url ftp://example.com/file"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"HTTPS://EXAMPLE.COM/", std::nullopt, "Not allowed to open url HTTPS://EXAMPLE.COM/"},
      {" https://example.com/", std::nullopt, "Not allowed to open url  https://example.com/"},
      {"", std::nullopt, "Not allowed to open url "},
      {"https://example.com/", "firefox", "Not allowed to open url https://example.com/ with firefox"},
      {"file:///tmp/x", "xdg-open", "Not allowed to open url file:///tmp/x with xdg-open"},
  };
  for (const Case& c : cases) {
    Status status = check.check_open_url(c.url, c.program);
    if (c.refusal == nullptr) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a successful status.
      EXPECT_TRUE(status) << c.url << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status) << c.url;
      EXPECT_EQ(status.error().message, c.refusal);
    }
  }
}

TEST(OperationPermissionsTest, ScopeEntriesNamingAProgramAndDenials) {
  PermissionCheck check;
  ScopeEntries& scope = check.permissions.facility_scopes["opener"];
  // An entry with a program covers calls naming that program, and an entry without one covers only
  // calls that name none. That is why chromium is refused below although the second entry matches
  // its URL.
  scope.allow.push_back(json::Value::object({{"url", "https://*"}, {"program", "firefox"}}));
  scope.allow.push_back(json::Value::object({{"url", "https://*"}}));
  scope.deny.push_back(json::Value::object({{"url", "https://blocked.example/*"}}));
  EXPECT_TRUE(check.check_open_url("https://a.example/", "firefox"));
  EXPECT_TRUE(check.check_open_url("https://a.example/", std::nullopt));
  EXPECT_FALSE(check.check_open_url("https://a.example/", "chromium"));
  EXPECT_FALSE(check.check_open_url("https://blocked.example/x", std::nullopt));
}

}  // namespace
}  // namespace tarvik::desktop
