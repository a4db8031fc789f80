#pragma once
// The connectors' auth relay client: the three endpoints a connector links an
// account through (start a session, read it, claim its installation), the
// relay URLs, the session-id check, the hand-off of the authorize page to
// the browser and the reading of the relay's replies. Every provider uses
// the same client; what differs between them (texts, how a path joins the
// base URL, how a refused reply is worded, how the browser step checks the
// page) is its row, a RelayProvider. Nothing here logs: the claim carries
// the admin token and returns the provider's tokens.
//
//   auto relay = TRY(RelayConnection::open(slack_relay, config.base_url));
//   const RelaySessionView session = TRY(relay.session(id, cancel));

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/auth/connector_relay_records.h"
#include "desktop/core/auth/relay_client.h"
#include "json/json.h"
#include "platform/cancellation.h"
#include "platform/desktop_services.h"
#include "platform/http_client.h"

namespace tarvik::desktop::auth {

inline constexpr std::string_view relay_start_session_path = "/oauth/start";

// How a path is joined to the relay's base URL.
enum class RelayPathJoining {
  // Leading "/"s dropped, then resolved relative to the base: the base path
  // is kept up to its last "/".
  relative_to_base,
  // Resolved as passed: "/oauth/start" replaces the whole base path.
  from_origin,
};

// What a refused reply's {message} is.
enum class RelayRefusalMessage {
  // The relay's error member (relay_error_member), else the string "error"
  // member of the body as any JSON, else the whole body.
  error_member_then_body_json,
  // The relay's error member (relay_error_member), else the whole body.
  error_member,
};

// What the browser step accepts of the relay's authorize URL.
enum class AuthorizeUrlCheck {
  https_only,  // an absolute https URL, opened as its serialisation
  absolute,    // any absolute URL, opened as its serialisation
};

// The texts of one step: the transport failure and the label of its reply.
struct RelayStepTexts {
  std::string_view contact_failure;
  std::string_view label;
};

// One provider's row. Texts are format strings with the named fields shown.
struct RelayProvider {
  std::string_view client_failure;
  RelayPathJoining path_joining = RelayPathJoining::relative_to_base;
  std::string_view base_url_failure;    // {base}: the base URL as passed
  std::string_view path_failure;        // {path}: the path as passed
  std::string_view session_id_failure;  // {id}: the id trimmed
  AuthorizeUrlCheck authorize_url_check = AuthorizeUrlCheck::https_only;
  std::string_view authorize_url_failure;
  // The opener's failure; empty: the opener's own text.
  std::string_view opener_failure;
  std::string_view read_failure;    // {label}
  std::string_view status_failure;  // {label}, {status} ("404 Not Found"), {message}
  RelayRefusalMessage refusal_message = RelayRefusalMessage::error_member_then_body_json;
  // {label}, {status} (the code), {status_line} ("200 OK"), {bytes}: the
  // body's length
  std::string_view decode_failure;
  // What the provider's stored installation keeps of the relay's raw payload.
  json::Value (*sanitize)(const json::Value& raw) = nullptr;
  RelayStepTexts start;
  RelayStepTexts session_check;
  RelayStepTexts claim;
};

// `value` without the object members, at any depth and inside lists, whose
// key is "access_token" or ends in "_token" (exactly: "Access_Token" and
// "token" stay).
json::Value without_token_members(const json::Value& value);
// The same with every key ending in "token", exactly: "access_token" and
// "token" go, "accessToken" and "token_type" stay.
json::Value without_token_suffixed_members(const json::Value& value);
// The same with every key whose ASCII lower-case form ends in "token":
// "accessToken" and "ID_TOKEN" go too.
json::Value without_any_case_token_members(const json::Value& value);

inline constexpr RelayProvider slack_relay{
    .client_failure = "failed to build Slack relay HTTP client",
    .path_joining = RelayPathJoining::relative_to_base,
    .base_url_failure = "invalid Slack relay base URL: {base}",
    .path_failure = "failed to build Slack relay URL for {path}",
    .session_id_failure = "Slack auth relay session_id must be a UUID",
    // Only web pages: any other scheme would reach whatever handler the
    // desktop has for it.
    .authorize_url_check = AuthorizeUrlCheck::https_only,
    .authorize_url_failure = "Slack auth relay returned an invalid authorize URL",
    .opener_failure = "failed to open the system browser",
    .read_failure = "{label}: failed to read response body",
    .status_failure = "{label} (HTTP {status}): {message}",
    .refusal_message = RelayRefusalMessage::error_member_then_body_json,
    .decode_failure = "{label}: failed to parse response body",
    .sanitize = &without_token_members,
    .start = {"failed to start Slack auth relay session", "Slack auth relay start failed"},
    .session_check = {"failed to poll Slack auth relay session", "Slack auth relay session check failed"},
    .claim = {"failed to claim Slack auth relay session", "Slack auth relay claim failed"},
};

// The work connectors' rows: paths from the relay's origin, a refusal worded
// as the body's "error" or the whole body. Only web pages are opened, as in
// the Slack row: any other scheme would reach whatever handler the desktop
// has for it.
inline constexpr RelayProvider asana_relay{
    .client_failure = "failed to build Asana relay HTTP client",
    .path_joining = RelayPathJoining::from_origin,
    .base_url_failure = "invalid Asana relay base URL",
    .path_failure = "failed to resolve Asana relay path {path}",
    .session_id_failure = "invalid Asana relay session id '{id}'",
    .authorize_url_check = AuthorizeUrlCheck::https_only,
    .authorize_url_failure = "Asana auth relay returned an invalid authorize URL",
    .opener_failure = {},
    .read_failure = "failed to read Asana relay response body",
    .status_failure = "{label}: {message}",
    .refusal_message = RelayRefusalMessage::error_member,
    .decode_failure = "failed to parse Asana relay response (HTTP {status_line}, {bytes} bytes)",
    .sanitize = &without_token_suffixed_members,
    .start = {"failed to start Asana auth relay session", "Asana auth relay start failed"},
    .session_check = {"failed to poll Asana auth relay session", "Asana auth relay session check failed"},
    .claim = {"failed to claim Asana auth relay session", "Asana auth relay claim failed"},
};

inline constexpr RelayProvider docusign_relay{
    .client_failure = "failed to build DocuSign relay HTTP client",
    .path_joining = RelayPathJoining::from_origin,
    .base_url_failure = "invalid DocuSign relay base URL",
    .path_failure = "failed to resolve DocuSign relay path {path}",
    .session_id_failure = "invalid DocuSign relay session id '{id}'",
    .authorize_url_check = AuthorizeUrlCheck::https_only,
    .authorize_url_failure = "DocuSign auth relay returned an invalid authorize URL",
    .opener_failure = {},
    .read_failure = "failed to read DocuSign relay response body",
    .status_failure = "{label}: {message}",
    .refusal_message = RelayRefusalMessage::error_member,
    .decode_failure = "failed to parse DocuSign relay response (HTTP {status_line}, {bytes} bytes)",
    .sanitize = &without_any_case_token_members,
    .start = {"failed to start DocuSign auth relay session", "DocuSign auth relay start failed"},
    .session_check = {"failed to poll DocuSign auth relay session", "DocuSign auth relay session check failed"},
    .claim = {"failed to claim DocuSign auth relay session", "DocuSign auth relay claim failed"},
};

// The session id as 36 lower-case hyphenated characters: any standard UUID
// form (hyphenated, 32 digits, braced, "urn:uuid:"), either case, white
// space around it trimmed.
Result<std::string> validate_relay_session_id(const RelayProvider& provider, std::string_view session_id);

// The absolute URL of `path` against the relay base URL.
Result<std::string> relay_url(const RelayProvider& provider, std::string_view base_url, std::string_view path);

// "/oauth/session/{id}", or with `claim` "/oauth/session/{id}/claim", the id
// validated first.
Result<std::string> relay_session_url(const RelayProvider& provider, std::string_view base_url,
                                      std::string_view session_id, bool claim);

// Opens the relay's authorize page with the desktop's default handler, not
// waiting for it; an address the row's check refuses opens nothing.
Status open_authorize_url(const RelayProvider& provider, platform::Opener* opener, std::string_view url);

// A reply of the relay as it came back: its status and its whole body (a
// body that broke off keeps its failure).
struct RelayReply {
  int status = 0;
  platform::HttpResult<std::string> body = std::string();
};

// The record of a 2xx reply, or the row's read, status or decode failure.
template <class T>
Result<T> read_relay_reply(const RelayProvider& provider, const RelayReply& reply, std::string_view label);

// A client for one command run, with the sign-in's 20-second time-out
// (auth_http_timeout) per request.
class RelayConnection {
 public:
  // `options` with the time-out set (the caller's give the connectors' test
  // seam); fails with the row's client text.
  static Result<RelayConnection> open(const RelayProvider& provider, std::string base_url,
                                      platform::HttpClientOptions options = {});

