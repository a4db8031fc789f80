#pragma once
// The skill catalogue commands, each one authenticated read under
// "/v2/skills" whose projection envelope goes to the front end: listing,
// search and the attachable list (session_id and q trimmed, left out when
// blank, then limit) are rows; a skill's detail (the trimmed slug as one
// segment, a blank one refused, null on 404) has a body of its own.

#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/chat/resources/skill_projections.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::chat::resources {

ControlPlaneTable chat_skill_table();

// GET "/v2/skills/{slug}"; "get chat skill detail".
Result<std::optional<SkillDetailEnvelope>> get_skill_detail(const CommandContext& context, std::string slug);

}  // namespace tarvik::desktop::chat::resources
