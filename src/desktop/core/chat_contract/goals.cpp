/*
 * Describes in JSON the goal of a session and, nested inside it, the progress made on it. The
 * goal's progress field goes through the progress schema, and a goal without that key gets the
 * default progress.
 */
#include "desktop/core/chat_contract/goals.h"

namespace tarvik::desktop::chat_contract {

json::RecordSchema ChatSessionGoalProgress::json_schema() {
  using R = ChatSessionGoalProgress;
  return json::record<R>("ChatSessionGoalProgress")
      .optionals_may_end_the_array()
      .field("state", &R::state, json::defaulted)
      .field("tokens_used", &R::tokens_used, json::defaulted)
      .field("turns_engaged", &R::turns_engaged, json::defaulted)
      .field("consecutive_no_progress_turns", &R::consecutive_no_progress_turns, json::defaulted)
      .field("last_progress_note", &R::last_progress_note);
}

// status is required although the struct starts it as active, because it lacks json::defaulted. A
// missing completion_criteria reads as an empty list, and a missing token_budget stays empty
// rather than becoming 0.
json::RecordSchema ChatSessionGoalItemView::json_schema() {
  using R = ChatSessionGoalItemView;
  return json::record<R>("ChatSessionGoalItemView")
      .optionals_may_end_the_array()
      .field("goal_id", &R::goal_id)
      .field("objective", &R::objective)
      .field("completion_criteria", &R::completion_criteria, json::defaulted)
      .field("token_budget", &R::token_budget)
      .field("status", &R::status)
      .field("progress", &R::progress, json::defaulted)
      .field("created_turn_id", &R::created_turn_id)
      .field("updated_turn_id", &R::updated_turn_id)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

}  // namespace tarvik::desktop::chat_contract
