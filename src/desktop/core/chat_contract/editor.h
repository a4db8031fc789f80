#pragma once
// The documents that the user and the assistant edit together in a chat
// session: the workspace, its documents with their outline, revisions,
// suggestions and comment threads, the revision history, and the editor
// context that a new turn carries to the control plane.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/chat_contract/enumerations.h"
#include "desktop/core/chat_contract/primitives.h"
#include "json/record.h"
#include "json/value.h"

namespace tarvik::desktop::chat_contract {

// One heading of a document's flat outline; `depth` tells the nesting.
struct ChatEditorOutlineNode {
  std::string title;
  std::uint8_t depth = 0;
  std::optional<std::string> anchor;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorOutlineNode&) const = default;
};

// One revision of a document with its whole content.
struct ChatEditorRevisionView {
  std::int64_t revision = 0;
  std::optional<std::int64_t> based_on_revision;
  ChatActorRole author_role = ChatActorRole::user;
  ChatItemProvenance provenance;
  std::optional<std::string> change_summary;
  std::string content;
  std::optional<json::Value> provider_payload;
  std::string created_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRevisionView&) const = default;
};

// One row of a document's revision history: a revision without its content
// and provider payload.
struct ChatEditorRevisionListEntryView {
  std::int64_t revision = 0;
  std::optional<std::int64_t> based_on_revision;
  ChatActorRole author_role = ChatActorRole::user;
  ChatItemProvenance provenance;
  std::optional<std::string> change_summary;
  std::string created_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRevisionListEntryView&) const = default;
};

// Reply of the revision-list request.
struct ChatEditorRevisionHistoryResponse {
  std::string document_id;
  std::int64_t head_revision = 0;
  std::vector<ChatEditorRevisionListEntryView> revisions;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRevisionHistoryResponse&) const = default;
};

// A suggested change; `patch` is any JSON value, null included.
struct ChatEditorSuggestionView {
  std::string id;
  std::string document_id;
  std::int64_t based_on_revision = 0;
  ChatEditorSuggestionStatus status = ChatEditorSuggestionStatus::open;
  std::string title;
  std::optional<std::string> rationale;
  json::Value patch;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorSuggestionView&) const = default;
};

// Where a comment thread hangs; an anchor with nothing is written as {}.
struct ChatEditorCommentAnchorView {
  std::optional<std::string> quoted_text;
  std::optional<std::string> reference_label;
  std::optional<std::string> source_anchor;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorCommentAnchorView&) const = default;
};

struct ChatEditorCommentReplyView {
  std::string id;
  std::string author;
  std::string content;
  std::string created_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorCommentReplyView&) const = default;
};

struct ChatEditorCommentThreadView {
  std::string id;
  std::string document_id;
  std::optional<std::string> external_comment_id;
  std::int64_t based_on_revision = 0;
  ChatEditorCommentStatus status = ChatEditorCommentStatus::open;
  std::string author;
  std::string content;
  std::optional<ChatEditorCommentAnchorView> anchor;
  std::vector<ChatEditorCommentReplyView> replies;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> resolved_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorCommentThreadView&) const = default;
};

// One co-edited document. The status defaults to "editing", not to the
// first value.
struct ChatEditorDocumentView {
  std::string id;
  std::string session_id;
  std::string timeline_item_id;
  ChatEditorDocumentKind kind = ChatEditorDocumentKind::longform;
  ChatEditorDocumentFormat format = ChatEditorDocumentFormat::markdown;
  ChatEditorDocumentStatus status = ChatEditorDocumentStatus::editing;
  std::string title;
  std::optional<std::string> summary;
  ChatEditorRevisionView head;
  std::vector<ChatEditorOutlineNode> outline;
  std::vector<ChatEditorSuggestionView> suggestions;
  std::vector<ChatEditorCommentThreadView> comments;
  std::vector<ChatItemActionView> actions;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> archived_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorDocumentView&) const = default;
};

// The documents of a session and which one is active; the id is not
// checked against the list.
struct ChatEditorWorkspaceView {
  std::optional<std::string> active_document_id;
  std::vector<ChatEditorDocumentView> documents;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorWorkspaceView&) const = default;
};

// A selection in the active document; the offsets pass unchanged, the
// start is not required to lie before the end.
struct ChatEditorSelectionRef {
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::optional<std::string> selected_text;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorSelectionRef&) const = default;
};

// What a new turn or steering input refers to in the editor; read from a
// command argument, written to the control plane.
struct ChatTurnEditorContext {
  std::optional<std::string> active_document_id;
  std::optional<std::int64_t> base_revision;
  ChatTurnEditorIntent intent = ChatTurnEditorIntent::discuss_document;
  std::optional<ChatEditorSelectionRef> selection;
  ChatTurnEditorContentScope content_scope = ChatTurnEditorContentScope::metadata_only;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnEditorContext&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
