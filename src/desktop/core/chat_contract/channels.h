#pragma once
// The chat channels the control plane keeps (its own chat or a linked
// messaging service), as `chat_list_channels` reads and hands them on, and
// the status of a linked messaging account.

#include <array>
#include <string>
#include <string_view>

#include "desktop/core/chat_contract/enumerations.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace tarvik::desktop::chat_contract {

enum class ChatChannelAccountStatus { disconnected, pairing, connected, reconnecting, error };

}  // namespace tarvik::desktop::chat_contract

template <>
struct tarvik::json::EnumNames<tarvik::desktop::chat_contract::ChatChannelAccountStatus> {
  static constexpr std::array<std::string_view, 5> names{"disconnected", "pairing", "connected", "reconnecting",
                                                         "error"};
};

namespace tarvik::desktop::chat_contract {

// Every key is required; the times are the control plane's text.
struct ChatChannel {
  std::string id;
  ChatChannelKind kind = chat_contract::ChatChannelKind::control_plane;
  std::string label;
  bool is_builtin = false;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const ChatChannel&) const = default;
};

}  // namespace tarvik::desktop::chat_contract
