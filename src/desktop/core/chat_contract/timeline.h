#pragma once
// One item of a chat session's timeline.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/chat_contract/enumerations.h"
#include "desktop/core/chat_contract/primitives.h"
#include "json/record.h"
#include "json/value.h"

namespace tarvik::desktop::chat_contract {

// `payload` is required and may be null; it is carried without being
// looked into, its objects written back in key order.
struct ChatSessionItem {
  std::string id;
  std::string session_id;
  std::optional<std::string> turn_id;
  ChatItemCategory category = ChatItemCategory::message;
  std::string subtype;
  std::int32_t schema_version = 0;
  std::int64_t revision = 0;
  ChatItemStatus status = ChatItemStatus::active;
  ChatItemProvenance provenance;
  std::string title;
  std::optional<std::string> summary;
  std::string fallback_text;
  json::Value payload;
  std::vector<ChatItemActionView> actions;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> archived_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatSessionItem&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
