#pragma once
// The tool-server (MCP) records the control plane and the front end exchange
// through the desktop: a server's summary with its state, the create-or-update
// request, the list, tool and test replies, and the sign-in flow's start,
// state and cancel replies. Keys are snake_case on every side. The desktop
// interprets none of it: a reply is read into its record and written anew for
// the front end, so undeclared keys are dropped, every declared key is written
// in declared order and an absent optional is written as null. Secret material
// goes one way only, in the request; the summary only says, in its `has_`
// flags, what is stored.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/record.h"
#include "json/tagged_union.h"

namespace tarvik::desktop::console::mcp {

using OptionalText = std::optional<std::string>;
using TextMap = std::map<std::string, std::string>;
using TextList = std::vector<std::string>;

// ---- a server's state -----------------------------------------------------------------------

struct McpServerDisabled {
  static json::RecordSchema json_schema();
  bool operator==(const McpServerDisabled&) const = default;
};
struct McpServerIdle {
  static json::RecordSchema json_schema();
  bool operator==(const McpServerIdle&) const = default;
};
struct McpServerConnecting {
  static json::RecordSchema json_schema();
  bool operator==(const McpServerConnecting&) const = default;
};
struct McpServerReady {
  std::uint32_t tool_count = 0;
  static json::RecordSchema json_schema();
  bool operator==(const McpServerReady&) const = default;
};
struct McpServerAuthRequired {
  OptionalText hint;
  static json::RecordSchema json_schema();
  bool operator==(const McpServerAuthRequired&) const = default;
};
struct McpServerFailed {
  std::string message;
  static json::RecordSchema json_schema();
  bool operator==(const McpServerFailed&) const = default;
};

using McpServerStatusDto = std::variant<McpServerDisabled, McpServerIdle, McpServerConnecting, McpServerReady,
                                        McpServerAuthRequired, McpServerFailed>;

// ---- a sign-in flow's state and a cancel's outcome ------------------------------------------

struct McpOAuthPending {
  static json::RecordSchema json_schema();
  bool operator==(const McpOAuthPending&) const = default;
};
struct McpOAuthCompleted {
  static json::RecordSchema json_schema();
  bool operator==(const McpOAuthCompleted&) const = default;
};
struct McpOAuthFailed {
  std::string error;
  static json::RecordSchema json_schema();
  bool operator==(const McpOAuthFailed&) const = default;
};
using McpOAuthFlowStatusDto = std::variant<McpOAuthPending, McpOAuthCompleted, McpOAuthFailed>;

struct McpOAuthCanceled {
  static json::RecordSchema json_schema();
  bool operator==(const McpOAuthCanceled&) const = default;
};
struct McpOAuthAlreadyAuthorized {
  static json::RecordSchema json_schema();
  bool operator==(const McpOAuthAlreadyAuthorized&) const = default;
};
using McpOAuthCancelOutcomeDto = std::variant<McpOAuthCanceled, McpOAuthAlreadyAuthorized>;

}  // namespace tarvik::desktop::console::mcp

namespace tarvik::json {

template <>
struct TaggedUnion<desktop::console::mcp::McpServerStatusDto> {
  static constexpr std::string_view name = "McpServerStatusDto";
  static constexpr std::string_view tag_key = "state";
  static constexpr std::array<std::string_view, 6> tags{"disabled", "idle",          "connecting",
                                                        "ready",    "auth_required", "failed"};
};
template <>
struct TaggedUnion<desktop::console::mcp::McpOAuthFlowStatusDto> {
  static constexpr std::string_view name = "McpOAuthFlowStatusDto";
  static constexpr std::string_view tag_key = "status";
  static constexpr std::array<std::string_view, 3> tags{"pending", "completed", "failed"};
};
template <>
struct TaggedUnion<desktop::console::mcp::McpOAuthCancelOutcomeDto> {
  static constexpr std::string_view name = "McpOAuthCancelOutcomeDto";
  static constexpr std::string_view tag_key = "outcome";
  static constexpr std::array<std::string_view, 2> tags{"canceled", "already_authorized"};
};

}  // namespace tarvik::json

