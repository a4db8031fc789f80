#include "desktop/core/control_plane/call.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "desktop/core/control_plane/request.h"
#include "platform/url.h"
#include "platform/whatwg_url.h"

namespace tarvik::desktop {

namespace {

[[noreturn]] void path_template_fault(std::string_view path_template, std::string_view what) {
  std::fprintf(stderr, "control-plane path template \"%.*s\": %.*s\n", static_cast<int>(path_template.size()),
               path_template.data(), static_cast<int>(what.size()), what.data());
  std::abort();
}

void add_body(platform::HttpRequest& request, const ControlPlaneBody& body) {
  if (const auto* json = std::get_if<JsonBody>(&body)) request.json_text(json->text);
  if (const auto* form = std::get_if<FormBody>(&body)) request.form(form->pairs);
}

Result<platform::HttpRequest> authenticated(AppState& state, const ControlPlaneRequest& request,
                                            platform::HttpRequest built) {
  if (request.session_bearer) return with_control_plane_auth(state, std::move(built));
  built = with_explicit_empty_post_body(std::move(built));
  built = with_trusted_loopback_header_for_distribution(std::move(built), state.distribution());
  if (request.bearer_token) built.bearer_auth(*request.bearer_token);
  return built;
}

// The string "error" member of a JSON object body; none for any other body.
std::optional<std::string> error_member(const ControlPlaneReply& reply) {
  if (!reply.body) return std::nullopt;
  auto value = json::parse(*reply.body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* error = value->find("error");
  if (!error || !error->is_string()) return std::nullopt;
  return error->as_string();
}

std::string status_text_of(const ControlPlaneRequest& request, const ControlPlaneReply& reply) {
  const ReplyPolicy& policy = request.policy;
  std::string detail = failure_body_text(reply);
  if (policy.status_text == StatusFailureText::error_member_first) {
    if (auto member = error_member(reply)) return std::move(*member);
  } else if (policy.status_text == StatusFailureText::error_member_detail) {
    if (auto member = error_member(reply)) detail = std::move(*member);
  }
  return fmt::format(fmt::runtime(policy.texts.status), fmt::arg("label", request.label),
                     fmt::arg("status", platform::status_text(reply.status)), fmt::arg("detail", detail));
}

// The run's client for the request's time-out and body limit, made the first
// time; a stream's client has neither.
Result<platform::HttpClient> kept_client(AppState& state, const ControlPlaneRequest& request) {
  if (!request.timeout)
    return state.control_plane_clients().client({}, [] { return streaming_http_client(); });
  const ControlPlaneClientKind kind{.timeout = std::chrono::ceil<std::chrono::milliseconds>(*request.timeout),
                                  .max_body_bytes = request.max_body_bytes};
  return state.control_plane_clients().client(
      kind, [&] { return http_client_with_timeout(*request.timeout, request.max_body_bytes); });
}

}  // namespace

ControlPlanePath control_plane_path(std::string_view path_template, PathIds ids, SegmentColon colon) {
  const std::vector<std::string_view> names = path_placeholders(path_template);
  for (const auto& id : ids)
    if (std::find(names.begin(), names.end(), id.first) == names.end())
      path_template_fault(path_template, "an id without a placeholder");
  std::string path;
  std::size_t at = 0;
  for (std::size_t open = path_template.find('{'); open != std::string_view::npos;
       open = path_template.find('{', at)) {
    const std::size_t close = path_template.find('}', open);
    if (close == std::string_view::npos) path_template_fault(path_template, "an unclosed placeholder");
    const std::string_view name = path_template.substr(open + 1, close - open - 1);
    const auto id = std::find_if(ids.begin(), ids.end(), [&](const auto& given) { return given.first == name; });
    if (id == ids.end()) path_template_fault(path_template, "a placeholder without an id");
    path += path_template.substr(at, open - at);
    path += path_segment(id->second, colon);
    at = close + 1;
  }
  path += path_template.substr(at);
  return ControlPlanePath(std::move(path));
}

std::vector<std::string_view> path_placeholders(std::string_view path_template) {
  std::vector<std::string_view> names;
  for (std::size_t open = path_template.find('{'); open != std::string_view::npos;
       open = path_template.find('{', open + 1)) {
    const std::size_t close = path_template.find('}', open);
    if (close == std::string_view::npos) break;
    names.push_back(path_template.substr(open + 1, close - open - 1));
  }
  return names;
}

Status check_control_plane_url(std::string_view url) {
  auto parsed = platform::whatwg::Url::parse(url);
  if (!parsed) return make_error(fmt::format("invalid control-plane URL: {}", parsed.error().message));
  if (parsed->has_opaque_path()) return make_error("invalid control-plane URL");
  return ok();
}

Result<PreparedControlPlaneCall> prepare_control_plane_call(AppState& state, const ControlPlaneRequest& request) {
  const std::string base = TRY(state.control_plane_base_url());
  const std::string url = platform::join_url(base, request.path.text());
  if (request.check_url) TRY(check_control_plane_url(url));
  auto client = TRY(kept_client(state, request));
  platform::HttpRequest built = platform::HttpRequest::of(request.method, url);
  if (!request.query.empty()) built.query(request.query);
  add_body(built, request.body);
  const auto auth_started = platform::Clock::now();
  auto ready = TRY(authenticated(state, request, std::move(built)));
  return PreparedControlPlaneCall{std::move(client), std::move(ready), platform::Clock::now() - auth_started};
}

platform::HttpResult<platform::HttpStream> open_control_plane_call(const PreparedControlPlaneCall& call,
                                                                   const platform::CancellationToken& cancel) {
  // Opened as a stream: the status is known before the body, which a reply
  // check may then leave unread, and survives a body that breaks off. The
  // client's time-out still bounds it all.
  return call.client.open_stream(call.request, cancel);
}

Error contact_failure(const ControlPlaneRequest& request, const platform::HttpError& failure) {
  Error error = make_error(fmt::format(fmt::runtime(request.policy.texts.contact), fmt::arg("label", request.label),
                                       fmt::arg("error", failure.message)));
  error.kind = failure.Error::kind;
  return error;
}

Error status_failure(const ControlPlaneRequest& request, const ControlPlaneReply& reply) {
  Error error = make_status_error(status_text_of(request, reply), reply.status);
  if (request.policy.structured_error && reply.body) error.structured_json = request.policy.structured_error(*reply.body);
  return error;
}

Error json_failure(const ControlPlaneRequest& request, std::string_view reading_error) {
  return make_error(fmt::format(fmt::runtime(request.policy.texts.json), fmt::arg("label", request.label),
                                fmt::arg("error", reading_error)),
                    ErrorKind::body);
}

ControlPlaneReply read_whole_reply(platform::HttpStream& reply) {
  return ControlPlaneReply{.status = reply.status(), .headers = reply.headers(), .body = reply.read_rest()};
}

Status read_empty_reply(const ControlPlaneRequest& request, platform::HttpStream& reply) {
  if (reply.status() >= 200 && reply.status() < 300) return ok();
  return status_failure(request, read_whole_reply(reply));
}

Result<platform::HttpStream> send_control_plane_call(AppState& state, const ControlPlaneRequest& request,
                                                     const platform::CancellationToken& cancel) {
  const PreparedControlPlaneCall call = TRY(prepare_control_plane_call(state, request));
  return send_prepared_call(request, call, cancel);
}

Result<platform::HttpStream> send_prepared_call(const ControlPlaneRequest& request,
                                                const PreparedControlPlaneCall& call,
                                                const platform::CancellationToken& cancel) {
  auto reply = open_control_plane_call(call, cancel);
  if (!reply) return contact_failure(request, reply.error());
  return std::move(*reply);
}

Status call_empty(AppState& state, const ControlPlaneRequest& request, const platform::CancellationToken& cancel) {
  auto reply = send_control_plane_call(state, request, cancel);
  if (!reply) return with_failure_record(request, std::move(reply).error());
  Status read = read_empty_reply(request, *reply);
  if (!read) return with_failure_record(request, std::move(read).error());
  return read;
}

Result<platform::HttpResult<platform::HttpStream>> call_stream(AppState& state, const ControlPlaneRequest& request,
                                                               const platform::CancellationToken& cancel) {
  const PreparedControlPlaneCall call = TRY(prepare_control_plane_call(state, request));
  return open_control_plane_call(call, cancel);
}

}  // namespace tarvik::desktop
