#pragma once
// The skill catalogue commands, each one authenticated read under
// "/v2/skills" whose projection envelope goes to the front end:
//
//   chat_list_skills              GET "/v2/skills"             "list chat skills"
//   chat_search_skills            GET "/v2/skills/search"      "search chat skills"
//                                 q (always, as given), limit
//   chat_list_attachable_skills   GET "/v2/skills/attachable"  "list attachable chat skills"
//                                 session_id, q (trimmed, left out when blank), limit
//   chat_get_skill_detail         GET "/v2/skills/{slug}"      "get chat skill detail"
//                                 the trimmed slug as one segment; null on 404

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/chat_resources/skill_projections.h"
#include "desktop/core/router.h"

namespace tarvik::desktop::chat_resources {

Result<SkillBrowseEnvelope> list_skills(const CommandContext& context);
Result<SkillSearchEnvelope> search_skills(const CommandContext& context, std::string query,
                                          std::optional<std::uint64_t> limit);
Result<SkillAttachmentEnvelope> list_attachable_skills(const CommandContext& context,
                                                       std::optional<std::string> session_id,
                                                       std::optional<std::string> query,
                                                       std::optional<std::uint64_t> limit);
Result<std::optional<SkillDetailEnvelope>> get_skill_detail(const CommandContext& context, std::string slug);

}  // namespace tarvik::desktop::chat_resources
