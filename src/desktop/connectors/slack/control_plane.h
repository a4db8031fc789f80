#pragma once
// The control plane's Slack connector endpoints. Every call has a 30-second
// time-out, the desktop session's bearer and the shared failure texts; a 2xx
// reply must be one SlackConnectionsStatus, and one that is not fails with
// "invalid control-plane JSON for {label}: {}" and the JSON reader's own text
// (with its position).

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/control_plane/call.h"
#include "desktop/core/app/app_state.h"
#include "desktop/connectors/slack/records.h"

namespace tarvik::desktop::connectors::slack {

inline constexpr std::chrono::seconds slack_control_plane_timeout{30};
inline constexpr ReplyPolicy slack_reply_policy{.json_style = JsonErrorStyle::reader};
inline constexpr std::string_view slack_status_path = "/v1/connectors/slack/status";
inline constexpr std::string_view slack_status_label = "load Slack connector status";

// GET "/v1/connectors/slack/status", "load Slack connector status".
Result<SlackConnectionsStatus> load_slack_connections_status(AppState& state);

// POST "/v1/connectors/slack/disconnect" with {"identity": identity},
// "disconnect Slack connector account".
Result<SlackConnectionsStatus> disconnect_slack_connector_account(AppState& state, std::string identity);

// PUT "/v1/connectors/slack/account" with the request, "store Slack
// connector account".
Result<SlackConnectionsStatus> store_slack_connector_account(AppState& state,
                                                             const SlackConnectorAccountUpsertRequest& request);

}  // namespace tarvik::desktop::connectors::slack
