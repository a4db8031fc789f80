#pragma once
// The chat command family of the router: sessions, turns, steering and
// interruption, item actions and the live session stream.

#include <vector>

#include "desktop/core/router.h"

namespace tarvik::desktop::chat {

std::vector<CommandEntry> chat_commands();
// The commands with the family's state, the live streams.
CommandFamily chat_family();

}  // namespace tarvik::desktop::chat
