/*
 * Checks what the MCP sign-in commands are given: the server name is only judged, while the flow
 * id and the authorization URL come back in parsed, normalised form for the caller to use instead
 * of the input.
 */
#include "desktop/console/mcp/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "base/uuid.h"

namespace tarvik::desktop::console::mcp {

namespace {

constexpr std::size_t longest_server_name = 32;

bool allowed_in_server_name(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

constexpr std::string_view urn_prefix = "urn:uuid:";

// parse_uuid takes the prefix in any case; here it must be written in lower
// case, so another spelling is refused before it is parsed.
bool has_other_urn_spelling(std::string_view text) {
  // "URN:UUID:..." equals the prefix once lower-cased but does not start with it, so it gives
  // true; text without the prefix gives false and goes on to parse_uuid.
  return text.size() >= urn_prefix.size() && ascii_lowercase(text.substr(0, urn_prefix.size())) == urn_prefix &&
         !text.starts_with(urn_prefix);
}

Error refused_url() {
  return make_error("refusing to open the sign-in URL: only https (or loopback http) authorization URLs are allowed");
}

}  // namespace

Status validate_mcp_server_name(std::string_view name) {
  // all_of is true for an empty range, so the empty name needs its own test.
  if (!name.empty() && name.size() <= longest_server_name && std::all_of(name.begin(), name.end(), allowed_in_server_name))
    return ok();
  // fmt prints doubled braces as single ones. The 32 in this text is written by hand and must
  // follow longest_server_name.
  return make_error(
      fmt::format("invalid mcp server name '{}': must match ^[a-z0-9_-]{{1,32}}$", cut_for_text(name)));
}

Result<std::string> validate_mcp_oauth_flow_id(std::string_view flow_id) {
  const std::string_view text = trim_whitespace(flow_id);
  const std::optional<Uuid> uuid = has_other_urn_spelling(text) ? std::nullopt : parse_uuid(text);
  if (!uuid) return make_error("mcp oauth flow_id must be a UUID");
  return uuid->to_string();
}

Result<platform::whatwg::Url> validate_authorize_url_for_opener(std::string_view authorize_url) {
  auto url = platform::whatwg::Url::parse(authorize_url);
  if (!url) return refused_url();
  // Tested before the scheme, so these conditions bind https and loopback http alike; the host
  // must exist before is_loopback is asked of it.
  if (!url->username().empty() || !url->password().empty() || url->fragment() || !url->host()) return refused_url();
  if (url->scheme() == "https") return std::move(*url);
  if (url->scheme() == "http" && url->host()->is_loopback()) return std::move(*url);
  return refused_url();
}

}  // namespace tarvik::desktop::console::mcp
