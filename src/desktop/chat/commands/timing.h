#pragma once
// The optional timing log of the two chat commands that create something,
// switched on by TARVIK_CHAT_TIMING_LOGS: one info event "chat command
// timing" on its own target per call that got a reply, with the time spent
// authenticating, sending, reading the reply, and in all. The rows of these
// commands name it as their timing log (command_row.h).

#include <string_view>

#include "desktop/core/control_plane/command_row.h"

namespace tarvik::desktop::chat {

inline constexpr std::string_view chat_timing_log_target = "tarvik_brenvic::chat_timing";

// True only for "1", "true" or "TRUE" exactly, read at every call.
bool chat_command_timing_logs_enabled();

// Writes the event when the setting is on: the command, its session id when
// its path has one, the reply's status and the times.
void log_chat_command_timing(const RowTiming& timing);

}  // namespace tarvik::desktop::chat
