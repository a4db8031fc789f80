/*
 * Links a Slack workspace through the auth relay, in two commands that share only the session id.
 * Start opens a relay session and shows its authorize page; the front end then polls with that id
 * until the session is completed, when the installation is claimed, checked with Slack and stored
 * in the control plane. No state is kept here between calls, so each one reads the settings and
 * opens the relay again. Opening the join link is separate and needs no relay.
 */
#include "desktop/connectors/slack/installation.h"

#include "desktop/core/auth/connector_relay.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/auth/secrets_commands/commands.h"
#include "desktop/connectors/slack/config.h"
#include "desktop/connectors/slack/control_plane.h"
#include "desktop/connectors/slack/web_api.h"

namespace tarvik::desktop::connectors::slack {

namespace {

using auth::RelayConnection;
using auth::slack_relay;

Status refuse_in_employee(const AppState& state) {
  if (state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(vault_not_in_employee_builds_text));
  return ok();
}

// Here the absence of both settings becomes an error; a pair with one half missing has already
// failed in the load with its own text.
Result<SlackRelayConfig> required_relay_config() {
  auto config = TRY(load_slack_relay_config());
  if (!config) return make_error(std::string(relay_not_configured_text));
  return std::move(*config);
}

// The options come from connector_client_options so that a test's seam reaches the relay client as
// well.
Result<RelayConnection> open_relay(const SlackRelayConfig& config) {
  return RelayConnection::open(slack_relay, config.base_url, connectors::connector_client_options());
}

// The onboarding load is all or nothing, so a team id set without a join link adds no "teamId".
auth::RelayStartRequest start_request() {
  auth::RelayStartRequest request{.provider = "slack", .metadata = {{"source", "tarvik-desktop"}}};
  // The onboarding workspace is optional here: without it the relay lets
  // the user pick any workspace.
  if (auto onboarding = load_slack_onboarding_workspace_config()) request.metadata["teamId"] = onboarding->team_id;
  return request;
}

// Claims the installation, checks it with Slack and stores it.
Result<SlackConnectionPollResult> complete_installation(const CommandContext& context, const RelayConnection& relay,
                                                        const SlackRelayConfig& config, const std::string& session_id) {
  const auth::RelayClaimResponse claim = TRY(relay.claim(session_id, config.admin_token, context.cancel));
  // The identity is derived from the account id in the claim, and it is the key the control plane
  // stores the record under.
  std::string identity = slack_identity(claim.installation.external_account_id);
  SlackAccountRecord record = TRY(merge_slack_account_record(claim));
  // A value here means a refusal. The check comes before the store, so a refused record never
  // reaches the control plane.
  if (auto refused = check_slack_record(record, context.cancel)) return refused->to_error();
  // Copied now because the next statement moves the record away.
  std::string team_name = record.team_name;
  TRY(store_slack_connector_account(context.state, {identity, std::move(record)}));
  return SlackConnectionPollResult{SlackPollStatus::completed, std::move(identity), std::move(team_name)};
}

}  // namespace

Result<auth::ConnectionStartResult> slack_connections_start(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  const SlackRelayConfig config = TRY(required_relay_config());
  const RelayConnection relay = TRY(open_relay(config));
  const auth::RelayStartResponse started = TRY(relay.start(start_request(), context.cancel));
  // The id is validated before the browser opens, so the user is not sent to authorize a session
  // that could not be polled.
  std::string session_id = TRY(auth::validate_relay_session_id(slack_relay, started.session_id));
  // The session stays open on the relay when the browser cannot be shown.
  TRY(auth::open_authorize_url(slack_relay, context.opener, started.authorize_url));
  return auth::ConnectionStartResult{std::move(session_id)};
}

Result<SlackConnectionPollResult> slack_connections_poll(const CommandContext& context, std::string session_id) {
  TRY(refuse_in_employee(context.state));
  // The id comes from the front end, so it is validated before any setting is read or request
  // sent.
  const std::string id = TRY(auth::validate_relay_session_id(slack_relay, session_id));
  const SlackRelayConfig config = TRY(required_relay_config());
  const RelayConnection relay = TRY(open_relay(config));
  const auth::RelaySessionView session = TRY(relay.session(id, context.cancel));
  switch (session.status) {
    case auth::RelaySessionStatus::pending:
      // A default-made result is what stands for pending.
      return SlackConnectionPollResult{};
    case auth::RelaySessionStatus::failed:
      // The relay's own error text is preferred; the fixed one fills in when it gave none.
      return make_error(session.error.value_or(std::string(failed_session_text)));
    case auth::RelaySessionStatus::completed:
    // A session already claimed is claimed again, so a poll repeated after a failed check or store
    // gets another try.
    case auth::RelaySessionStatus::claimed:
      break;
  }
  return complete_installation(context, relay, config, id);
}

Status slack_connections_open_join(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  // The whole onboarding config must load, so an invalid e-mail domain stops this command although
  // only the link is used.
  const SlackOnboardingWorkspaceConfig onboarding = TRY(load_slack_onboarding_workspace_config());
  // Having no opener is reported just like an opener that failed.
  if (context.opener == nullptr || !context.opener->open_url(onboarding.join_url))
    return make_error("failed to open the system browser");
  return ok();
}

}  // namespace tarvik::desktop::connectors::slack
