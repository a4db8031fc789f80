#pragma once
// One change to a chat session as its live stream pushes it: one line of
// the stream, tagged by "type", each variant with the stream position
// "seq". The desktop reads a line (json::from_text) and writes it again
// (json::to_string) as the payload of the "chat-patch" event: "type"
// first, the variant's keys in declared order, unknown keys gone.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/core/chat_contract/actions.h"
#include "desktop/core/chat_contract/editor.h"
#include "desktop/core/chat_contract/session.h"
#include "desktop/core/chat_contract/timeline.h"
#include "desktop/core/chat_contract/turn.h"
#include "json/record.h"
#include "json/tagged_union.h"

namespace tarvik::desktop::chat_contract {

// Every key of every variant is required and none takes null.

struct SessionUpdated {
  std::int64_t seq = 0;
  ChatSessionSummary session;

  static json::RecordSchema json_schema();
  bool operator==(const SessionUpdated&) const = default;
};

struct TurnUpserted {
  std::int64_t seq = 0;
  ChatTurnView turn;

  static json::RecordSchema json_schema();
  bool operator==(const TurnUpserted&) const = default;
};

// "recovery" is always written, as {} without an active turn.
struct RecoveryUpdated {
  std::int64_t seq = 0;
  std::string session_id;
  ChatSessionRecoveryView recovery;

  static json::RecordSchema json_schema();
  bool operator==(const RecoveryUpdated&) const = default;
};

struct ItemUpserted {
  std::int64_t seq = 0;
  ChatSessionItem item;

  static json::RecordSchema json_schema();
  bool operator==(const ItemUpserted&) const = default;
};

// Names no session: the item's id alone says what is gone.
struct ItemRemoved {
  std::int64_t seq = 0;
  std::string item_id;

  static json::RecordSchema json_schema();
  bool operator==(const ItemRemoved&) const = default;
};

struct ActionExecutionUpserted {
  std::int64_t seq = 0;
  ChatActionExecutionView execution;

  static json::RecordSchema json_schema();
  bool operator==(const ActionExecutionUpserted&) const = default;
};

struct EditorWorkspaceUpdated {
  std::int64_t seq = 0;
  std::string session_id;
  ChatEditorWorkspaceView editor;

  static json::RecordSchema json_schema();
  bool operator==(const EditorWorkspaceUpdated&) const = default;
};

struct EditorDocumentUpserted {
  std::int64_t seq = 0;
  ChatEditorDocumentView document;

  static json::RecordSchema json_schema();
  bool operator==(const EditorDocumentUpserted&) const = default;
};

struct EditorDocumentRemoved {
  std::int64_t seq = 0;
  std::string session_id;
  std::string document_id;

  static json::RecordSchema json_schema();
  bool operator==(const EditorDocumentRemoved&) const = default;
};

using ChatSessionPatch =
    std::variant<SessionUpdated, TurnUpserted, RecoveryUpdated, ItemUpserted, ItemRemoved, ActionExecutionUpserted,
                 EditorWorkspaceUpdated, EditorDocumentUpserted, EditorDocumentRemoved>;

// The patch's position in its session's stream, whatever the variant.
std::int64_t patch_seq(const ChatSessionPatch& patch);

}  // namespace tarvik::desktop::chat_contract

namespace tarvik::json {

template <>
struct TaggedUnion<desktop::chat_contract::ChatSessionPatch> {
  static constexpr std::string_view name = "ChatSessionPatch";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 9> tags{
      "session_updated",           "turn_upserted",           "recovery_updated",
      "item_upserted",             "item_removed",            "action_execution_upserted",
      "editor_workspace_updated",  "editor_document_upserted", "editor_document_removed"};
};

}  // namespace tarvik::json
