#pragma once
// Commands of the local runtime's view of the control plane, in both
// distributions:
//
//   runtime_identity   GET "/v1/runtime/identity"; the reply's JSON value as it
//                      came, label "load runtime identity".
//   get_events         GET "/v1/runs/{runId}/events"; the reply's JSON array,
//                      with the texts "failed to load workflow events: {}" and
//                      "workflow events request failed ({}): {}".

#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/core/router.h"
#include "json/json.h"

namespace tarvik::desktop {

Result<json::Value> runtime_identity(const CommandContext& context);
Result<json::Array> get_events(const CommandContext& context, std::string run_id);

std::vector<CommandEntry> runtime_commands();

}  // namespace tarvik::desktop
