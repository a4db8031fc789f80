/*
 * Gathers the chat resource commands into one family for the router: the skill and editor tables
 * first, then the handlers bound one by one, together with the set-up of the state they need.
 */
#include "desktop/chat/resources/commands.h"

#include "desktop/core/trusted_paths/trusted_paths.h"

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/chat/resources/attachment_commands.h"
#include "desktop/chat/resources/audit_commands.h"
#include "desktop/chat/resources/drive_picker.h"
#include "desktop/chat/resources/editor_commands.h"
#include "desktop/chat/resources/skill_commands.h"

namespace tarvik::desktop {

namespace {

// Each arg names the key the front end sends, in the order of the handler's parameters after the
// context: "sessionId", "turnId" and "limit" line up with session_id, turn_id and limit of
// list_audit_events. A change to a handler's parameters has to be repeated here.
std::vector<CommandEntry> chat_resource_commands() {
  using namespace chat::resources;
  using OptionalText = std::optional<std::string>;
  constexpr auto async = DispatchMode::async;
  std::vector<CommandEntry> entries;
  add_entries(entries, chat_skill_table());
  add_entries(entries, chat_editor_table());
  entries.insert(entries.end(), {
      command("chat_get_skill_detail", async, &get_skill_detail, arg<std::string>("slug")),
      command("chat_list_audit_events", async, &list_audit_events, arg<std::string>("sessionId"),
              arg<OptionalText>("turnId"), arg<std::optional<std::int64_t>>("limit")),
      command("chat_pick_local_attachments", async, &pick_local_attachments),
      command("chat_stage_local_attachments", async, &stage_local_attachments, arg<std::vector<std::string>>("paths")),
      command("chat_take_screenshot", async, &take_screenshot),
      command("chat_list_google_drive_items", async, &list_google_drive_items, arg<OptionalText>("query")),
  });
  return entries;
}

}  // namespace

CommandFamily chat_resource_family() {
  // The second member puts TrustedPaths into the family states, with the application's monotonic
  // clock as its time source.
  return {chat_resource_commands(),
          [](FamilyStates& families, AppState& state) { families.ensure<TrustedPaths>(state.monotonic_clock()); }};
}

}  // namespace tarvik::desktop
