#pragma once
// The co-edited document commands, each one authenticated call under
// "/v2/chat/sessions/{sessionId}/editor/" (the id as one path segment) whose
// reply record goes to the front end whole:
//
//   chat_update_editor_workspace            POST .../editor/workspace          "update chat editor workspace"
//   chat_restore_editor_document_revision   POST .../editor/restores           "restore chat editor revision"
//   chat_list_editor_document_revisions     GET  .../editor/revisions          "list chat editor revisions"
//                                           document_id (always), limit
//   chat_refresh_editor_document_comments   POST .../editor/comments/refresh   "refresh chat editor document comments"
//   chat_commit_editor_document             POST .../editor/commits            "commit chat editor document"

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/chat_contract/editor.h"
#include "desktop/chat_contract/editor_commands.h"
#include "desktop/core/router.h"

namespace tarvik::desktop::chat_resources {

Result<chat_contract::ChatEditorWorkspaceUpdateResponse> update_editor_workspace(
    const CommandContext& context, std::string session_id, chat_contract::ChatEditorWorkspaceUpdateRequest request);
Result<chat_contract::ChatEditorRestoreRevisionResponse> restore_editor_document_revision(
    const CommandContext& context, std::string session_id, chat_contract::ChatEditorRestoreRevisionRequest request);
Result<chat_contract::ChatEditorRevisionHistoryResponse> list_editor_document_revisions(
    const CommandContext& context, std::string session_id, std::string document_id,
    std::optional<std::uint64_t> limit);
Result<chat_contract::ChatEditorRefreshCommentsResponse> refresh_editor_document_comments(
    const CommandContext& context, std::string session_id, std::string document_id);
Result<chat_contract::ChatEditorCommitResponse> commit_editor_document(const CommandContext& context,
                                                                       std::string session_id,
                                                                       chat_contract::ChatEditorCommitRequest request);

}  // namespace tarvik::desktop::chat_resources
