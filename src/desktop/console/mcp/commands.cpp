/*
 * Builds the table of MCP commands and the family of entries made from it. A row holds the method,
 * path, timeout, label and failure policy of one call; plain commands hand their row to
 * `control_plane_command`, while the sign-in commands go through `command_with_local_work`, whose
 * bodies check the argument first and then turn the row into a request with `row_request`. Nothing
 * is remembered between commands, so the flow id that a start returns has to come back as the
 * argument of a later poll or cancel.
 */
#include "desktop/console/mcp/commands.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/core/control_plane/call.h"
#include "desktop/console/mcp/checks.h"
#include "desktop/console/mcp/records.h"
#include "platform/desktop_services.h"

namespace tarvik::desktop::console::mcp {

namespace {

using platform::HttpMethod;

// Shared by get, upsert and delete, which differ in method only. The word in braces has to equal
// the key of the path argument.
constexpr std::string_view server_path = "/v2/mcp/servers/{name}";
constexpr std::string_view flow_path = "/v2/mcp/oauth/flows/{flowId}";

// The control plane's own refusal text, when it gives one, is the whole
// message.
ReplyPolicy mcp_policy() { return {.status_text = StatusFailureText::error_member_first}; }

// A clear tells its failure by the status alone: its body is never read.
ReplyPolicy clear_policy() {
  // Starting from the common policy keeps its choice of `status_text`; the text for a bad status
  // is the one thing replaced.
  ReplyPolicy policy = mcp_policy();
  // `clear_oauth` formats this at run time with the named arguments `label` and `status`. Another
  // name in braces would still compile and then throw when a clear fails.
  policy.texts.status = "clear mcp oauth failed: {status}";
  return policy;
}

// Row members not named here keep their defaults, `mode` and `id_colon` among them, which the
// functions below read from the row.
ControlPlaneRow mcp_row(std::string_view name, HttpMethod method, std::string_view path,
                        std::chrono::nanoseconds timeout, std::string_view label) {
  return {.name = name, .method = method, .path = path, .timeout = timeout, .label = label, .policy = mcp_policy()};
}

// The call a row makes with its one path id.
ControlPlaneRequest row_request(const ControlPlaneRow& row, std::string_view key, std::string_view id) {
  // `key` must be the placeholder in the row's path: with key "flowId" and id "abc",
  // "/v2/mcp/oauth/flows/{flowId}/cancel" becomes "/v2/mcp/oauth/flows/abc/cancel". The array
  // lives until this function returns, long enough for the path to be built from it.
  const std::pair<std::string_view, std::string_view> ids[] = {{key, id}};
  return {.method = row.method,
          .path = control_plane_path(row.path, ids, row.id_colon),
          .timeout = row.timeout,
          .label = row.label,
          .policy = row.policy};
}

// A command of one row whose body does local work around the row's call:
// `body(context, row, id)`, the id read from the argument `key`, which is the
// row's one path placeholder.
template <class Reply, class Body>
ControlPlaneCommand command_with_local_work(const ControlPlaneRow& row, std::string_view key, ReplyShape shape,
                                            Body body) {
  // Row and body are captured by value because the closure outlives this call, and the row is
  // often a temporary of `mcp_table`.
  auto run = [row, body](const CommandContext& context, std::string id) -> Result<Reply> {
    return body(context, row, id);
  };
  // The same row goes into the closure and into the table's description, so what the table says of
  // the command is what the body uses. The facts list the single path argument, passed on
  // untrimmed, and no request body.
  return ControlPlaneCommand{.entry = command(std::string(row.name), row.mode, std::move(run), arg<std::string>(key)),
                             .row = row,
                             .arguments = {RowArgumentFacts{.key = key, .place = ArgumentPlace::path, .query_key = {}, .trimmed = false, .path_key = {}}},
                             .has_body = false,
                             .reply = shape};
}

// The opener's text comes after ours: it says why no browser could start.
Status open_in_browser(platform::Opener* opener, std::string_view url) {
  // A context may come without an opener; that is an ordinary failure, returned before the pointer
  // is used.
  if (opener == nullptr) return make_error("failed to open the system browser: no desktop to open it on");
  Status opened = opener->open_url(url);
  if (!opened) return make_error(fmt::format("failed to open the system browser: {}", opened.error().message));
  return ok();
}

// The flow the control plane opened stays open when the URL is refused or
// no browser starts: the front end gets the failure only, no flow id.
Result<McpOAuthStartResponse> start_oauth(const CommandContext& context, const ControlPlaneRow& row,
                                          const std::string& name) {
  // Checked ahead of the call, so a refused name starts no flow on the control plane.
  TRY(validate_mcp_server_name(name));
  McpOAuthStartResponse started =
      TRY(call_record<McpOAuthStartResponse>(context.state, row_request(row, "name", name), context.cancel));
  // The serialised form of the parsed URL is what gets opened, and it can differ from the text
  // received: a host is lower-cased and an empty path becomes "/". `started` itself is left
  // untouched.
  const platform::whatwg::Url checked = TRY(validate_authorize_url_for_opener(started.authorize_url));
  TRY(open_in_browser(context.opener, checked.href()));
  return started;
}

// Serves both poll and cancel: the row decides between GET and POST, `Reply` decides which union
// the answer is read as.
template <class Reply>
Result<Reply> call_flow(const CommandContext& context, const ControlPlaneRow& row, const std::string& flow_id) {
  // Unlike a server name, which is checked and then sent as given, the flow id travels in the form
  // the check returns.
  const std::string normalised = TRY(validate_mcp_oauth_flow_id(flow_id));
  return call_record<Reply>(context.state, row_request(row, "flowId", normalised), context.cancel);
}

// Sends the call without reading a record, since the status alone decides the result.
Status clear_oauth(const CommandContext& context, const ControlPlaneRow& row, const std::string& name) {
  TRY(validate_mcp_server_name(name));
  const platform::HttpStream reply =
      TRY(send_control_plane_call(context.state, row_request(row, "name", name), context.cancel));
  const int status = reply.status();
  // Any status from 200 to 299 is success, so a 204 passes and a 300 does not.
  if (status >= 200 && status < 300) return ok();
  // The label is offered although the clear text has no place for it, so a text that uses {label}
  // would work too. The numeric status goes along beside the message.
  return make_status_error(fmt::format(fmt::runtime(row.policy.texts.status), fmt::arg("label", row.label),
                                       fmt::arg("status", platform::status_text(status))),
                           status);
}

}  // namespace

ControlPlaneTable mcp_table(McpCallTimeouts timeouts) {
  const auto short_call = timeouts.short_call;
  const auto long_call = timeouts.long_call;
  // Built ahead of the list because its policy differs from the other rows. It must be complete
  // before `command_with_local_work` copies it. The label is empty, as the clear text spells out
  // its own wording.
  ControlPlaneRow clear_row =
      mcp_row("mcp_oauth_clear", HttpMethod::delete_, "/v2/mcp/servers/{name}/oauth", short_call, {});
  clear_row.policy = clear_policy();
  // The first template argument is the reply; a second one, as in upsert, is the request body and
  // has to match the type given to `body_arg`. For the sign-in commands the placeholder name
  // stands in three places that must agree: the path, the key passed here, and the key that
  // `start_oauth`, `call_flow` or `clear_oauth` gives to `row_request`.
  return {
      control_plane_command<McpServerListResponse>(
          mcp_row("mcp_servers_list", HttpMethod::get, "/v2/mcp/servers", short_call, "list mcp servers")),
      control_plane_command<McpServerSummary>(
          mcp_row("mcp_servers_get", HttpMethod::get, server_path, short_call, "get mcp server"), path_arg("name")),
      control_plane_command<McpServerSummary, McpServerUpsertRequest>(
          mcp_row("mcp_servers_upsert", HttpMethod::put, server_path, short_call, "upsert mcp server"),
          path_arg("name"), body_arg<McpServerUpsertRequest>("request")),
      control_plane_command<McpDeleteReply>(
          mcp_row("mcp_servers_delete", HttpMethod::delete_, server_path, short_call, "delete mcp server"),
          path_arg("name")),
      control_plane_command<McpServerTestResult>(
          mcp_row("mcp_servers_test", HttpMethod::post, "/v2/mcp/servers/{name}/test", long_call, "test mcp server"),
          path_arg("name")),
      control_plane_command<std::vector<McpToolSummary>>(
          mcp_row("mcp_servers_tools", HttpMethod::get, "/v2/mcp/servers/{name}/tools", long_call,
                  "list mcp server tools"),
          path_arg("name")),
      command_with_local_work<McpOAuthStartResponse>(
          mcp_row("mcp_oauth_start", HttpMethod::post, "/v2/mcp/servers/{name}/oauth/start", long_call,
                  "start mcp oauth"),
          "name", ReplyShape::record, &start_oauth),
      command_with_local_work<McpOAuthFlowStatusDto>(
          mcp_row("mcp_oauth_poll", HttpMethod::get, flow_path, short_call, "poll mcp oauth flow"), "flowId",
          ReplyShape::record, &call_flow<McpOAuthFlowStatusDto>),
      command_with_local_work<McpOAuthCancelOutcomeDto>(
          mcp_row("mcp_oauth_cancel", HttpMethod::post, "/v2/mcp/oauth/flows/{flowId}/cancel", short_call,
                  "cancel mcp oauth flow"),
          "flowId", ReplyShape::record, &call_flow<McpOAuthCancelOutcomeDto>),
      command_with_local_work<void>(clear_row, "name", ReplyShape::empty, &clear_oauth),
  };
}

// Uses the default timeouts, 20 s and 60 s; a caller that wants others calls `mcp_table` itself.
CommandFamily mcp_family() {
  std::vector<CommandEntry> entries;
  add_entries(entries, mcp_table());
  return {std::move(entries)};
}

}  // namespace tarvik::desktop::console::mcp
