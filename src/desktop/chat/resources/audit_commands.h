#pragma once
// chat_list_audit_events: GET "/v2/chat/sessions/{sessionId}/audit/events",
// or ".../turns/{turnId}/audit/events" for a turn id that is not blank
// (trimmed), each id one path segment; "limit" only when given, passed on
// unbounded. Label "list chat audit events"; the page goes to the front end.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/chat/resources/audit_records.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::chat::resources {

Result<ChatAuditEventPage> list_audit_events(const CommandContext& context, std::string session_id,
                                             std::optional<std::string> turn_id, std::optional<std::int64_t> limit);

}  // namespace tarvik::desktop::chat::resources
