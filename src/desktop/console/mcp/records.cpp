/*
 * Binds the members of the MCP records to their JSON keys, one schema per record. The order of the
 * `field` calls is the order in which keys are written. Schemas marked `struct_variant_of` belong
 * to one of three unions, whose tag key and tag values come from the `TaggedUnion` specialisations
 * in the header. Records with optional members also ask for `none_as_null`, so an absent value
 * still shows up under its key.
 */
#include "desktop/console/mcp/records.h"

namespace tarvik::desktop::console::mcp {

// Each variant names its union in its failures.
json::RecordSchema McpServerDisabled::json_schema() {
  // "Disabled" is the variant's name, not what travels: the tag is "disabled", under the key
  // "state". The header lists the tags in the same order as the alternatives of
  // `McpServerStatusDto`, and a new state has to go into both at the same position.
  return json::record<McpServerDisabled>("Disabled").struct_variant_of("McpServerStatusDto");
}
// A state without members is its tag alone: {"state": "idle"}.
json::RecordSchema McpServerIdle::json_schema() {
  return json::record<McpServerIdle>("Idle").struct_variant_of("McpServerStatusDto");
}
json::RecordSchema McpServerConnecting::json_schema() {
  return json::record<McpServerConnecting>("Connecting").struct_variant_of("McpServerStatusDto");
}
// The count sits beside the tag, so a server with three tools reads {"state": "ready",
// "tool_count": 3}.
json::RecordSchema McpServerReady::json_schema() {
  return json::record<McpServerReady>("Ready")
      .struct_variant_of("McpServerStatusDto")
      .field("tool_count", &McpServerReady::tool_count);
}
// The one server state with an optional member. Without a hint it is written {"state":
// "auth_required", "hint": null}.
json::RecordSchema McpServerAuthRequired::json_schema() {
  return json::record<McpServerAuthRequired>("AuthRequired")
      .struct_variant_of("McpServerStatusDto")
      .none_as_null()
      .field("hint", &McpServerAuthRequired::hint);
}
// Shares its variant name and tag with `McpOAuthFailed`, but the text is under "message" here and
// under "error" there.
json::RecordSchema McpServerFailed::json_schema() {
  return json::record<McpServerFailed>("Failed")
      .struct_variant_of("McpServerStatusDto")
      .field("message", &McpServerFailed::message);
}

// The flow union is tagged by "status", not "state": a flow still waiting is {"status":
// "pending"}.
json::RecordSchema McpOAuthPending::json_schema() {
  return json::record<McpOAuthPending>("Pending").struct_variant_of("McpOAuthFlowStatusDto");
}
json::RecordSchema McpOAuthCompleted::json_schema() {
  return json::record<McpOAuthCompleted>("Completed").struct_variant_of("McpOAuthFlowStatusDto");
}
// The flow's failure is data in a successful poll, not a failure of the poll command.
json::RecordSchema McpOAuthFailed::json_schema() {
  return json::record<McpOAuthFailed>("Failed")
      .struct_variant_of("McpOAuthFlowStatusDto")
      .field("error", &McpOAuthFailed::error);
}
// The cancel union has a third tag key, "outcome".
json::RecordSchema McpOAuthCanceled::json_schema() {
  return json::record<McpOAuthCanceled>("Canceled").struct_variant_of("McpOAuthCancelOutcomeDto");
}
// The tag on the wire is "already_authorized", with an underscore.
json::RecordSchema McpOAuthAlreadyAuthorized::json_schema() {
  return json::record<McpOAuthAlreadyAuthorized>("AlreadyAuthorized").struct_variant_of("McpOAuthCancelOutcomeDto");
}

// In a summary "status" holds the whole state object with its own "state" key. `enabled_tools` is
// optional while `disabled_tools` is not, so the first can be null or an empty list, two different
// values, and the second is a list in either case.
json::RecordSchema McpServerSummary::json_schema() {
  using R = McpServerSummary;
  return json::record<R>("McpServerSummary")
      .none_as_null()
      .field("id", &R::id)
      .field("name", &R::name)
      .field("transport", &R::transport)
      .field("enabled", &R::enabled)
      .field("command", &R::command)
      .field("args", &R::args)
      .field("cwd", &R::cwd)
      .field("env", &R::env)
      .field("url", &R::url)
      .field("headers", &R::headers)
      .field("enabled_tools", &R::enabled_tools)
      .field("disabled_tools", &R::disabled_tools)
      .field("startup_timeout_secs", &R::startup_timeout_secs)
      .field("tool_timeout_secs", &R::tool_timeout_secs)
      .field("max_output_bytes", &R::max_output_bytes)
      .field("approval_mode", &R::approval_mode)
      .field("has_secret_env", &R::has_secret_env)
      .field("has_secret_headers", &R::has_secret_headers)
      .field("has_bearer_token", &R::has_bearer_token)
      .field("has_oauth_client", &R::has_oauth_client)
      .field("has_oauth_credentials", &R::has_oauth_credentials)
      .field("status", &R::status)
      .field("last_connected_at", &R::last_connected_at)
      .field("created_at", &R::created_at)
      .field("updated_at", &R::updated_at);
}

// For the optional lists and maps, unset and empty stay distinct: unset `args` goes out as null,
// an empty one as []. The values of `secret_env`, `secret_headers`, `bearer_token` and the two
// `oauth_client_` members have no key in the summary; adding one there would pass them on to the
// front end.
json::RecordSchema McpServerUpsertRequest::json_schema() {
  using R = McpServerUpsertRequest;
  return json::record<R>("McpServerUpsertRequest")
      .none_as_null()
      .every_element_required()
      .field("name", &R::name)
      .field("transport", &R::transport)
      .field("command", &R::command)
      .field("args", &R::args)
      .field("cwd", &R::cwd)
      .field("env", &R::env)
      .field("secret_env", &R::secret_env)
      .field("url", &R::url)
      .field("headers", &R::headers)
      .field("secret_headers", &R::secret_headers)
      .field("bearer_token", &R::bearer_token)
      .field("oauth_client_id", &R::oauth_client_id)
      .field("oauth_client_secret", &R::oauth_client_secret)
      .field("enabled", &R::enabled)
      .field("enabled_tools", &R::enabled_tools)
      .field("disabled_tools", &R::disabled_tools)
      .field("startup_timeout_secs", &R::startup_timeout_secs)
      .field("tool_timeout_secs", &R::tool_timeout_secs)
      .field("max_output_bytes", &R::max_output_bytes)
      .field("approval_mode", &R::approval_mode);
}

// The list comes wrapped in an object under "servers", whereas the tools command reads a bare
// array.
json::RecordSchema McpServerListResponse::json_schema() {
  return json::record<McpServerListResponse>("McpServerListResponse")
      .field("servers", &McpServerListResponse::servers);
}

// Used twice: as the element of the tools command's array and of `tools` in a test result.
json::RecordSchema McpToolSummary::json_schema() {
  using R = McpToolSummary;
  return json::record<R>("McpToolSummary")
      .field("name", &R::name)
      .field("raw_name", &R::raw_name)
      .field("description", &R::description)
      .field("read_only", &R::read_only);
}

// A test that reports `ok` as false is still a command that succeeded, so the front end has to
// look at the record. `tool_count` is optional, which keeps null apart from a count of 0.
json::RecordSchema McpServerTestResult::json_schema() {
  using R = McpServerTestResult;
  return json::record<R>("McpServerTestResult")
      .none_as_null()
      .field("ok", &R::ok)
      .field("tool_count", &R::tool_count)
      .field("tools", &R::tools)
      .field("error", &R::error)
      .field("auth_required", &R::auth_required);
}

// `start_oauth` reads `authorize_url` from this record before the front end sees it.
json::RecordSchema McpOAuthStartResponse::json_schema() {
  using R = McpOAuthStartResponse;
  return json::record<R>("McpOAuthStartResponse")
      .field("flow_id", &R::flow_id)
      .field("authorize_url", &R::authorize_url);
}

}  // namespace tarvik::desktop::console::mcp
