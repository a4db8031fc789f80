#include "desktop/core/auth/connector_relay.h"

#include <fmt/format.h>

#include <exception>

#include "base/text.h"
#include "base/uuid.h"
#include "platform/http_message.h"
#include "platform/whatwg_url.h"

namespace tarvik::desktop::auth {

namespace {

using platform::CancellationToken;
using platform::HttpRequest;
using platform::whatwg::Url;

bool names_a_slack_token(std::string_view key) { return key == "access_token" || key.ends_with("_token"); }
bool ends_in_token(std::string_view key) { return key.ends_with("token"); }
bool ends_in_token_any_case(std::string_view key) { return ascii_lowercase(key).ends_with("token"); }

json::Value without_members_named(const json::Value& value, bool (*names_a_token)(std::string_view)) {
  if (value.is_array()) {
    json::Array elements;
    elements.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) elements.push_back(without_members_named(element, names_a_token));
    return json::Value(std::move(elements));
  }
  if (value.is_object()) {
    json::Object members;
    for (const auto& [key, member] : value.as_object())
      if (!names_a_token(key)) members.emplace_back(key, without_members_named(member, names_a_token));
    return json::Value(std::move(members));
  }
  return value;
}

std::string refusal_message(const RelayProvider& provider, std::string_view body) {
  if (auto member = relay_error_member(body)) return std::move(*member);
  if (provider.refusal_message == RelayRefusalMessage::error_member_then_body_json) {
    if (auto value = json::parse(body)) {
      if (const json::Value* error = value->find("error"); error && error->is_string()) return error->as_string();
    }
  }
  return std::string(body);
}

}  // namespace

json::Value without_token_members(const json::Value& value) { return without_members_named(value, &names_a_slack_token); }
json::Value without_token_suffixed_members(const json::Value& value) { return without_members_named(value, &ends_in_token); }
json::Value without_any_case_token_members(const json::Value& value) {
  return without_members_named(value, &ends_in_token_any_case);
}

Result<std::string> validate_relay_session_id(const RelayProvider& provider, std::string_view session_id) {
  const std::string_view trimmed = trim_whitespace(session_id);
  const std::optional<Uuid> uuid = parse_uuid(trimmed);
  if (!uuid)
    return make_error(fmt::format(fmt::runtime(provider.session_id_failure), fmt::arg("id", cut_for_text(trimmed))));
  return uuid->to_string();
}

Result<std::string> relay_url(const RelayProvider& provider, std::string_view base_url, std::string_view path) {
  auto base = Url::parse(base_url);
  if (!base) return make_error(fmt::format(fmt::runtime(provider.base_url_failure), fmt::arg("base", base_url)));
  std::string_view reference = path;
  if (provider.path_joining == RelayPathJoining::relative_to_base) {
    const auto first = reference.find_first_not_of('/');
    reference = first == std::string_view::npos ? std::string_view() : reference.substr(first);
  }
  auto url = Url::parse(reference, &*base);
  if (!url) return make_error(fmt::format(fmt::runtime(provider.path_failure), fmt::arg("path", path)));
  return url->href();
}

Result<std::string> relay_session_url(const RelayProvider& provider, std::string_view base_url,
                                      std::string_view session_id, bool claim) {
  const std::string id = TRY(validate_relay_session_id(provider, session_id));
  return relay_url(provider, base_url, fmt::format("/oauth/session/{}{}", id, claim ? "/claim" : ""));
}

Status open_authorize_url(const RelayProvider& provider, platform::Opener* opener, std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || (provider.authorize_url_check == AuthorizeUrlCheck::https_only && parsed->scheme() != "https"))
    return make_error(std::string(provider.authorize_url_failure));
  Status opened = opener ? opener->open_url(parsed->href()) : make_error("no system browser is available");
  // The opener's own text may quote the address, which carries the
  // session's state: the row's text replaces it where the row has one.
  if (!opened && !provider.opener_failure.empty()) return make_error(std::string(provider.opener_failure));
  return opened;
}

namespace relay_detail {

Error read_failure(const RelayProvider& provider, std::string_view label) {
  return make_error(fmt::format(fmt::runtime(provider.read_failure), fmt::arg("label", label)));
}

Error status_failure(const RelayProvider& provider, int status, std::string_view body, std::string_view label) {
  Error error = make_error(fmt::format(fmt::runtime(provider.status_failure), fmt::arg("label", label),
                                       fmt::arg("status", platform::status_text(status)),
                                       fmt::arg("message", refusal_message(provider, body))));
  error.kind = ErrorKind::http_status;
  error.http_status = status;
  return error;
}

Error decode_failure(const RelayProvider& provider, int status, std::size_t bytes, std::string_view label) {
  return make_error(fmt::format(fmt::runtime(provider.decode_failure), fmt::arg("label", label),
                                fmt::arg("status", status), fmt::arg("status_line", platform::status_text(status)),
                                fmt::arg("bytes", bytes)));
}

bool is_text(std::string_view body) { return is_valid_utf8(body); }

}  // namespace relay_detail

Result<RelayConnection> RelayConnection::open(const RelayProvider& provider, std::string base_url,
                                             platform::HttpClientOptions options) {
  options.timeout = auth_http_timeout;
  try {
    platform::HttpClient client(std::move(options));
    return RelayConnection(provider, std::move(base_url), std::move(client));
  } catch (const std::exception&) {
    return make_error(std::string(provider.client_failure));
  }
}

template <class T>
Result<T> RelayConnection::exchange(const HttpRequest& request, const RelayStepTexts& step,
                                    const CancellationToken& cancel) const {
  auto stream = client_.open_stream(request, cancel);
  // The client's text stays out: the claim's reply carries tokens, and the
  // step's own text is what the user is shown.
  if (!stream) return make_error(std::string(step.contact_failure));
  const RelayReply reply{stream->status(), stream->read_rest()};
  return read_relay_reply<T>(*provider_, reply, step.label);
}

Result<RelayStartResponse> RelayConnection::start(const RelayStartRequest& request,
                                                  const CancellationToken& cancel) const {
  const std::string url = TRY(relay_url(*provider_, base_url_, relay_start_session_path));
  return exchange<RelayStartResponse>(HttpRequest::post(url).json(request), provider_->start, cancel);
}

Result<RelaySessionView> RelayConnection::session(std::string_view session_id, const CancellationToken& cancel) const {
  const std::string url = TRY(relay_session_url(*provider_, base_url_, session_id, false));
  auto envelope = TRY(exchange<RelaySessionEnvelope>(HttpRequest::get(url), provider_->session_check, cancel));
  return std::move(envelope.session);
}

Result<RelayClaimResponse> RelayConnection::claim(std::string_view session_id, std::string_view admin_token,
                                                  const CancellationToken& cancel) const {
  const std::string url = TRY(relay_session_url(*provider_, base_url_, session_id, true));
  // No body: the client then sends "Content-Length: 0", which the relay
  // requires of a POST.
  HttpRequest request = HttpRequest::post(url);
  request.bearer_auth(admin_token);
  return exchange<RelayClaimResponse>(request, provider_->claim, cancel);
}

}  // namespace tarvik::desktop::auth
