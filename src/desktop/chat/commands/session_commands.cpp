#include "desktop/chat/commands/session_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat/commands/timing.h"
#include "desktop/core/chat_contract/channels.h"
#include "json/record.h"

namespace tarvik::desktop::chat {

namespace {
using platform::HttpMethod;
using OptionalText = std::optional<std::string>;

// The body of a new session: both keys always, null when not given.
struct CreateSessionBody {
  std::optional<std::string> channel_id;
  std::optional<std::string> title;

  // In the order the command reads its arguments.
  static CreateSessionBody from(OptionalText title, OptionalText channel_id) {
    return {std::move(channel_id), std::move(title)};
  }

  static json::RecordSchema json_schema() {
    return json::record<CreateSessionBody>("CreateSessionBody")
        .field("channel_id", &CreateSessionBody::channel_id)
        .field("title", &CreateSessionBody::title)
        .none_as_null();
  }
};

struct RenameSessionBody {
  std::string title;

  static json::RecordSchema json_schema() {
    return json::record<RenameSessionBody>("RenameSessionBody").field("title", &RenameSessionBody::title);
  }
};
}  // namespace

ControlPlaneTable chat_session_table() {
  using namespace chat_contract;
  return {
      control_plane_command<std::vector<ChatSessionListEntry>>(
          {.name = "chat_list_sessions", .path = "/v2/chat/sessions", .label = "list chat sessions"},
          query_arg<std::optional<std::uint64_t>>("limit", "limit"), query_arg<OptionalText>("channelId", "channel_id"),
          query_arg<OptionalText>("ownerScope", "owner_scope"),
          query_arg<OptionalText>("ownerAccountId", "owner_account_id")),
      control_plane_command<std::vector<ChatSessionOwnerOption>>(
          {.name = "chat_list_session_owners", .path = "/v2/chat/session-owners", .label = "list chat session owners"},
          query_arg<OptionalText>("channelId", "channel_id")),
      control_plane_command<std::vector<ChatChannel>>(
          {.name = "chat_list_channels", .path = "/v2/chat/channels", .label = "list chat channels"}),
      control_plane_command<void, RenameSessionBody>({.name = "chat_rename_session",
                                                      .method = HttpMethod::patch,
                                                      .path = "/v2/chat/sessions/{sessionId}",
                                                      .label = "rename chat session"},
                                                     path_arg("sessionId"), body_arg<std::string>("title")),
      control_plane_command<void>({.name = "chat_delete_session",
                                   .method = HttpMethod::delete_,
                                   .path = "/v2/chat/sessions/{sessionId}",
                                   .label = "delete chat session"},
                                  path_arg("sessionId")),
      control_plane_command<void>({.name = "chat_reset_session",
                                   .method = HttpMethod::post,
                                   .path = "/v2/chat/sessions/{sessionId}/reset",
                                   .label = "reset chat session"},
                                  path_arg("sessionId")),
      control_plane_command<void>(
          {.name = "chat_reset", .method = HttpMethod::post, .path = "/v2/chat/reset", .label = "reset chat state"}),
      control_plane_command<std::optional<ChatSessionView>>({.name = "chat_get_session_view",
                                                             .path = "/v2/chat/sessions/{sessionId}/view",
                                                             .label = "get chat session view"},
                                                            path_arg("sessionId")),
      control_plane_command<ChatSessionSummary, CreateSessionBody>({.name = "chat_create_session",
                                                                    .method = HttpMethod::post,
                                                                    .path = "/v2/chat/sessions",
                                                                    .label = "create chat session",
                                                                    .timing_log = &log_chat_command_timing},
                                                                   body_arg<OptionalText>("title"),
                                                                   body_arg<OptionalText>("channelId")),
  };
}

}  // namespace tarvik::desktop::chat
