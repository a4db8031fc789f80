/*
 * Binds the JSON keys of the editor commands' requests and replies to the struct members that hold
 * them. Each json_schema() builds a description from key names and member pointers and holds no
 * data itself. Requests list their own fields, while replies wrap one nested view, either the
 * editor workspace or a document.
 */
#include "desktop/core/chat_contract/editor_commands.h"

#include <string_view>

namespace tarvik::desktop::chat_contract {

namespace {

// R needs a member named document, because the helper takes &R::document. The name is a separate
// argument so that read failures can tell replies of the same shape apart.
template <class R>
json::RecordSchema document_reply_schema(std::string_view name) {
  return json::record<R>(name).field("document", &R::document);
}

}  // namespace

json::RecordSchema ChatEditorWorkspaceUpdateRequest::json_schema() {
  using R = ChatEditorWorkspaceUpdateRequest;
  return json::record<R>("ChatEditorWorkspaceUpdateRequest")
      .optionals_may_end_the_array()
      .field("active_document_id", &R::active_document_id);
}

// The initial 0 of base_revision does not stand in for a missing key, since the field is not
// marked json::defaulted. provider_payload is kept as a plain json::Value, so this schema lays
// down no structure for it.
json::RecordSchema ChatEditorCommitRequest::json_schema() {
  using R = ChatEditorCommitRequest;
  return json::record<R>("ChatEditorCommitRequest")
      .optionals_may_end_the_array()
      .field("document_id", &R::document_id)
      .field("base_revision", &R::base_revision)
      .field("content", &R::content)
      .field("provider_payload", &R::provider_payload)
      .field("change_summary", &R::change_summary);
}

// Only change_summary may be missing: {"document_id":"d1","revision":3} is a complete request.
json::RecordSchema ChatEditorRestoreRevisionRequest::json_schema() {
  using R = ChatEditorRestoreRevisionRequest;
  return json::record<R>("ChatEditorRestoreRevisionRequest")
      .optionals_may_end_the_array()
      .field("document_id", &R::document_id)
      .field("revision", &R::revision)
      .field("change_summary", &R::change_summary);
}

json::RecordSchema ChatEditorRefreshCommentsRequest::json_schema() {
  using R = ChatEditorRefreshCommentsRequest;
  return json::record<R>("ChatEditorRefreshCommentsRequest").field("document_id", &R::document_id);
}

json::RecordSchema ChatEditorWorkspaceUpdateResponse::json_schema() {
  using R = ChatEditorWorkspaceUpdateResponse;
  return json::record<R>("ChatEditorWorkspaceUpdateResponse").field("editor", &R::editor);
}

// The template argument and the string are not tied together by the compiler, so a rename has to
// change both.
json::RecordSchema ChatEditorCommitResponse::json_schema() {
  return document_reply_schema<ChatEditorCommitResponse>("ChatEditorCommitResponse");
}

json::RecordSchema ChatEditorRestoreRevisionResponse::json_schema() {
  return document_reply_schema<ChatEditorRestoreRevisionResponse>("ChatEditorRestoreRevisionResponse");
}

json::RecordSchema ChatEditorRefreshCommentsResponse::json_schema() {
  return document_reply_schema<ChatEditorRefreshCommentsResponse>("ChatEditorRefreshCommentsResponse");
}

}  // namespace tarvik::desktop::chat_contract
