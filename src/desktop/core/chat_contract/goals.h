#pragma once
// The active goal of a chat session, carried only by the session snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/chat_contract/enumerations.h"
#include "json/record.h"

namespace tarvik::desktop::chat_contract {

// Every field has a default: {} is the default progress.
struct ChatSessionGoalProgress {
  ChatSessionGoalProgressState state = ChatSessionGoalProgressState::on_track;
  std::uint32_t tokens_used = 0;
  std::uint32_t turns_engaged = 0;
  std::uint32_t consecutive_no_progress_turns = 0;
  std::optional<std::string> last_progress_note;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionGoalProgress&) const = default;
};

struct ChatSessionGoalItemView {
  std::string goal_id;
  std::string objective;
  std::vector<std::string> completion_criteria;
  std::optional<std::uint32_t> token_budget;
  ChatSessionGoalStatus status = ChatSessionGoalStatus::active;
  ChatSessionGoalProgress progress;
  std::string created_turn_id;
  std::string updated_turn_id;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionGoalItemView&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
