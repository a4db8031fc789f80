#pragma once
// The project board commands: projects, a board page by page, its
// freshness, one task, and the six task changes. Each is one authenticated
// call of 30 s whose reply body may hold at most 10,485,760 bytes. Every
// failure once a body runs rejects with a ProjectsApiError: the control
// plane's own, the bare `not_found` for an id that is not a version-4 UUID
// (checked before anything else, so even while the control plane starts),
// or the bare `unavailable` for anything that fails on the desktop's side.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::projects {

inline constexpr std::chrono::seconds board_timeout{30};
inline constexpr std::size_t board_body_limit = 10'485'760;

// A UUID of version 4 in one of its four forms (32 digits, hyphenated, in
// braces, after "urn:uuid:"), digits of either case, nothing trimmed; the
// variant is not looked at. Else the bare `not_found` record.
Status require_v4_uuid(std::string_view id);

ControlPlaneTable board_table();
CommandFamily board_family();

}  // namespace tarvik::desktop::console::projects
