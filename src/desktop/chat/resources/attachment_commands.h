#pragma once
// The composer's attachment commands, local-dev only and without any
// control-plane call; each stages into the chat attachment directory:
//
//   chat_pick_local_attachments    the native dialog, several files; [] when cancelled
//   chat_stage_local_attachments   `paths` dropped on the window, each taken once from
//                                  the trusted drops before anything is copied
//   chat_take_screenshot           the desktop's interactive screenshot tool; null when
//                                  nothing was captured

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/chat/resources/attachments.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::chat::resources {

inline constexpr std::string_view attachment_commands_refused_text =
    "Chat attachment commands are not enabled in employee desktop builds";
inline constexpr std::string_view attachment_picker_title = "Choose files or photos for chat";

Result<std::vector<ChatComposerAttachment>> pick_local_attachments(const CommandContext& context);
Result<std::vector<ChatComposerAttachment>> stage_local_attachments(const CommandContext& context,
                                                                    std::vector<std::string> paths);
Result<std::optional<ChatComposerAttachment>> take_screenshot(const CommandContext& context);

}  // namespace tarvik::desktop::chat::resources
