/*
 * Joins the command families of all desktop areas into one ordered list, and derives from it a
 * sorted list of command names. The order of the list matters beyond lookup, because it also
 * decides the order in which the families shut down.
 */
#include "desktop/commands/command_table.h"

#include <algorithm>

#include "desktop/assistant_channels/commands.h"
#include "desktop/admin/commands.h"
#include "desktop/auth_commands/commands.h"
#include "desktop/chat/commands.h"
#include "desktop/chat_resources/commands.h"
#include "desktop/chat_voice/commands.h"
#include "desktop/control_plane/runtime_commands.h"
#include "desktop/crm/commands.h"
#include "desktop/google_connections/commands.h"
#include "desktop/knowledge/commands.h"
#include "desktop/local_runtime/bootstrap.h"
#include "desktop/mcp/commands.h"
#include "desktop/meeting_capture_commands/commands.h"
#include "desktop/memory/commands.h"
#include "desktop/meetings/commands.h"
#include "desktop/notifications/commands.h"
#include "desktop/outputs/output_commands.h"
#include "desktop/projects/commands.h"
#include "desktop/scheduled_tasks/commands.h"
#include "desktop/secrets_commands/commands.h"
#include "desktop/slack_connector/commands.h"
#include "desktop/terminal/terminal.h"
#include "desktop/work_connector_commands/commands.h"
#include "desktop/workspaces_commands/commands.h"

namespace tarvik::desktop {

// Each call builds the families afresh, so two calls give separate lists. Shutdown runs from the
// back of the list to the front, which is why a family that others rely on while stopping belongs
// before them.
std::vector<CommandFamily> application_commands() {
  // The local runtime first: its launched control plane is stopped last. The
  // meeting families last: the meeting pipeline they share shuts down first.
  std::vector<CommandFamily> families;
  // Keep this first: a family put before it would be stopped after the control plane that the
  // local runtime launched is gone.
  families.push_back(bootstrap_family());
  families.push_back(auth_family());
  families.push_back(runtime_family());
  families.push_back(secrets_family());
  families.push_back(chat::chat_family());
  families.push_back(chat_resource_family());
  families.push_back(chat_voice::chat_voice_family());
  families.push_back(projects::board_family());
  families.push_back(scheduled_tasks::scheduled_task_family());
  families.push_back(knowledge::knowledge_family());
  families.push_back(google::google_connections_family());
  families.push_back(terminal::terminal_family());
  families.push_back(memory::memory_family());
  families.push_back(assistant_channels::assistant_channel_family());
  families.push_back(crm::crm_family());
  families.push_back(notifications::notification_family());
  families.push_back(outputs::output_family());
  families.push_back(slack::slack_connector_family());
  families.push_back(work_connectors::work_connector_family());
  families.push_back(mcp::mcp_family());
  families.push_back(workspaces_family::workspaces_family());
  families.push_back(admin::admin_family());
  // These two stay at the end, so a new family goes above this line. One added below would shut
  // down before the meeting pipeline.
  families.push_back(meeting_capture_family());
  families.push_back(meetings::meetings_family());
  return families;
}

// Builds the whole table just to read the names; the temporary list lives until the loop ends, so
// the names are copied out of it.
std::vector<std::string> application_command_names() {
  std::vector<std::string> names;
  for (const CommandFamily& family : application_commands())
    for (const CommandEntry& entry : family.commands) names.push_back(entry.name);
  // Sorting makes the result independent of the family order above. Names are compared byte by
  // byte and duplicates are kept, so a name registered twice appears as two neighbouring entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvik::desktop
