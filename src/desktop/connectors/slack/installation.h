#pragma once
// Installing a Slack workspace through the auth relay (local-dev only). The
// desktop keeps nothing between calls: the front end holds the relay session
// id and polls; the relay holds the session and its installation; the
// control plane keeps the stored account.
//
// One poll, in this order: read the session; while it is pending answer so;
// once completed (or claimed by an earlier poll, whose check or store
// failed) claim the installation, build the account record, check its bot
// token with Slack's auth.test, store it in the control plane, and answer
// with the workspace's identity and name.

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/auth/connector_relay_records.h"
#include "desktop/core/app/router.h"
#include "desktop/connectors/slack/records.h"

namespace tarvik::desktop::connectors::slack {

inline constexpr std::string_view relay_not_configured_text =
    "Slack connections are not configured for this app yet. Set SLACK_AUTH_RELAY_BASE_URL and "
    "SLACK_AUTH_RELAY_ADMIN_TOKEN first.";
inline constexpr std::string_view failed_session_text = "Slack connection failed before completion";

// Starts a relay session for "slack" and opens its authorize page.
Result<auth::ConnectionStartResult> slack_connections_start(const CommandContext& context);
Result<SlackConnectionPollResult> slack_connections_poll(const CommandContext& context, std::string session_id);
// Opens the onboarding workspace's join link.
Status slack_connections_open_join(const CommandContext& context);

}  // namespace tarvik::desktop::connectors::slack
