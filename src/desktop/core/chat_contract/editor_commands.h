#pragma once
// Requests and replies of the editor commands: the requests arrive as the
// command argument `request` (or are built by the command) and go to the
// control plane as the body; the replies come back from it and go to the
// front end whole.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/chat_contract/editor.h"
#include "json/record.h"
#include "json/value.h"

namespace tarvik::desktop::chat_contract {

// Without an active document it is written as {}.
struct ChatEditorWorkspaceUpdateRequest {
  std::optional<std::string> active_document_id;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorWorkspaceUpdateRequest&) const = default;
};

struct ChatEditorCommitRequest {
  std::string document_id;
  std::int64_t base_revision = 0;
  std::string content;
  std::optional<json::Value> provider_payload;
  std::optional<std::string> change_summary;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorCommitRequest&) const = default;
};

struct ChatEditorRestoreRevisionRequest {
  std::string document_id;
  std::int64_t revision = 0;
  std::optional<std::string> change_summary;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRestoreRevisionRequest&) const = default;
};

// Built by the command from its `documentId` argument; only written.
struct ChatEditorRefreshCommentsRequest {
  std::string document_id;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRefreshCommentsRequest&) const = default;
};

struct ChatEditorWorkspaceUpdateResponse {
  ChatEditorWorkspaceView editor;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorWorkspaceUpdateResponse&) const = default;
};

// The three document replies share one shape and differ in the name their
// read failures give.
struct ChatEditorCommitResponse {
  ChatEditorDocumentView document;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorCommitResponse&) const = default;
};

struct ChatEditorRestoreRevisionResponse {
  ChatEditorDocumentView document;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRestoreRevisionResponse&) const = default;
};

struct ChatEditorRefreshCommentsResponse {
  ChatEditorDocumentView document;

  static json::RecordSchema json_schema();
  bool operator==(const ChatEditorRefreshCommentsResponse&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
