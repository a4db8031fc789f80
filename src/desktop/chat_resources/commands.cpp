/*
 * Binds the front end's chat resource command names to their handlers and packs them as one
 * command family. The table gives each handler its named arguments, and the family adds a setup
 * step for the state its commands need. The handlers live in the attachment, audit, editor and
 * skill sources; this code only wires them.
 */
#include "desktop/chat_resources/commands.h"

#include "desktop/trusted_paths/trusted_paths.h"

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/chat_resources/attachment_commands.h"
#include "desktop/chat_resources/audit_commands.h"
#include "desktop/chat_resources/editor_commands.h"
#include "desktop/chat_resources/skill_commands.h"

namespace tarvik::desktop {

// The args of an entry follow the handler's parameters after the context, in order and type, while
// the strings are the names the front end uses. For chat_list_audit_events, "sessionId", "turnId"
// and "limit" feed session_id, turn_id and limit. That limit is a signed 64-bit count, unlike the
// unsigned OptionalCount of the other entries, because its handler takes it so.
std::vector<CommandEntry> chat_resource_commands() {
  using namespace chat_resources;
  using chat_contract::ChatEditorCommitRequest;
  using chat_contract::ChatEditorRestoreRevisionRequest;
  using chat_contract::ChatEditorWorkspaceUpdateRequest;
  using OptionalText = std::optional<std::string>;
  using OptionalCount = std::optional<std::uint64_t>;
  // Shared by every entry here: the handlers that call the control plane block until the reply is
  // in.
  constexpr auto async = DispatchMode::async;
  return {
      command("chat_list_skills", async, &list_skills),
      command("chat_search_skills", async, &search_skills, arg<std::string>("query"), arg<OptionalCount>("limit")),
      command("chat_list_attachable_skills", async, &list_attachable_skills, arg<OptionalText>("sessionId"),
              arg<OptionalText>("query"), arg<OptionalCount>("limit")),
      command("chat_get_skill_detail", async, &get_skill_detail, arg<std::string>("slug")),
      command("chat_update_editor_workspace", async, &update_editor_workspace, arg<std::string>("sessionId"),
              arg<ChatEditorWorkspaceUpdateRequest>("request")),
      command("chat_restore_editor_document_revision", async, &restore_editor_document_revision,
              arg<std::string>("sessionId"), arg<ChatEditorRestoreRevisionRequest>("request")),
      command("chat_list_editor_document_revisions", async, &list_editor_document_revisions,
              arg<std::string>("sessionId"), arg<std::string>("documentId"), arg<OptionalCount>("limit")),
      command("chat_refresh_editor_document_comments", async, &refresh_editor_document_comments,
              arg<std::string>("sessionId"), arg<std::string>("documentId")),
      command("chat_commit_editor_document", async, &commit_editor_document, arg<std::string>("sessionId"),
              arg<ChatEditorCommitRequest>("request")),
      command("chat_list_audit_events", async, &list_audit_events, arg<std::string>("sessionId"),
              arg<OptionalText>("turnId"), arg<std::optional<std::int64_t>>("limit")),
      command("chat_pick_local_attachments", async, &pick_local_attachments),
      command("chat_stage_local_attachments", async, &stage_local_attachments, arg<std::vector<std::string>>("paths")),
      command("chat_take_screenshot", async, &take_screenshot),
  };
}

// The second member runs later, with the application's state at hand: it asks the family states
// for TrustedPaths, passing the application's monotonic clock, so that path trust is timed by the
// same clock as the rest.
CommandFamily chat_resource_family() {
  return {chat_resource_commands(),
          [](FamilyStates& families, AppState& state) { families.ensure<TrustedPaths>(state.monotonic_clock()); }};
}

}  // namespace tarvik::desktop
