#pragma once
// The Workspaces commands: `workspaces_status`, `workspaces_identity`,
// `workspaces_request`, `workspaces_sign_in`, `workspaces_cancel_sign_in`
// (answered at once) and `workspaces_sign_out`. They reject with the display
// text of the client's error, or with a few texts of their own. The user's
// token never reaches the front end; sign-out is local only (nothing is
// revoked at the issuer).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/families.h"
#include "desktop/core/router.h"
#include "workspaces/config.h"

namespace tarvik::desktop::workspaces_family {

inline constexpr std::string_view sign_in_cancelled_text = "sign-in was cancelled";
inline constexpr std::string_view open_page_failed_text = "failed to open the sign-in page: {}";
inline constexpr std::string_view no_browser_text = "there is no browser to open it in";

struct WorkspacesStatusReply {
  bool signed_in = false;
  std::string kernel_url;
  std::string issuer;
  std::string audience;
  workspaces::EnvironmentSources sources;
  std::optional<std::string> config_path;
  std::string config_file;
  static json::RecordSchema json_schema();
};

std::vector<CommandEntry> workspaces_commands();
CommandFamily workspaces_family();

}  // namespace tarvik::desktop::workspaces_family
