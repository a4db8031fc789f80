/*
 * Declares the two runtime commands as table rows, a path, time-out and label each, and turns that
 * table into a command family. Nothing is sent here: the rows only describe the calls, and
 * runtime_family flattens them into entries.
 */
#include "desktop/core/control_plane/runtime_commands.h"

#include <chrono>
#include <utility>

#include "json/json.h"

namespace tarvik::desktop {

namespace {

// Shared by both rows below, so changing it moves the limit of both commands.
constexpr std::chrono::seconds request_timeout(20);

// The contact and json texts are identical, so the message alone does not tell those two failures
// apart; only the status text carries {status} and {detail}.
constexpr ReplyPolicy workflow_events_policy{
    .texts =
        {
            .contact = "failed to load workflow events: {error}",
            .status = "workflow events request failed ({status}): {detail}",
            .json = "failed to load workflow events: {error}",
        },
};
}  // namespace

// The key given to path_arg has the same spelling as the {runId} placeholder in the path; rename
// both together. The identity row names no policy and so keeps the default one.
ControlPlaneTable runtime_command_table() {
  return {
      // The reply's JSON value as it came.
      control_plane_command<json::Value>({.name = "runtime_identity",
                                          .path = "/v1/runtime/identity",
                                          .timeout = request_timeout,
                                          .label = "load runtime identity"}),
      control_plane_command<json::Array>({.name = "get_events",
                                          .path = "/v1/runs/{runId}/events",
                                          .timeout = request_timeout,
                                          .label = "load workflow events",
                                          .policy = workflow_events_policy},
                                         path_arg("runId")),
  };
}

CommandFamily runtime_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, runtime_command_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop
