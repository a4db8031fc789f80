/*
 * Describes the chat editor commands as rows of a table instead of writing a handler for each. A
 * row gives the command's name, path and label, the record its reply is decoded into, and the
 * place of each argument in the request. The table is added to the chat resource family along with
 * the other commands, so a new row needs no further registration.
 */
#include "desktop/chat/resources/editor_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/chat_contract/editor_commands.h"

namespace tarvik::desktop::chat::resources {

ControlPlaneTable chat_editor_table() {
  using namespace chat_contract;
  using platform::HttpMethod;
  // The path argument fills the {sessionId} placeholder of its row. A query argument takes the
  // front end's key first and the one sent second, so "documentId" goes out as "document_id". The
  // comment refresh differs from the other posts: the front end passes "documentId" by itself, not
  // a whole "request" record, though the row still names a request type.
  return {
      control_plane_command<ChatEditorWorkspaceUpdateResponse, ChatEditorWorkspaceUpdateRequest>(
          {.name = "chat_update_editor_workspace",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/editor/workspace",
           .label = "update chat editor workspace"},
          path_arg("sessionId"), body_arg<ChatEditorWorkspaceUpdateRequest>("request")),
      control_plane_command<ChatEditorRestoreRevisionResponse, ChatEditorRestoreRevisionRequest>(
          {.name = "chat_restore_editor_document_revision",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/editor/restores",
           .label = "restore chat editor revision"},
          path_arg("sessionId"), body_arg<ChatEditorRestoreRevisionRequest>("request")),
      control_plane_command<ChatEditorRevisionHistoryResponse>(
          {.name = "chat_list_editor_document_revisions",
           .path = "/v2/chat/sessions/{sessionId}/editor/revisions",
           .label = "list chat editor revisions"},
          path_arg("sessionId"), query_arg<std::string>("documentId", "document_id"),
          query_arg<std::optional<std::uint64_t>>("limit", "limit")),
      control_plane_command<ChatEditorRefreshCommentsResponse, ChatEditorRefreshCommentsRequest>(
          {.name = "chat_refresh_editor_document_comments",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/editor/comments/refresh",
           .label = "refresh chat editor document comments"},
          path_arg("sessionId"), body_arg<std::string>("documentId")),
      control_plane_command<ChatEditorCommitResponse, ChatEditorCommitRequest>(
          {.name = "chat_commit_editor_document",
           .method = HttpMethod::post,
           .path = "/v2/chat/sessions/{sessionId}/editor/commits",
           .label = "commit chat editor document"},
          path_arg("sessionId"), body_arg<ChatEditorCommitRequest>("request")),
  };
}

}  // namespace tarvik::desktop::chat::resources
