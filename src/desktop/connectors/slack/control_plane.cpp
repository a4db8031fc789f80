/*
 * Makes the Slack connector's control-plane calls: reading the status, unlinking an identity and
 * storing an account. Each takes its request from one helper, which fixes the time-out and the
 * reply policy, and each reads the reply as the same status record.
 */
#include "desktop/connectors/slack/control_plane.h"

#include "desktop/core/control_plane/call.h"

namespace tarvik::desktop::connectors::slack {

namespace {

using platform::HttpMethod;

// The default empty body is what the GET uses; the two writing calls pass JSON.
ControlPlaneRequest slack_request(HttpMethod method, std::string_view path, std::string_view label,
                                  ControlPlaneBody body = {}) {
  return ControlPlaneRequest{
      .method = method,
      .path = control_plane_path(path),
      .body = std::move(body),
      .timeout = slack_control_plane_timeout,
      .label = label,
      .policy = slack_reply_policy,
  };
}

}  // namespace

Result<SlackConnectionsStatus> load_slack_connections_status(AppState& state) {
  return call_record<SlackConnectionsStatus>(
      state, slack_request(HttpMethod::get, slack_status_path, slack_status_label));
}

// The identity is sent as given, so trimming it and refusing a blank one is the caller's part, as
// slack_connections_disconnect does.
Result<SlackConnectionsStatus> disconnect_slack_connector_account(AppState& state, std::string identity) {
  const SlackConnectorDisconnectRequest body{std::move(identity)};
  return call_record<SlackConnectionsStatus>(
      state, slack_request(HttpMethod::post, "/v1/connectors/slack/disconnect", "disconnect Slack connector account",
                           json_body(body)));
}

// Nothing in the record is checked here; the installation flow has Slack check it before calling
// this.
Result<SlackConnectionsStatus> store_slack_connector_account(AppState& state,
                                                             const SlackConnectorAccountUpsertRequest& request) {
  return call_record<SlackConnectionsStatus>(
      state, slack_request(HttpMethod::put, "/v1/connectors/slack/account", "store Slack connector account",
                           json_body(request)));
}

}  // namespace tarvik::desktop::connectors::slack