namespace tarvik::desktop::console::mcp {

// ---- servers ----------------------------------------------------------------------------------

struct McpServerSummary {
  std::string id;
  std::string name;
  std::string transport;
  bool enabled = false;
  OptionalText command;
  TextList args;
  OptionalText cwd;
  TextMap env;
  OptionalText url;
  TextMap headers;
  std::optional<TextList> enabled_tools;
  TextList disabled_tools;
  std::uint64_t startup_timeout_secs = 0;
  std::uint64_t tool_timeout_secs = 0;
  std::uint64_t max_output_bytes = 0;
  std::string approval_mode;
  bool has_secret_env = false;
  bool has_secret_headers = false;
  bool has_bearer_token = false;
  bool has_oauth_client = false;
  bool has_oauth_credentials = false;
  McpServerStatusDto status;
  OptionalText last_connected_at;
  std::string created_at;
  std::string updated_at;

  static json::RecordSchema json_schema();
  bool operator==(const McpServerSummary&) const = default;
};

// Everything but `transport` may be left unset, and is then sent as null:
// what the control plane makes of a null (keep, clear, default) is its own.
struct McpServerUpsertRequest {
  OptionalText name;
  std::string transport;
  OptionalText command;
  std::optional<TextList> args;
  OptionalText cwd;
  std::optional<TextMap> env;
  std::optional<TextMap> secret_env;
  OptionalText url;
  std::optional<TextMap> headers;
  std::optional<TextMap> secret_headers;
  OptionalText bearer_token;
  OptionalText oauth_client_id;
  OptionalText oauth_client_secret;
  std::optional<bool> enabled;
  std::optional<TextList> enabled_tools;
  std::optional<TextList> disabled_tools;
  std::optional<std::uint64_t> startup_timeout_secs;
  std::optional<std::uint64_t> tool_timeout_secs;
  std::optional<std::uint64_t> max_output_bytes;
  OptionalText approval_mode;

  static json::RecordSchema json_schema();
  bool operator==(const McpServerUpsertRequest&) const = default;
};

struct McpServerListResponse {
  std::vector<McpServerSummary> servers;

  static json::RecordSchema json_schema();
  bool operator==(const McpServerListResponse&) const = default;
};

struct McpToolSummary {
  std::string name;
  std::string raw_name;
  std::string description;
  bool read_only = false;

  static json::RecordSchema json_schema();
  bool operator==(const McpToolSummary&) const = default;
};

struct McpServerTestResult {
  bool ok = false;
  std::optional<std::uint32_t> tool_count;
  std::vector<McpToolSummary> tools;
  OptionalText error;
  bool auth_required = false;

  static json::RecordSchema json_schema();
  bool operator==(const McpServerTestResult&) const = default;
};

// What a delete is answered with: any one JSON value, or no body at all (a
// 204, or a 200 that says nothing, has deleted too). Written as null.
struct McpDeleteReply {
  bool operator==(const McpDeleteReply&) const = default;
};

// ---- sign-in ----------------------------------------------------------------------------------

// Handed to the front end as the control plane sent it: the flow id is not
// normalised here, the URL is not the one opened.
struct McpOAuthStartResponse {
  std::string flow_id;
  std::string authorize_url;

  static json::RecordSchema json_schema();
  bool operator==(const McpOAuthStartResponse&) const = default;
};

}  // namespace tarvik::desktop::console::mcp

namespace tarvik::json {

template <>
struct Codec<desktop::console::mcp::McpDeleteReply> {
  static bool read(TextReader& r, desktop::console::mcp::McpDeleteReply&) {
    if (r.peek_whitespace() < 0) return true;  // nothing but white space
    return r.ignore_value();
  }
  static bool read(TreeReader&, const Value&, desktop::console::mcp::McpDeleteReply&) { return true; }
  static void write(Writer& w, const desktop::console::mcp::McpDeleteReply&) { w.null(); }
};

}  // namespace tarvik::json
