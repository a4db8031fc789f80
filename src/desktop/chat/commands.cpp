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
  std::vector<CommandEntry> entries;
  add_entries(entries, chat_session_table());
  entries.insert(entries.end(), {
      command("chat_create_session", async, &create_session, arg<OptionalText>("title"),
              arg<OptionalText>("channelId")),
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
  });
  return entries;
}

CommandFamily chat_family() {
  return {chat_commands(), [](FamilyStates& families, AppState&) { families.ensure<ChatStreams>(); }};
}

}  // namespace tarvik::desktop::chat
