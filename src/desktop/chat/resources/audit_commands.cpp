/*
 * Reads one page of a chat session's audit log from the control plane: the session id is checked,
 * the path is chosen by whether a turn was named, and the reply is decoded into the page record.
 */
#include "desktop/chat/resources/audit_commands.h"

#include <string_view>

#include "base/text.h"
#include "desktop/core/control_plane/call.h"

namespace tarvik::desktop::chat::resources {

namespace {

ControlPlanePath audit_path(std::string_view session_id, const std::optional<std::string>& turn_id) {
  // A missing turn id and one of blanks only both become empty and select the session-wide path; "
  // t1 " goes into the path as "t1".
  const std::string_view turn = turn_id ? trim_whitespace(*turn_id) : std::string_view();
  if (turn.empty())
    return control_plane_path("/v2/chat/sessions/{sessionId}/audit/events", {{"sessionId", session_id}});
  return control_plane_path("/v2/chat/sessions/{sessionId}/turns/{turnId}/audit/events",
                            {{"sessionId", session_id}, {"turnId", turn}});
}

}  // namespace

Result<ChatAuditEventPage> list_audit_events(const CommandContext& context, std::string session_id,
                                             std::optional<std::string> turn_id, std::optional<std::int64_t> limit) {
  // Comes before the path is built, so a refused session id returns its error without a request.
  TRY(require_path_id("sessionId", session_id));
  ControlPlaneRequest request{.path = audit_path(session_id, turn_id), .label = "list chat audit events"};
  if (limit) request.query.emplace_back("limit", std::to_string(*limit));
  return call_record<ChatAuditEventPage>(context.state, request);
}

}  // namespace tarvik::desktop::chat::resources
