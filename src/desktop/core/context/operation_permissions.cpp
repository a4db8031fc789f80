#include "desktop/core/context/operation_permissions.h"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>

#include "desktop/core/context/application_config.h"

namespace tarvik::desktop {

namespace {

// Shell-style wildcards; without FNM_PATHNAME '*' also runs over '/'.
bool wildcard_match(const std::string& pattern, std::string_view text) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcard_match(p, text); });
}

bool origin_matches(const CallOrigin& grant, const CallOrigin& caller) {
  if (grant.kind != caller.kind) return false;
  return grant.kind == CallOrigin::Kind::local || wildcard_match(grant.url, caller.url);
}

std::string operation_key(std::string_view facility, std::string_view operation) {
  return fmt::format("plugin:{}/{}", facility, operation);
}

// An entry without "program" admits only calls that name none; one with it
// only calls that name that program.
bool scope_entry_matches(const json::Value& entry, std::string_view url, std::optional<std::string_view> program) {
  const json::Value* pattern = entry.find("url");
  if (pattern == nullptr || !pattern->is_string() || !wildcard_match(pattern->as_string(), url)) return false;
  const json::Value* named = entry.find("program");
  if (named == nullptr || !named->is_string()) return !program.has_value();
  return program.has_value() && *program == named->as_string();
}

bool any_entry_matches(const std::vector<json::Value>& entries, std::string_view url,
                       std::optional<std::string_view> program) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const json::Value& entry) { return scope_entry_matches(entry, url, program); });
}

}  // namespace

std::vector<PermissionManifest> framework_permission_manifests() {
  return {
      {"__core__", {}},
      {"app",
       {"name", "version", "identifier", "framework_version", "bundle_type", "register_listener",
        "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
        "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
        "set_icon"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "title",
        "theme", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "internal_toggle_maximize"}},
      // The add-on facilities grant nothing by default: the application
      // names the operations it takes from them.
      {"opener", {}},
      {"window-state", {}},
  };
}

OperationPermissions main_window_permissions(const std::vector<PermissionManifest>& manifests) {
  OperationPermissions permissions;
  auto grant = [&](std::string_view facility, std::string_view operation) {
    permissions.allowed[operation_key(facility, operation)].push_back(
        OperationGrant{.windows = {std::string(main_window_label)}, .web_views = {}, .origin = {}, .scope = {}});
  };
  for (const PermissionManifest& manifest : manifests)
    for (const std::string& operation : manifest.default_operations) grant(manifest.facility, operation);
  for (std::string_view operation : {"close", "minimize", "toggle_maximize", "start_dragging", "set_focus"})
    grant("window", operation);
  grant("opener", "open_url");
  grant("window-state", "restore_state");
  grant("window-state", "save_window_state");

  ScopeEntries& opener = permissions.facility_scopes["opener"];
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back(json::Value::object({{"url", pattern}}));
  return permissions;
}

std::optional<std::vector<OperationGrant>> resolve_operation_access(const OperationPermissions& permissions,
                                                                    std::string_view operation,
                                                                    std::string_view window_label,
                                                                    std::string_view web_view_label,
                                                                    const CallOrigin& origin) {
  const std::string key(operation);
  if (permissions.denied.contains(key)) return std::nullopt;
  auto found = permissions.allowed.find(key);
  if (found == permissions.allowed.end()) return std::nullopt;
  std::vector<OperationGrant> applying;
  for (const OperationGrant& grant : found->second) {
    if (!origin_matches(grant.origin, origin)) continue;
    if (any_match(grant.web_views, web_view_label) || any_match(grant.windows, window_label))
      applying.push_back(grant);
  }
  if (applying.empty()) return std::nullopt;
  return applying;
}

bool PermissionCheck::admits(std::string_view name, std::string_view window_label) const {
  if (name == channel_data_operation) return true;
  // A page's web view carries its window's label.
  return resolve_operation_access(permissions, name, window_label, window_label, CallOrigin::local()).has_value();
}

Status PermissionCheck::check_open_url(std::string_view url, std::optional<std::string_view> program) const {
  auto refused = [&] {
    return make_error(
        fmt::format("Not allowed to open url {}{}", url, program ? fmt::format(" with {}", *program) : ""));
  };
  auto scope = permissions.facility_scopes.find("opener");
  if (scope == permissions.facility_scopes.end()) return refused();
  if (any_entry_matches(scope->second.deny, url, program)) return refused();
  if (!any_entry_matches(scope->second.allow, url, program)) return refused();
  return ok();
}

}  // namespace tarvik::desktop
