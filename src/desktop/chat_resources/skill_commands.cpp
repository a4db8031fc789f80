#include "desktop/chat_resources/skill_commands.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "platform/url.h"

namespace tarvik::desktop::chat_resources {

namespace {

using platform::HttpPairs;

void add_limit(HttpPairs& query, std::optional<std::uint64_t> limit) {
  if (limit) query.emplace_back("limit", std::to_string(*limit));
}

// A text trimmed at both ends, added only when something is left.
void add_trimmed(HttpPairs& query, std::string key, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = trim_whitespace(*value);
  if (!trimmed.empty()) query.emplace_back(std::move(key), std::string(trimmed));
}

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
  };
}

Result<SkillAttachmentEnvelope> list_attachable_skills(const CommandContext& context,
                                                       std::optional<std::string> session_id,
                                                       std::optional<std::string> query,
                                                       std::optional<std::uint64_t> limit) {
  HttpPairs pairs;
  add_trimmed(pairs, "session_id", session_id);
  add_trimmed(pairs, "q", query);
  add_limit(pairs, limit);
  return call_record<SkillAttachmentEnvelope>(context.state, {.path = control_plane_path("/v2/skills/attachable"),
                                                              .query = std::move(pairs),
                                                              .label = "list attachable chat skills"});
}

Result<std::optional<SkillDetailEnvelope>> get_skill_detail(const CommandContext& context, std::string slug) {
  TRY(require_path_id("slug", slug));
  TRY(check_skill_detail_base(context.state));
  return call_optional_record<SkillDetailEnvelope>(
      context.state, {.path = skill_detail_path(slug), .label = "get chat skill detail"});
}

}  // namespace tarvik::desktop::chat_resources
