#include "desktop/commands/command_table.h"

#include <iterator>

#include "desktop/auth_commands/commands.h"
#include "desktop/chat/commands.h"
#include "desktop/chat_resources/commands.h"
#include "desktop/control_plane/runtime_commands.h"
#include "desktop/local_runtime/bootstrap.h"
#include "desktop/secrets/commands.h"

namespace tarvik::desktop {

namespace {
void append(std::vector<CommandEntry>& table, std::vector<CommandEntry> family) {
  table.insert(table.end(), std::make_move_iterator(family.begin()), std::make_move_iterator(family.end()));
}
}  // namespace

std::vector<CommandEntry> application_commands() {
  std::vector<CommandEntry> table;
  append(table, bootstrap_commands());
  append(table, auth_commands());
  append(table, runtime_commands());
  append(table, secrets_commands());
  append(table, chat::chat_commands());
  append(table, chat_resource_commands());
  return table;
}

}  // namespace tarvik::desktop
