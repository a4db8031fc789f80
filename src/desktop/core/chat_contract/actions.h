#pragma once
// Running an item's action: the request the front end sends, the control
// plane's reply, and the state of an execution as it records it.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/chat_contract/enumerations.h"
#include "json/record.h"
#include "json/value.h"

namespace tarvik::desktop::chat_contract {

// The command argument `request` of the action command, sent on as the body.
struct ChatActionRequest {
  std::string session_id;
  std::string item_id;
  std::int64_t revision = 0;
  std::string action_id;
  std::optional<json::Value> input;

  static json::RecordSchema json_schema();
  bool operator==(const ChatActionRequest&) const = default;
};

struct ChatActionError {
  ChatActionErrorKind kind = ChatActionErrorKind::needs_auth;
  std::string message;
  bool retryable = false;

  static json::RecordSchema json_schema();
  bool operator==(const ChatActionError&) const = default;
};

struct ChatActionResponse {
  std::string execution_id;
  ChatActionExecutionStatus status = ChatActionExecutionStatus::pending;
  std::optional<std::string> status_message;
  std::optional<ChatActionError> error;
  std::optional<json::Value> transient_payload;

  static json::RecordSchema json_schema();
  bool operator==(const ChatActionResponse&) const = default;
};

struct ChatActionExecutionView {
  std::string id;
  std::string session_id;
  std::string item_id;
  std::optional<std::string> turn_id;
  std::string action_id;
  std::int64_t requested_revision = 0;
  ChatActorRole requested_by = ChatActorRole::user;
  ChatActionExecutionStatus status = ChatActionExecutionStatus::pending;
  std::optional<std::string> status_message;
  std::optional<ChatActionError> error;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatActionExecutionView&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
