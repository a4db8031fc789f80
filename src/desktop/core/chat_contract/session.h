#pragma once
// Chat sessions: the session header and the rows of the session list, the
// recovery state of a turn in progress, and the full session snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/chat_contract/actions.h"
#include "desktop/core/chat_contract/editor.h"
#include "desktop/core/chat_contract/enumerations.h"
#include "desktop/core/chat_contract/goals.h"
#include "desktop/core/chat_contract/timeline.h"
#include "desktop/core/chat_contract/turn.h"
#include "json/record.h"

namespace tarvik::desktop::chat_contract {

// ---- the session header and the session list ------------------------------------

struct ChatSessionSummary {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::string channel_id;
  ChatChannelKind channel_kind = ChatChannelKind::control_plane;
  std::string channel_label;
  ChatSessionScope session_scope = ChatSessionScope::manual;
  std::optional<ChatSessionMode> mode;
  std::optional<std::string> account_id;
  std::optional<std::string> owner_email;
  std::optional<std::string> peer_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> active_workspace_key;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionSummary&) const = default;
};

struct ChatSessionListActiveTurn {
  std::string turn_id;
  ChatTurnStatus status = ChatTurnStatus::running;
  std::string started_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionListActiveTurn&) const = default;
};

// One row of the session list.
struct ChatSessionListEntry {
  ChatSessionSummary session;
  std::optional<std::string> last_message_preview;
  std::int64_t message_count = 0;
  std::optional<ChatSessionListActiveTurn> active_turn;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionListEntry&) const = default;
};

// One choice of the session list's owner filter.
struct ChatSessionOwnerOption {
  std::optional<std::string> account_id;
  std::optional<std::string> owner_email;
  std::int64_t chat_count = 0;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionOwnerOption&) const = default;
};

// ---- recovery of a turn in progress ---------------------------------------------------

// The turn in progress as the control plane reports it; no check couples
// its fields.
struct ChatActiveTurnRecoveryView {
  std::string turn_id;
  ChatTurnStatus status = ChatTurnStatus::running;
  std::int64_t stream_after_seq = 0;
  std::optional<std::string> blocked_on_item_id;
  std::vector<std::string> pending_requirement_item_ids;
  std::vector<std::string> pending_action_execution_ids;
  bool can_interrupt = false;
  bool can_continue = false;
  ChatTurnInterruptState interrupt_state = ChatTurnInterruptState::none;
  bool can_steer_current_turn = false;
  std::int64_t queued_input_count = 0;
  std::optional<std::string> interrupt_requested_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatActiveTurnRecoveryView&) const = default;
};

// Written as {} without an active turn.
struct ChatSessionRecoveryView {
  std::optional<ChatActiveTurnRecoveryView> active_turn;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionRecoveryView&) const = default;
};

// ---- the session snapshot ----------------------------------------------------------------

// The whole state of one session up to `last_seq`. Absent lists and the
// absent workspace are written with their defaults; the recovery state is
// written only while it holds an active turn.
struct ChatSessionView {
  ChatSessionSummary session;
  std::vector<ChatTurnView> turns;
  std::vector<ChatSessionItem> items;
  std::vector<ChatActionExecutionView> action_executions;
  ChatEditorWorkspaceView editor;
  ChatSessionRecoveryView recovery;
  std::optional<ChatSessionGoalItemView> active_goal;
  std::int64_t last_seq = 0;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionView&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
