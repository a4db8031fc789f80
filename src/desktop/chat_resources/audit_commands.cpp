/*
 * Reads one page of audit events, for a whole chat session or for a single turn in it. The command
 * picks the path first, then gives chat_record_call a builder that joins it to the base URL.
 */
#include "desktop/chat_resources/audit_commands.h"

#include <fmt/format.h>

#include <string_view>

#include "base/text.h"
#include "desktop/chat_resources/chat_call.h"
#include "desktop/control_plane/request.h"
#include "platform/url.h"

namespace tarvik::desktop::chat_resources {

namespace {

// The turn is trimmed before it is tested, so an absent turn and one of only spaces both list the
// whole session: "  " gives ".../sessions/s1/audit/events", while " t1 " gives
// ".../sessions/s1/turns/t1/audit/events". The session id is not trimmed.
std::string audit_path(std::string_view session_id, const std::optional<std::string>& turn_id) {
  const std::string session = path_segment(session_id);
  const std::string_view turn = turn_id ? trim_whitespace(*turn_id) : std::string_view();
  if (turn.empty()) return fmt::format("/v2/chat/sessions/{}/audit/events", session);
  return fmt::format("/v2/chat/sessions/{}/turns/{}/audit/events", session, path_segment(turn));
}

}  // namespace

Result<ChatAuditEventPage> list_audit_events(const CommandContext& context, std::string session_id,
                                             std::optional<std::string> turn_id, std::optional<std::int64_t> limit) {
  const std::string path = audit_path(session_id, turn_id);
  return chat_record_call<ChatAuditEventPage>(
      context.state, "list chat audit events", [&](const std::string& base) -> Result<platform::HttpRequest> {
        auto request = platform::HttpRequest::get(platform::join_url(base, path));
        // The limit is signed and goes out as given: 0 and negative numbers are sent too, and only
        // an absent one is left out.
        if (limit) request.query({{"limit", std::to_string(*limit)}});
        return request;
      });
}

}  // namespace tarvik::desktop::chat_resources
