#pragma once
// The chat session commands: list sessions and their owners, create, rename,
// delete and reset a session, reset the whole chat state, and read a
// session's full view: the rows of one table.

#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/core/chat_contract/session.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::chat {

// The rows: list sessions (GET "/v2/chat/sessions" with limit, channel_id,
// owner_scope and owner_account_id, each only when given, in this order),
// list channels and session owners, rename (PATCH with {"title":…}), delete,
// reset one session or the whole chat state (POSTs with an empty body) and
// a session's view (none when the control plane answers 404), and create
// (POST "/v2/chat/sessions" with {"channel_id":…,"title":…}, both always
// written, null when not given; timed).
ControlPlaneTable chat_session_table();

}  // namespace tarvik::desktop::chat
