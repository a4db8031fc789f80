#pragma once
// The chat session commands: list sessions and their owners, create, rename,
// delete and reset a session, reset the whole chat state, and read a
// session's full view. Each is one chat control-plane call (chat_call.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/chat_contract/channels.h"
#include "desktop/chat_contract/session.h"
#include "desktop/core/router.h"

namespace tarvik::desktop::chat {

// GET "/v2/chat/sessions" with limit, channel_id, owner_scope and
// owner_account_id, each only when given, in this order.
Result<std::vector<chat_contract::ChatSessionListEntry>> list_sessions(const CommandContext& context,
                                                                       std::optional<std::uint64_t> limit,
                                                                       std::optional<std::string> channel_id,
                                                                       std::optional<std::string> owner_scope,
                                                                       std::optional<std::string> owner_account_id);

// GET "/v2/chat/channels": the channels in the control plane's order.
Result<std::vector<chat_contract::ChatChannel>> list_channels(const CommandContext& context);

// GET "/v2/chat/session-owners" with channel_id when given.
Result<std::vector<chat_contract::ChatSessionOwnerOption>> list_session_owners(const CommandContext& context,
                                                                               std::optional<std::string> channel_id);

// POST "/v2/chat/sessions" with {"channel_id":…,"title":…}, both always
// written (null when not given); timed.
Result<chat_contract::ChatSessionSummary> create_session(const CommandContext& context,
                                                         std::optional<std::string> title,
                                                         std::optional<std::string> channel_id);

// PATCH "/v2/chat/sessions/{id}" with {"title":…}.
Status rename_session(const CommandContext& context, std::string session_id, std::string title);

// DELETE "/v2/chat/sessions/{id}".
Status delete_session(const CommandContext& context, std::string session_id);

// POST "/v2/chat/sessions/{id}/reset", with an empty body.
Status reset_session(const CommandContext& context, std::string session_id);

// POST "/v2/chat/reset", with an empty body.
Status reset_chat(const CommandContext& context);

// GET "/v2/chat/sessions/{id}/view"; none when the control plane answers 404.
Result<std::optional<chat_contract::ChatSessionView>> get_session_view(const CommandContext& context,
                                                                        std::string session_id);

}  // namespace tarvik::desktop::chat
