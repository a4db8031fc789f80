#pragma once
// The sixteen CRM commands: the Today list and its actions (draft revision,
// dismissal, deferral, the chat about a draft), record listings and the
// company search, a company's detail, relationships, creation and chat, and
// the Gmail ingestion jobs. Each is one authenticated call of 20 s to the
// control plane's "/v1/crm" API, failing with the shared texts under its
// label; a reply that is not its record is "invalid control-plane JSON for
// {label}: error decoding response body". Action and company ids travel as
// one percent-encoded path segment each ("." and ".." too), and the commands
// that carry one parse their URL first ("invalid control-plane URL: {}",
// "invalid control-plane URL").

#include <chrono>
#include <vector>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::crm {

inline constexpr std::chrono::seconds crm_timeout{20};

ControlPlaneTable crm_table();

CommandFamily crm_family();

}  // namespace tarvik::desktop::console::crm
