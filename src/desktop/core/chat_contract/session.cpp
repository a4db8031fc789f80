/*
 * Describes in JSON the session header, the session list's rows and owner choices, and the full
 * snapshot. The header schema is shared: both a list row and a snapshot nest it under "session".
 * The snapshot also nests the recovery view, which in turn wraps the turn in progress.
 */
#include "desktop/core/chat_contract/session.h"

namespace tarvik::desktop::chat_contract {

namespace {

// Passed as a template argument to json::omitted_when in the snapshot schema, where a true result
// leaves the recovery key out of the written JSON.
bool holds_no_active_turn(const ChatSessionRecoveryView& recovery) { return !recovery.active_turn.has_value(); }

}  // namespace

// channel_kind and session_scope must be present, whereas mode is optional, so a session without a
// mode stays distinct from one whose mode is standard.
json::RecordSchema ChatSessionSummary::json_schema() {
  using R = ChatSessionSummary;
  return json::record<R>("ChatSessionSummary")
      .field("id", &R::id)
      .field("title", &R::title)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at)
      .field("channel_id", &R::channel_id)
      .field("channel_kind", &R::channel_kind)
      .field("channel_label", &R::channel_label)
      .field("session_scope", &R::session_scope)
      .field("mode", &R::mode)
      .field("account_id", &R::account_id)
      .field("owner_email", &R::owner_email)
      .field("peer_id", &R::peer_id)
      .field("thread_id", &R::thread_id)
      .field("active_workspace_key", &R::active_workspace_key);
}

json::RecordSchema ChatSessionListActiveTurn::json_schema() {
  using R = ChatSessionListActiveTurn;
  return json::record<R>("ChatSessionListActiveTurn")
      .field("turn_id", &R::turn_id)
      .field("status", &R::status)
      .field("started_at", &R::started_at);
}

json::RecordSchema ChatSessionListEntry::json_schema() {
  using R = ChatSessionListEntry;
  return json::record<R>("ChatSessionListEntry")
      .field("session", &R::session)
      .field("last_message_preview", &R::last_message_preview)
      .field("message_count", &R::message_count)
      .field("active_turn", &R::active_turn);
}

// Both owner fields may be absent, so {"chat_count":3} is a valid choice that names no owner.
json::RecordSchema ChatSessionOwnerOption::json_schema() {
  using R = ChatSessionOwnerOption;
  return json::record<R>("ChatSessionOwnerOption")
      .field("account_id", &R::account_id)
      .field("owner_email", &R::owner_email)
      .field("chat_count", &R::chat_count);
}

// Only the turn id, status and stream_after_seq are required.
// {"turn_id":"t1","status":"running","stream_after_seq":7} reads with empty pending lists, all
// three can_ flags false, interrupt_state none and a queued count of 0.
json::RecordSchema ChatActiveTurnRecoveryView::json_schema() {
  using R = ChatActiveTurnRecoveryView;
  return json::record<R>("ChatActiveTurnRecoveryView")
      .field("turn_id", &R::turn_id)
      .field("status", &R::status)
      .field("stream_after_seq", &R::stream_after_seq)
      .field("blocked_on_item_id", &R::blocked_on_item_id)
      .field("pending_requirement_item_ids", &R::pending_requirement_item_ids, json::defaulted)
      .field("pending_action_execution_ids", &R::pending_action_execution_ids, json::defaulted)
      .field("can_interrupt", &R::can_interrupt, json::defaulted)
      .field("can_continue", &R::can_continue, json::defaulted)
      .field("interrupt_state", &R::interrupt_state, json::defaulted)
      .field("can_steer_current_turn", &R::can_steer_current_turn, json::defaulted)
      .field("queued_input_count", &R::queued_input_count, json::defaulted)
      .field("interrupt_requested_at", &R::interrupt_requested_at);
}

json::RecordSchema ChatSessionRecoveryView::json_schema() {
  using R = ChatSessionRecoveryView;
  return json::record<R>("ChatSessionRecoveryView").field("active_turn", &R::active_turn);
}

// recovery needs both of its options. omitted_when drops the key on writing when there is no
// active turn, and json::defaulted lets the reader accept that absence and restore an empty
// recovery view. Without the default, a snapshot of an idle session could not be read back.
// session and last_seq have no such fallback and must be present.
json::RecordSchema ChatSessionView::json_schema() {
  using R = ChatSessionView;
  return json::record<R>("ChatSessionView")
      .field("session", &R::session)
      .field("turns", &R::turns, json::defaulted)
      .field("items", &R::items, json::defaulted)
      .field("action_executions", &R::action_executions, json::defaulted)
      .field("editor", &R::editor, json::defaulted)
      .field("recovery", &R::recovery, json::defaulted, json::omitted_when<&holds_no_active_turn>)
      .field("active_goal", &R::active_goal)
      .field("last_seq", &R::last_seq);
}

}  // namespace tarvik::desktop::chat_contract
