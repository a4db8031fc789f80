#include "desktop/chat/resources/skill_commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/url.h"

namespace tarvik::desktop::chat::resources {

namespace {

// A base URL under which no skill path can be made is refused before the
// call, in words of its own.
Status check_skill_detail_base(AppState& state) {
  const std::string base = TRY(state.control_plane_base_url());
  if (auto parsed = platform::Url::parse(platform::join_url(base, "/v2/skills/")); !parsed)
    return make_error(fmt::format("invalid control-plane skill detail URL: {}", parsed.error().message));
  return ok();
}

// The trimmed slug as one segment after "/v2/skills/", "." and ".." escaped
// like every other id so that none can name the catalogue.
ControlPlanePath skill_detail_path(std::string_view slug) {
  return control_plane_path("/v2/skills/{slug}", {{"slug", trim_whitespace(slug)}});
}

}  // namespace

ControlPlaneTable chat_skill_table() {
  return {
      control_plane_command<SkillBrowseEnvelope>(
          {.name = "chat_list_skills", .path = "/v2/skills", .label = "list chat skills"}),
      control_plane_command<SkillSearchEnvelope>(
          {.name = "chat_search_skills", .path = "/v2/skills/search", .label = "search chat skills"},
          query_arg<std::string>("query", "q"), query_arg<std::optional<std::uint64_t>>("limit", "limit")),
      control_plane_command<SkillAttachmentEnvelope>(
          {.name = "chat_list_attachable_skills", .path = "/v2/skills/attachable", .label = "list attachable chat skills"},
          trimmed_query_arg("sessionId", "session_id"), trimmed_query_arg("query", "q"),
          query_arg<std::optional<std::uint64_t>>("limit", "limit")),
  };
}

Result<std::optional<SkillDetailEnvelope>> get_skill_detail(const CommandContext& context, std::string slug) {
  TRY(require_path_id("slug", slug));
  TRY(check_skill_detail_base(context.state));
  return call_optional_record<SkillDetailEnvelope>(
      context.state, {.path = skill_detail_path(slug), .label = "get chat skill detail"});
}

}  // namespace tarvik::desktop::chat::resources
