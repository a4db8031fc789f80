#pragma once
// The chat command family of the router: sessions, turns, steering and
// interruption, item actions and the live session stream.

#include <string_view>
#include <vector>

#include "desktop/core/app/router.h"

namespace tarvik::desktop::chat {

// The target of the chat commands' log events.
inline constexpr std::string_view chat_log_target = "tarvik_brenvic::commands::chat";

// The commands with the family's state, the live streams.
CommandFamily chat_family();

}  // namespace tarvik::desktop::chat
