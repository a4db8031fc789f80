#pragma once
// Which framework operations ("plugin:<facility>/<operation>") a page may
// call, from which window and which kind of page, and the opener's URL scope.
// Built once with the application context; never changed afterwards. The
// application's own commands pass unchecked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

namespace tarvik::desktop {

// The kind of page that calls: one of the application's own pages, or any
// other page with its URL. In a grant, a remote origin's `url` is a wildcard
// pattern for the calling page's URL.
struct CallOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url;

  static CallOrigin local() { return {}; }
  static CallOrigin remote(std::string url) { return {Kind::remote, std::move(url)}; }
  bool operator==(const CallOrigin&) const = default;
};

struct OperationGrant {
  std::vector<std::string> windows;    // window-label wildcard patterns
  std::vector<std::string> web_views;  // web-view-label wildcard patterns
  CallOrigin origin;
  std::optional<uint64_t> scope;  // an entry of `operation_scopes`

  bool operator==(const OperationGrant&) const = default;
};

struct ScopeEntries {
  std::vector<json::Value> allow;  // each a JSON object
  std::vector<json::Value> deny;
};

struct OperationPermissions {
  std::map<std::string, std::vector<OperationGrant>> allowed;  // by full operation name
  std::map<std::string, std::vector<OperationGrant>> denied;
  std::map<uint64_t, ScopeEntries> operation_scopes;
  std::map<std::string, ScopeEntries> facility_scopes;  // by facility name
  bool check_application_commands = false;
};

// One facility's operations granted by default.
struct PermissionManifest {
  std::string facility;
  std::vector<std::string> default_operations;  // operation names without the facility
};

// The framework's twelve manifests: its core (which grants nothing: its
// channel-data operation is exempt from the check), its nine built-in
// facilities, the opener and the window-state facility.
std::vector<PermissionManifest> framework_permission_manifests();

// The 96 operations of the window "main": the default sets of the nine
// built-in facilities plus five window controls, the opener's open-URL and
// the window state's restore and save; the opener limited to "mailto:*",
// "tel:*", "http://*" and "https://*".
OperationPermissions main_window_permissions(const std::vector<PermissionManifest>& manifests);

// The grants of `operation` that apply to the caller, or none.
std::optional<std::vector<OperationGrant>> resolve_operation_access(const OperationPermissions& permissions,
                                                                    std::string_view operation,
                                                                    std::string_view window_label,
                                                                    std::string_view web_view_label,
                                                                    const CallOrigin& origin);

inline constexpr std::string_view channel_data_operation = "plugin:__core__/fetch_channel_data";

// What the bridge holds for admitting framework operations.
struct PermissionCheck {
  std::vector<PermissionManifest> manifests;
  OperationPermissions permissions;

  // Whether the framework operation `name` (full name) may run when one of
  // the application's own pages in the window `window_label` calls it. The
  // channel-data operation always passes.
  bool admits(std::string_view name, std::string_view window_label) const;

  // The opener's open-URL check: fails with "Not allowed to open url {}{}",
  // the second place " with {program}" when the call names a program.
  Status check_open_url(std::string_view url, std::optional<std::string_view> program) const;
};

}  // namespace tarvik::desktop
