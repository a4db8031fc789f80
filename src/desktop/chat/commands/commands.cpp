#include "desktop/chat/commands/commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/chat/commands/session_commands.h"
#include "desktop/chat/commands/stream.h"
#include "desktop/chat/commands/streams.h"
#include "desktop/chat/commands/turn_commands.h"

namespace tarvik::desktop::chat {

namespace {

std::vector<CommandEntry> chat_commands() {
  using Text = std::string;
  std::vector<CommandEntry> entries;
  add_entries(entries, chat_session_table());
  add_entries(entries, chat_turn_table());
  entries.insert(entries.end(), {
      // Answered at once: the stream task connects on its own.
      command("chat_subscribe_session", DispatchMode::direct, &subscribe_session, arg<Text>("sessionId"),
              arg<std::optional<std::int64_t>>("afterSeq")),
      command("chat_unsubscribe_session", DispatchMode::direct, &unsubscribe_session, arg<Text>("sessionId")),
  });
  return entries;
}

}  // namespace

CommandFamily chat_family() {
  return {chat_commands(), [](FamilyStates& families, AppState&) { families.ensure<ChatStreams>(); }};
}

}  // namespace tarvik::desktop::chat
