#include "desktop/chat_resources/skill_commands.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "desktop/chat_resources/chat_call.h"
#include "desktop/control_plane/request.h"
#include "platform/url.h"

namespace tarvik::desktop::chat_resources {

namespace {

using platform::HttpPairs;
using platform::HttpRequest;

void add_limit(HttpPairs& query, std::optional<std::uint64_t> limit) {
  if (limit) query.emplace_back("limit", std::to_string(*limit));
}

// A text trimmed at both ends, added only when something is left.
void add_trimmed(HttpPairs& query, std::string key, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = trim_whitespace(*value);
  if (!trimmed.empty()) query.emplace_back(std::move(key), std::string(trimmed));
}

ChatRequestBuilder get_with_query(std::string_view path, HttpPairs query) {
  return [path = std::string(path), query = std::move(query)](const std::string& base) -> Result<HttpRequest> {
    HttpRequest request = HttpRequest::get(platform::join_url(base, path));
    request.query(query);
    return request;
  };
}

// The trimmed slug as one segment after "/v2/skills/". A slug of "." or
// ".." names no segment at all and is left off, as an empty one is kept.
Result<HttpRequest> skill_detail_request(const std::string& base, const std::string& slug) {
  const std::string prefix = platform::join_url(base, "/v2/skills/");
  if (auto parsed = platform::Url::parse(prefix); !parsed)
    return make_error(fmt::format("invalid control-plane skill detail URL: {}", parsed.error().message));
  const std::string_view trimmed = trim_whitespace(slug);
  const bool dot_segment = trimmed == "." || trimmed == "..";
  return HttpRequest::get(dot_segment ? prefix : prefix + path_segment(trimmed));
}

}  // namespace

Result<SkillBrowseEnvelope> list_skills(const CommandContext& context) {
  return chat_record_call<SkillBrowseEnvelope>(context.state, "list chat skills", get_with_query("/v2/skills", {}));
}

Result<SkillSearchEnvelope> search_skills(const CommandContext& context, std::string query,
                                          std::optional<std::uint64_t> limit) {
  HttpPairs pairs{{"q", std::move(query)}};
  add_limit(pairs, limit);
  return chat_record_call<SkillSearchEnvelope>(context.state, "search chat skills",
                                               get_with_query("/v2/skills/search", std::move(pairs)));
}

Result<SkillAttachmentEnvelope> list_attachable_skills(const CommandContext& context,
                                                       std::optional<std::string> session_id,
                                                       std::optional<std::string> query,
                                                       std::optional<std::uint64_t> limit) {
  HttpPairs pairs;
  add_trimmed(pairs, "session_id", session_id);
  add_trimmed(pairs, "q", query);
  add_limit(pairs, limit);
  return chat_record_call<SkillAttachmentEnvelope>(context.state, "list attachable chat skills",
                                                   get_with_query("/v2/skills/attachable", std::move(pairs)));
}

Result<std::optional<SkillDetailEnvelope>> get_skill_detail(const CommandContext& context, std::string slug) {
  constexpr std::string_view label = "get chat skill detail";
  const ControlPlaneReply reply = TRY(send_chat_request(
      context.state, [&slug](const std::string& base) { return skill_detail_request(base, slug); }));
  if (reply.status == 404) return std::optional<SkillDetailEnvelope>();
  SkillDetailEnvelope envelope = TRY(parse_json_response<SkillDetailEnvelope>(reply, label, JsonErrorStyle::http_client));
  return std::optional(std::move(envelope));
}

}  // namespace tarvik::desktop::chat_resources
