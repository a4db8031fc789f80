#include "desktop/connectors/work/commands/commands.h"

#include <string>

#include "desktop/auth/secrets_commands/commands.h"
#include "desktop/connectors/work/commands/claim.h"
#include "desktop/connectors/work/commands/linking.h"
#include "desktop/connectors/work/commands/primaries.h"
#include "desktop/connectors/work/core/connection_status.h"

namespace tarvik::desktop::connectors::work {

namespace {

Status refuse_in_employee(const AppState& state) {
  if (state.distribution() == DesktopDistribution::employee)
    return make_error(std::string(vault_not_in_employee_builds_text));
  return ok();
}

Result<AsanaConnectionsStatus> asana_status(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  return connections_status<AsanaAccounts>(context.cancel);
}

Result<DocusignConnectionsStatus> docusign_status(const CommandContext& context) {
  TRY(refuse_in_employee(context.state));
  return connections_status<DocusignAccounts>(context.cancel);
}

Status asana_set_primary_workspace(const CommandContext& context, std::string workspace_gid) {
  TRY(refuse_in_employee(context.state));
  return set_primary_entry<AsanaAccounts>(context, asana_primary_texts, workspace_gid);
}

Status asana_disconnect(const CommandContext& context, std::string identity) {
  TRY(refuse_in_employee(context.state));
  return disconnect_account<AsanaAccounts>(context, identity);
}

Status docusign_set_primary_account(const CommandContext& context, std::string account_id) {
  TRY(refuse_in_employee(context.state));
  return set_primary_entry<DocusignAccounts>(context, docusign_primary_texts, account_id);
}

Status docusign_disconnect(const CommandContext& context, std::string identity) {
  TRY(refuse_in_employee(context.state));
  return disconnect_account<DocusignAccounts>(context, identity);
}

// A poll whose session is to be claimed: the claim step with the provider's
// own check.
template <class Traits>
Result<ConnectionPollResult> poll_connection(const CommandContext& context, std::string session_id) {
  return connections_poll<Traits>(context, std::move(session_id), [](const ClaimRequest& request) {
    return claim_and_persist_session<Traits>(request, &read_provider_profile<Traits>);
  });
}

}  // namespace

CommandFamily work_connector_family() {
  constexpr auto async = DispatchMode::async;
  return {{
      command("asana_connections_status", async, &asana_status),
      command("asana_connections_set_primary_workspace", async, &asana_set_primary_workspace,
              arg<std::string>("workspaceGid")),
      command("asana_connections_disconnect", async, &asana_disconnect, arg<std::string>("identity")),
      command("docusign_connections_status", async, &docusign_status),
      command("docusign_connections_set_primary_account", async, &docusign_set_primary_account,
              arg<std::string>("accountId")),
      command("docusign_connections_disconnect", async, &docusign_disconnect, arg<std::string>("identity")),
      command("asana_connections_start", async, &connections_start<AsanaAccounts>),
      command("asana_connections_poll", async, &poll_connection<AsanaAccounts>, arg<std::string>("sessionId")),
      command("docusign_connections_start", async, &connections_start<DocusignAccounts>),
      command("docusign_connections_poll", async, &poll_connection<DocusignAccounts>, arg<std::string>("sessionId")),
  }};
}

}  // namespace tarvik::desktop::connectors::work
