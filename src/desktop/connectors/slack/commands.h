#pragma once
// The Slack connector's commands, local-dev only:
//
//   slack_connections_status         the control plane's Slack status, as read
//   slack_connections_set_primary    `identity`: confirms the workspace is linked (null)
//   slack_connections_disconnect     `identity`: unlinks the workspace (null)
//   slack_connections_start          opens a relay session and its authorize page: {"sessionId"}
//   slack_connections_poll           `sessionId`: pending, or claimed, checked and stored
//   slack_connections_open_join      opens the onboarding workspace's join link (null)
//
// The first three are refused in the employee distribution with the
// management text, the other three with the vault text, before anything is
// read or sent.

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/slack/records.h"

namespace tarvik::desktop::connectors::slack {

inline constexpr std::string_view management_refused_text =
    "This connector management command is not enabled in employee desktop builds";

// The row of slack_connections_status: GET "/v1/connectors/slack/status".
ControlPlaneTable slack_status_table();

Status slack_connections_set_primary(const CommandContext& context, std::string identity);
Status slack_connections_disconnect(const CommandContext& context, std::string identity);

CommandFamily slack_connector_family();

}  // namespace tarvik::desktop::connectors::slack