  // POST "/oauth/start" with the JSON body, without authorization.
  Result<RelayStartResponse> start(const RelayStartRequest& request, const platform::CancellationToken& cancel) const;
  // GET "/oauth/session/{id}", without authorization.
  Result<RelaySessionView> session(std::string_view session_id, const platform::CancellationToken& cancel) const;
  // POST "/oauth/session/{id}/claim" with a zero-length body and the admin
  // token as bearer.
  Result<RelayClaimResponse> claim(std::string_view session_id, std::string_view admin_token,
                                   const platform::CancellationToken& cancel) const;

 private:
  RelayConnection(const RelayProvider& provider, std::string base_url, platform::HttpClient client)
      : provider_(&provider), base_url_(std::move(base_url)), client_(std::move(client)) {}

  template <class T>
  Result<T> exchange(const platform::HttpRequest& request, const RelayStepTexts& step,
                     const platform::CancellationToken& cancel) const;

  const RelayProvider* provider_;
  std::string base_url_;
  platform::HttpClient client_;
};

// ---- implementation of the template ----------------------------------------------------------

namespace relay_detail {
// The row's texts, filled.
Error read_failure(const RelayProvider& provider, std::string_view label);
Error status_failure(const RelayProvider& provider, int status, std::string_view body, std::string_view label);
Error decode_failure(const RelayProvider& provider, int status, std::size_t bytes, std::string_view label);
bool is_text(std::string_view body);
}  // namespace relay_detail

template <class T>
Result<T> read_relay_reply(const RelayProvider& provider, const RelayReply& reply, std::string_view label) {
  if (!reply.body || !relay_detail::is_text(*reply.body)) return relay_detail::read_failure(provider, label);
  const std::string& body = *reply.body;
  if (reply.status < 200 || reply.status > 299) return relay_detail::status_failure(provider, reply.status, body, label);
  auto record = json::from_text<T>(body);
  if (!record) return relay_detail::decode_failure(provider, reply.status, body.size(), label);
  return record;
}

}  // namespace tarvik::desktop::auth
