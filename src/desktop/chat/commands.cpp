#include "desktop/chat/commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/chat/session_commands.h"
#include "desktop/chat/stream.h"
#include "desktop/chat/streams.h"
#include "desktop/chat/turn_commands.h"

namespace tarvik::desktop::chat {

std::vector<CommandEntry> chat_commands() {
  using chat_contract::ChatActionRequest;
  using chat_contract::ChatTurnCreateRequest;
  using Text = std::string;
  using OptionalText = std::optional<std::string>;
  constexpr DispatchMode async = DispatchMode::async;
  return {
      command("chat_list_sessions", async, &list_sessions, arg<std::optional<std::uint64_t>>("limit"),
              arg<OptionalText>("channelId"), arg<OptionalText>("ownerScope"), arg<OptionalText>("ownerAccountId")),
      command("chat_list_session_owners", async, &list_session_owners, arg<OptionalText>("channelId")),
      command("chat_list_channels", async, &list_channels),
      command("chat_create_session", async, &create_session, arg<OptionalText>("title"),
              arg<OptionalText>("channelId")),
      command("chat_rename_session", async, &rename_session, arg<Text>("sessionId"), arg<Text>("title")),
      command("chat_delete_session", async, &delete_session, arg<Text>("sessionId")),
      command("chat_reset_session", async, &reset_session, arg<Text>("sessionId")),
      command("chat_reset", async, &reset_chat),
      command("chat_get_session_view", async, &get_session_view, arg<Text>("sessionId")),
      command("chat_create_turn", async, &create_turn, arg<Text>("sessionId"),
              arg<ChatTurnCreateRequest>("request")),
      command("chat_steer_turn", async, &steer_turn, arg<Text>("sessionId"), arg<Text>("turnId"),
              arg<Text>("inputText")),
      command("chat_interrupt_turn", async, &interrupt_turn, arg<Text>("sessionId"), arg<Text>("turnId")),
      command("chat_execute_action", async, &execute_action, arg<ChatActionRequest>("request")),
      // Answered at once: the stream task connects on its own.
      command("chat_subscribe_session", DispatchMode::direct, &subscribe_session, arg<Text>("sessionId"),
              arg<std::optional<std::int64_t>>("afterSeq")),
      command("chat_unsubscribe_session", DispatchMode::direct, &unsubscribe_session, arg<Text>("sessionId")),
  };
}

CommandFamily chat_family() {
  return {chat_commands(), [](FamilyStates& families, AppState&) { families.ensure<ChatStreams>(); }};
}

}  // namespace tarvik::desktop::chat
