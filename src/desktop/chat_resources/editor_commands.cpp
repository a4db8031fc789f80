/*
 * Turns each editor command into one control-plane call on a session's co-edited documents. The
 * commands that change or refresh something share post_editor, which makes a builder owning its
 * id, path and body; the revision history is a GET with a query and builds its request in place.
 * Either builder is run by chat_record_call once the base URL is known, and the decoded reply is
 * returned as it is.
 */
#include "desktop/chat_resources/editor_commands.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "desktop/chat_resources/chat_call.h"
#include "desktop/control_plane/request.h"
#include "platform/url.h"

namespace tarvik::desktop::chat_resources {

namespace {

using namespace chat_contract;
using platform::HttpRequest;

// Only the session id is made into a path segment; `tail` is inserted raw, so its slashes count.
// Session "s1" with "comments/refresh" gives "/v2/chat/sessions/s1/editor/comments/refresh". Pass
// fixed text as the tail, not input.
std::string editor_url(const std::string& base, std::string_view session_id, std::string_view tail) {
  return platform::join_url(base, fmt::format("/v2/chat/sessions/{}/editor/{}", path_segment(session_id), tail));
}

// A POST of `body`, written compactly, to the session's editor path `tail`.
template <class Body>
ChatRequestBuilder post_editor(std::string session_id, std::string_view tail, Body body) {
  // The builder outlives this function, so it owns all it uses: `tail` is copied out of its view
  // and the rest is moved in. ChatRequestBuilder is a std::function, so Body must be copyable.
  return [session_id = std::move(session_id), tail = std::string(tail),
          body = std::move(body)](const std::string& base) -> Result<HttpRequest> {
    return std::move(HttpRequest::post(editor_url(base, session_id, tail)).json(body));
  };
}

}  // namespace

Result<ChatEditorWorkspaceUpdateResponse> update_editor_workspace(const CommandContext& context,
                                                                  std::string session_id,
                                                                  ChatEditorWorkspaceUpdateRequest request) {
  return chat_record_call<ChatEditorWorkspaceUpdateResponse>(
      context.state, "update chat editor workspace", post_editor(std::move(session_id), "workspace", std::move(request)));
}

Result<ChatEditorRestoreRevisionResponse> restore_editor_document_revision(const CommandContext& context,
                                                                           std::string session_id,
                                                                           ChatEditorRestoreRevisionRequest request) {
  return chat_record_call<ChatEditorRestoreRevisionResponse>(
      context.state, "restore chat editor revision", post_editor(std::move(session_id), "restores", std::move(request)));
}

Result<ChatEditorRevisionHistoryResponse> list_editor_document_revisions(const CommandContext& context,
                                                                         std::string session_id,
                                                                         std::string document_id,
                                                                         std::optional<std::uint64_t> limit) {
  // The document id is sent even when empty. The limit is tested for presence, not value, so 0
  // goes out as "limit=0".
  platform::HttpPairs query{{"document_id", std::move(document_id)}};
  if (limit) query.emplace_back("limit", std::to_string(*limit));
  // The builder borrows session_id and query by reference, which holds because chat_record_call
  // runs it before returning; a builder kept for later would need its own copies.
  return chat_record_call<ChatEditorRevisionHistoryResponse>(
      context.state, "list chat editor revisions",
      [&session_id, &query](const std::string& base) -> Result<HttpRequest> {
        HttpRequest request = HttpRequest::get(editor_url(base, session_id, "revisions"));
        request.query(query);
        return request;
      });
}

Result<ChatEditorRefreshCommentsResponse> refresh_editor_document_comments(const CommandContext& context,
                                                                           std::string session_id,
                                                                           std::string document_id) {
  // The document id travels in the JSON body here, not in the query as for the revision list.
  return chat_record_call<ChatEditorRefreshCommentsResponse>(
      context.state, "refresh chat editor document comments",
      post_editor(std::move(session_id), "comments/refresh", ChatEditorRefreshCommentsRequest{std::move(document_id)}));
}

// An error does not prove that nothing was committed: the time-out can pass after the server has
// received the request.
Result<ChatEditorCommitResponse> commit_editor_document(const CommandContext& context, std::string session_id,
                                                        ChatEditorCommitRequest request) {
  return chat_record_call<ChatEditorCommitResponse>(
      context.state, "commit chat editor document", post_editor(std::move(session_id), "commits", std::move(request)));
}

}  // namespace tarvik::desktop::chat_resources
