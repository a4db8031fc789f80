/*
 * Registers the Slack connector's commands and carries out the two that act on a workspace already
 * linked. The status command is a declared table row, while the others are handlers bound to a
 * name and their argument keys. Both handlers defined here refuse employee builds before they
 * touch the control plane.
 */
#include "desktop/connectors/slack/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"
#include "desktop/connectors/slack/control_plane.h"
#include "desktop/connectors/slack/installation.h"

namespace tarvik::desktop::connectors::slack {

namespace {

Status refuse_management_in_employee(const AppState& state) {
  if (state.distribution() == DesktopDistribution::employee) return make_error(std::string(management_refused_text));
  return ok();
}

}  // namespace

// The row uses the same path, label, time-out and reply policy as load_slack_connections_status,
// so both ask in the same way. It carries the refusal text itself because no handler here could
// call refuse_management_in_employee for it.
ControlPlaneTable slack_status_table() {
  return {
      control_plane_command<SlackConnectionsStatus>({.name = "slack_connections_status",
                                                     .path = slack_status_path,
                                                     .timeout = slack_control_plane_timeout,
                                                     .label = slack_status_label,
                                                     .policy = slack_reply_policy,
                                                     .employee_refusal = management_refused_text}),
  };
}

Status slack_connections_set_primary(const CommandContext& context, std::string identity) {
  TRY(refuse_management_in_employee(context.state));
  const SlackConnectionsStatus status = TRY(load_slack_connections_status(context.state));
  // Only the caller's side is trimmed; the identities in the status are compared exactly as the
  // control plane sent them.
  const std::string_view wanted = trim_whitespace(identity);
  // Nothing is stored: the control plane's "isPrimary" says which is primary.
  const bool linked = std::any_of(status.workspaces.begin(), status.workspaces.end(),
                                  [&](const SlackConnectionWorkspaceStatus& row) { return row.identity == wanted; });
  if (!linked) return make_error(fmt::format("No Slack workspace is stored for identity {}", cut_for_text(wanted)));
  return ok();
}

Status slack_connections_disconnect(const CommandContext& context, std::string identity) {
  TRY(refuse_management_in_employee(context.state));
  std::string trimmed(trim_whitespace(identity));
  // Checked after trimming, so an identity of spaces is refused here and no request is sent.
  if (trimmed.empty()) return make_error("Slack identity must not be empty");
  // The status that comes back is dropped, so a front end that wants the new list has to ask for
  // it.
  TRY(disconnect_slack_connector_account(context.state, std::move(trimmed)));
  return ok();
}

CommandFamily slack_connector_family() {
  constexpr auto async = DispatchMode::async;
  std::vector<CommandEntry> entries;
  add_entries(entries, slack_status_table());
  // The strings given to arg() are the keys looked up in the call's arguments; renaming one breaks
  // its callers, not the build.
  entries.insert(entries.end(), {
      command("slack_connections_set_primary", async, &slack_connections_set_primary, arg<std::string>("identity")),
      command("slack_connections_disconnect", async, &slack_connections_disconnect, arg<std::string>("identity")),
      command("slack_connections_start", async, &slack_connections_start),
      command("slack_connections_open_join", async, &slack_connections_open_join),
      command("slack_connections_poll", async, &slack_connections_poll, arg<std::string>("sessionId")),
  });
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::connectors::slack
