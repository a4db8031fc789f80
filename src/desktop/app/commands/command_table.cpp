/*
 * Assembles the application's command families, one factory call per family, into a single ordered
 * table, and derives the sorted list of command names from that same table. A family added to the
 * table therefore shows up among the names without further work. The order of the table carries
 * meaning, since family states are shut down in the reverse of it.
 */
#include "desktop/app/commands/command_table.h"

#include <algorithm>

#include "desktop/console/assistant_channels/commands.h"
#include "desktop/console/admin/commands.h"
#include "desktop/auth/commands/commands.h"
#include "desktop/chat/commands/commands.h"
#include "desktop/chat/resources/commands.h"
#include "desktop/chat/voice/commands.h"
#include "desktop/core/control_plane/runtime_commands.h"
#include "desktop/console/crm/commands.h"
#include "desktop/connectors/google/connections/commands.h"
#include "desktop/local/knowledge/commands.h"
#include "desktop/app/local_runtime/bootstrap.h"
#include "desktop/console/mcp/commands.h"
#include "desktop/meetings/commands/commands.h"
#include "desktop/console/memory/commands.h"
#include "desktop/meetings/screen/commands.h"
#include "desktop/console/notifications/commands.h"
#include "desktop/local/outputs/output_commands.h"
#include "desktop/console/projects/commands.h"
#include "desktop/console/scheduled_tasks/commands.h"
#include "desktop/auth/secrets_commands/commands.h"
#include "desktop/connectors/slack/commands.h"
#include "desktop/local/terminal/terminal.h"
#include "desktop/connectors/work/commands/commands.h"
#include "desktop/console/workspaces/commands.h"

namespace tarvik::desktop {

std::vector<CommandFamily> application_commands() {
  // The local runtime first: its launched control plane is stopped last. The
  // meeting families last: the meeting pipeline they share shuts down first.
  std::vector<CommandFamily> families;
  // Being first here means being shut down last, after the families below that may still be in use
  // until then.
  families.push_back(bootstrap_family());
  families.push_back(auth_family());
  families.push_back(runtime_family());
  families.push_back(secrets_family());
  families.push_back(chat::chat_family());
  families.push_back(chat_resource_family());
  families.push_back(chat::voice::chat_voice_family());
  families.push_back(console::projects::board_family());
  families.push_back(console::scheduled_tasks::scheduled_task_family());
  families.push_back(local::knowledge::knowledge_family());
  families.push_back(connectors::google::google_connections_family());
  families.push_back(local::terminal::terminal_family());
  families.push_back(console::memory::memory_family());
  families.push_back(console::assistant_channels::assistant_channel_family());
  families.push_back(console::crm::crm_family());
  families.push_back(console::notifications::notification_family());
  families.push_back(local::outputs::output_family());
  families.push_back(connectors::slack::slack_connector_family());
  families.push_back(connectors::work::work_connector_family());
  families.push_back(console::mcp::mcp_family());
  families.push_back(console::workspaces_family::workspaces_family());
  families.push_back(console::admin::admin_family());
  // A family appended after these two would be shut down before them, so new ones belong above
  // this line.
  families.push_back(meeting_capture_family());
  families.push_back(meetings::screen::meetings_family());
  return families;
}

// Builds a whole new table on each call and keeps just the names, so the family factories run
// again each time.
std::vector<std::string> application_command_names() {
  std::vector<std::string> names;
  // The loop keeps the returned table alive until it ends; the names are copied out, so the result
  // does not depend on it.
  for (const CommandFamily& family : application_commands())
    for (const CommandEntry& entry : family.commands) names.push_back(entry.name);
  // Sorts by character value and drops nothing: a name present in two families would be listed
  // twice.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvik::desktop
