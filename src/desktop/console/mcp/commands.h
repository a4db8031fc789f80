#pragma once
// The tool-server (MCP) commands: list, read, create or update, delete and
// test the servers the control plane runs for the assistant, list a server's
// tools, and sign a server in through the browser (start a flow, poll it,
// cancel it, clear the stored credentials). Each is one authenticated call to
// the control plane's "/v2/mcp" API; the desktop keeps nothing between calls.
//
// A failure status whose body is a JSON object with a string "error" rejects
// with that string alone; any other failure gives the shared texts under the
// command's label. A server name travels as one percent-encoded path segment,
// so no name reaches another path. The sign-in commands check the server name
// or the flow id first, then open the authorization URL only when it is https,
// or http to this machine, and open the URL as it was checked.

#include <chrono>

#include "desktop/core/control_plane/command_row.h"
#include "desktop/core/app/router.h"

namespace tarvik::desktop::console::mcp {

// How long each class of call may take, from connecting until the reply has
// been read. Tests shorten them.
struct McpCallTimeouts {
  // list, get, upsert, delete, poll, cancel, clear
  std::chrono::nanoseconds short_call = std::chrono::seconds(20);
  // test, tools, start: the control plane reaches the tool server first
  std::chrono::nanoseconds long_call = std::chrono::seconds(60);
};

ControlPlaneTable mcp_table(McpCallTimeouts timeouts = {});

CommandFamily mcp_family();

}  // namespace tarvik::desktop::console::mcp
