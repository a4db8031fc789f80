#pragma once
// The Workspaces commands: `workspaces_status`, `workspaces_identity`,
// `workspaces_request`, `workspaces_sign_in`, `workspaces_cancel_sign_in`
// (answered at once), `workspaces_sign_out`, `workspaces_subscribe` and
// `workspaces_unsubscribe` (answered at once). They reject with the display
// text of the client's error, or with a few texts of their own. The user's
// token never reaches the front end; sign-out is local only (nothing is
// revoked at the issuer). A subscribed kernel stream's text messages reach
// the front end as "workspaces-frame" events, and its own end as one
// "workspaces-stream-closed"; an unsubscribe, a re-subscribe with the same
// id or a sign-out ends it with no closed event.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/app/families.h"
#include "desktop/core/app/router.h"
#include "workspaces/config.h"

namespace tarvik::desktop::console::workspaces_family {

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

inline constexpr std::string_view frame_event = "workspaces-frame";
inline constexpr std::string_view stream_closed_event = "workspaces-stream-closed";

struct FramePayload {
  std::string stream_id;
  std::string frame;
  static json::RecordSchema json_schema();
};

struct ClosedPayload {
  std::string stream_id;
  // The read failure's text; null for a close, an ended connection or a
  // frame that could not be emitted.
  std::optional<std::string> error;
  static json::RecordSchema json_schema();
};

CommandFamily workspaces_family();

}  // namespace tarvik::desktop::console::workspaces_family
