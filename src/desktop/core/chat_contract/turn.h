#pragma once
// Turns: a turn as the control plane reports it, the records that create a
// user turn, and those that steer or interrupt a running one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/core/chat_contract/editor.h"
#include "desktop/core/chat_contract/enumerations.h"
#include "json/record.h"
#include "json/tagged_union.h"
#include "json/value.h"

namespace tarvik::desktop::chat_contract {

// One turn of a session; no check couples its fields.
struct ChatTurnView {
  std::string id;
  std::string session_id;
  ChatActorRole actor_role = ChatActorRole::user;
  std::optional<std::string> initiating_item_id;
  ChatTurnStatus status = ChatTurnStatus::running;
  std::optional<std::string> blocked_on_item_id;
  std::string started_at;
  std::optional<std::string> completed_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnView&) const = default;
};

// ---- attachments: a union tagged by "kind" ------------------------------------

// A file staged on this machine.
struct LocalFileAttachment {
  std::string id;
  std::string name;
  std::string path;

  static json::RecordSchema json_schema();
  bool operator==(const LocalFileAttachment&) const = default;
};

// A screenshot taken and staged by the desktop.
struct ScreenshotAttachment {
  std::string id;
  std::string name;
  std::string path;

  static json::RecordSchema json_schema();
  bool operator==(const ScreenshotAttachment&) const = default;
};

struct GoogleDriveAttachment {
  std::string id;
  std::string name;
  std::string drive_file_id;
  std::string mime_type;
  std::string web_url;

  static json::RecordSchema json_schema();
  bool operator==(const GoogleDriveAttachment&) const = default;
};

using ChatTurnCreateAttachment = std::variant<LocalFileAttachment, ScreenshotAttachment, GoogleDriveAttachment>;

}  // namespace tarvik::desktop::chat_contract

namespace tarvik::json {

template <>
struct TaggedUnion<desktop::chat_contract::ChatTurnCreateAttachment> {
  static constexpr std::string_view name = "ChatTurnCreateAttachment";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 3> tags{"local_file", "screenshot", "google_drive"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::chat_contract {

// ---- creating a turn ------------------------------------------------------------

// The client's clock at sending, as the front end wrote it.
struct ChatTurnTemporalContext {
  std::string client_now_utc;
  std::optional<std::string> client_timezone;
  std::optional<std::int32_t> client_utc_offset_minutes;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnTemporalContext&) const = default;
};

// The command argument `request` of the create-turn command, sent on as the
// body; nothing in it is validated.
struct ChatTurnCreateRequest {
  std::string input_text;
  std::vector<ChatTurnCreateAttachment> attachments;
  std::vector<std::string> requested_skill_slugs;
  std::optional<ChatTurnEditorContext> editor_context;
  std::optional<ChatTurnTemporalContext> temporal_context;
  std::optional<json::Value> metadata;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnCreateRequest&) const = default;
};

struct ChatTurnCreateResponse {
  std::string turn_id;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnCreateResponse&) const = default;
};

// ---- steering and interrupting ------------------------------------------------------

// Input steered into a running turn; written only.
struct ChatQueuedTurnInput {
  std::string input_text;
  std::vector<ChatTurnCreateAttachment> attachments;
  std::vector<std::string> requested_skill_slugs;
  std::optional<ChatTurnEditorContext> editor_context;
  std::optional<ChatTurnTemporalContext> temporal_context;
  ChatTurnInputDelivery delivery = ChatTurnInputDelivery::current_turn;

  static json::RecordSchema json_schema();
  bool operator==(const ChatQueuedTurnInput&) const = default;
};

// Written only.
struct ChatTurnInterruptRequest {
  ChatTurnInterruptMode mode = ChatTurnInterruptMode::stop;
  ChatTurnInterruptReason reason = ChatTurnInterruptReason::user_requested;
  std::optional<ChatQueuedTurnInput> replacement_input;
  std::optional<std::string> client_request_id;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnInterruptRequest&) const = default;
};

struct ChatTurnInputResponse {
  ChatTurnInputDelivery delivery = ChatTurnInputDelivery::current_turn;
  bool accepted = false;
  std::optional<std::string> queued_input_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> detail;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnInputResponse&) const = default;
};

struct ChatTurnInterruptResponse {
  std::string session_id;
  std::string turn_id;
  bool accepted = false;
  ChatTurnStatus status = ChatTurnStatus::running;
  std::optional<std::string> queued_turn_id;

  static json::RecordSchema json_schema();
  bool operator==(const ChatTurnInterruptResponse&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
