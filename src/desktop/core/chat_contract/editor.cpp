/*
 * Binds the co-editing records to their JSON keys. The schemas nest as the structs do: a workspace
 * holds documents, and a document holds its head revision, outline, suggestions and comment
 * threads, which in turn hold an anchor and replies. Fields marked json::defaulted may be left out
 * and then keep the member's initial value, which makes those initial values in the header part of
 * the format. In this file the schemas with an optional member call optionals_may_end_the_array(),
 * and the two without one do not.
 */
#include "desktop/core/chat_contract/editor.h"

namespace tarvik::desktop::chat_contract {

json::RecordSchema ChatEditorOutlineNode::json_schema() {
  using R = ChatEditorOutlineNode;
  return json::record<R>("ChatEditorOutlineNode")
      .optionals_may_end_the_array()
      .field("title", &R::title)
      .field("depth", &R::depth)
      .field("anchor", &R::anchor);
}

// `author_role` has an initial value in the struct but is not marked as defaulted, so that value
// does not make the key omittable.
json::RecordSchema ChatEditorRevisionView::json_schema() {
  using R = ChatEditorRevisionView;
  return json::record<R>("ChatEditorRevisionView")
      .optionals_may_end_the_array()
      .field("revision", &R::revision)
      .field("based_on_revision", &R::based_on_revision)
      .field("author_role", &R::author_role)
      .field("provenance", &R::provenance)
      .field("change_summary", &R::change_summary)
      .field("content", &R::content)
      .field("provider_payload", &R::provider_payload)
      .field("created_at", &R::created_at);
}

// Repeats the fields of the full revision apart from `content` and `provider_payload`, in the same
// order. A field added to one of the two does not appear in the other by itself.
json::RecordSchema ChatEditorRevisionListEntryView::json_schema() {
  using R = ChatEditorRevisionListEntryView;
  return json::record<R>("ChatEditorRevisionListEntryView")
      .optionals_may_end_the_array()
      .field("revision", &R::revision)
      .field("based_on_revision", &R::based_on_revision)
      .field("author_role", &R::author_role)
      .field("provenance", &R::provenance)
      .field("change_summary", &R::change_summary)
      .field("created_at", &R::created_at);
}

// `head_revision` is a field of its own and is not derived from the list, so a reply without
// "revisions" gives an empty list and still names the head.
json::RecordSchema ChatEditorRevisionHistoryResponse::json_schema() {
  using R = ChatEditorRevisionHistoryResponse;
  return json::record<R>("ChatEditorRevisionHistoryResponse")
      .field("document_id", &R::document_id)
      .field("head_revision", &R::head_revision)
      .field("revisions", &R::revisions, json::defaulted);
}

// A suggestion without a status is read as open. `patch` is a plain JSON value, not an optional
// one, so a null there is content and not a sign of absence.
json::RecordSchema ChatEditorSuggestionView::json_schema() {
  using R = ChatEditorSuggestionView;
  return json::record<R>("ChatEditorSuggestionView")
      .optionals_may_end_the_array()
      .field("id", &R::id)
      .field("document_id", &R::document_id)
      .field("based_on_revision", &R::based_on_revision)
      .field("status", &R::status, json::defaulted)
      .field("title", &R::title)
      .field("rationale", &R::rationale)
      .field("patch", &R::patch)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

json::RecordSchema ChatEditorCommentAnchorView::json_schema() {
  using R = ChatEditorCommentAnchorView;
  return json::record<R>("ChatEditorCommentAnchorView")
      .optionals_may_end_the_array()
      .field("quoted_text", &R::quoted_text)
      .field("reference_label", &R::reference_label)
      .field("source_anchor", &R::source_anchor);
}

// No member is optional or defaulted, so a reply needs all four keys.
json::RecordSchema ChatEditorCommentReplyView::json_schema() {
  using R = ChatEditorCommentReplyView;
  return json::record<R>("ChatEditorCommentReplyView")
      .field("id", &R::id)
      .field("author", &R::author)
      .field("content", &R::content)
      .field("created_at", &R::created_at);
}

// A thread without "status" is open and one without "replies" has an empty list. `status` and
// `resolved_at` are independent fields: nothing here ties a resolved thread to a resolution time.
json::RecordSchema ChatEditorCommentThreadView::json_schema() {
  using R = ChatEditorCommentThreadView;
  return json::record<R>("ChatEditorCommentThreadView")
      .optionals_may_end_the_array()
      .field("id", &R::id)
      .field("document_id", &R::document_id)
      .field("external_comment_id", &R::external_comment_id)
      .field("based_on_revision", &R::based_on_revision)
      .field("status", &R::status, json::defaulted)
      .field("author", &R::author)
      .field("content", &R::content)
      .field("anchor", &R::anchor)
      .field("replies", &R::replies, json::defaulted)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("resolved_at", &R::resolved_at);
}

// The four lists are defaulted, so a document that leaves them out is read with empty ones,
// whereas `head` must be present: a document has no form without a current revision. Changing the
// initial value of `kind`, `format` or `status` in the struct changes how a document lacking that
// key is read.
json::RecordSchema ChatEditorDocumentView::json_schema() {
  using R = ChatEditorDocumentView;
  return json::record<R>("ChatEditorDocumentView")
      .optionals_may_end_the_array()
      .field("id", &R::id)
      .field("session_id", &R::session_id)
      .field("timeline_item_id", &R::timeline_item_id)
      .field("kind", &R::kind, json::defaulted)
      .field("format", &R::format, json::defaulted)
      .field("status", &R::status, json::defaulted)
      .field("title", &R::title)
      .field("summary", &R::summary)
      .field("head", &R::head)
      .field("outline", &R::outline, json::defaulted)
      .field("suggestions", &R::suggestions, json::defaulted)
      .field("comments", &R::comments, json::defaulted)
      .field("actions", &R::actions, json::defaulted)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("archived_at", &R::archived_at);
}

// Both members can be missing, so an empty object reads as a workspace with no active document and
// no documents.
json::RecordSchema ChatEditorWorkspaceView::json_schema() {
  using R = ChatEditorWorkspaceView;
  return json::record<R>("ChatEditorWorkspaceView")
      .optionals_may_end_the_array()
      .field("active_document_id", &R::active_document_id)
      .field("documents", &R::documents, json::defaulted);
}

// The offsets are required and unsigned, so a selection has no form with an open end; only the
// selected text may be missing.
json::RecordSchema ChatEditorSelectionRef::json_schema() {
  using R = ChatEditorSelectionRef;
  return json::record<R>("ChatEditorSelectionRef")
      .optionals_may_end_the_array()
      .field("start_offset", &R::start_offset)
      .field("end_offset", &R::end_offset)
      .field("selected_text", &R::selected_text);
}

// An empty object is a valid context: it means discussing the document with metadata only, because
// `intent` and `content_scope` take their initial values and the rest is optional. Giving either
// member another initial value would change what such a context asks for.
json::RecordSchema ChatTurnEditorContext::json_schema() {
  using R = ChatTurnEditorContext;
  return json::record<R>("ChatTurnEditorContext")
      .optionals_may_end_the_array()
      .field("active_document_id", &R::active_document_id)
      .field("base_revision", &R::base_revision)
      .field("intent", &R::intent, json::defaulted)
      .field("selection", &R::selection)
      .field("content_scope", &R::content_scope, json::defaulted);
}

}  // namespace tarvik::desktop::chat_contract
