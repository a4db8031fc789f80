#pragma once
// The sign-in commands' own checks, made before anything else (so also while
// the control plane is still starting), each failing with the one text the
// front end shows.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/whatwg_url.h"

namespace tarvik::desktop::console::mcp {

// 1 to 32 bytes, each a-z, 0-9, '_' or '-', taken as given (not trimmed or
// lower-cased); else "invalid mcp server name '{name}': must match
// ^[a-z0-9_-]{1,32}$".
Status validate_mcp_server_name(std::string_view name);

// The flow id, trimmed of Unicode white space, as a UUID in one of four forms
// told apart by length: 32 hex digits, 8-4-4-4-12, that in braces, or that
// behind "urn:uuid:" in lower case; hex of either case. Gives it lower-case
// hyphenated, the form that goes into the path; else "mcp oauth flow_id must
// be a UUID".
Result<std::string> validate_mcp_oauth_flow_id(std::string_view flow_id);

// The authorization URL read as a browser reads it (the URL Standard): https
// to any host, or http to a loopback host (Host::is_loopback), with no user
// name, password or fragment (not even a bare '#'). Gives the parsed URL, whose
// serialisation is what is opened, so that what is opened is what was
// checked; else "refusing to open the sign-in URL: only https (or loopback
// http) authorization URLs are allowed".
Result<platform::whatwg::Url> validate_authorize_url_for_opener(std::string_view authorize_url);

}  // namespace tarvik::desktop::console::mcp
