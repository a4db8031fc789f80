#pragma once
// The skill catalogue commands, each one authenticated read under
// "/v2/skills" whose projection envelope goes to the front end: listing and
// search are rows; the attachable list (trimmed, blank parts left out) and
// a skill's detail (the trimmed slug as one segment, a blank one refused,
// null on 404) have bodies of their own.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/chat_resources/skill_projections.h"
#include "desktop/control_plane/command_row.h"
#include "desktop/core/router.h"

namespace tarvik::desktop::chat_resources {

ControlPlaneTable chat_skill_table();

// GET "/v2/skills/attachable" with session_id and q (trimmed, left out when
// blank) and limit; "list attachable chat skills".
Result<SkillAttachmentEnvelope> list_attachable_skills(const CommandContext& context,
                                                       std::optional<std::string> session_id,
                                                       std::optional<std::string> query,
                                                       std::optional<std::uint64_t> limit);
// GET "/v2/skills/{slug}"; "get chat skill detail".
Result<std::optional<SkillDetailEnvelope>> get_skill_detail(const CommandContext& context, std::string slug);

}  // namespace tarvik::desktop::chat_resources
