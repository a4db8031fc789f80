/*
 * Speaks the OAuth side of the sign-in as a public client with PKCE. discover() fetches the
 * provider's metadata and validate() turns it into checked endpoints, which the later steps take
 * as their input. A sign-in then registers a client, sends the browser to authorization_url(),
 * reads the redirect with parse_callback() and trades the code in exchange_code(); refresh() later
 * needs only the metadata, the client id and the refresh token. The redirect address, state and
 * verifier must be the same values throughout one sign-in, and the caller keeps them, since
 * nothing is stored here.
 */
#include "workspaces/oauth.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace tarvik::workspaces {
namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::whatwg::Url;

// Stands in for the JSON reader's own message wherever a successful reply does not decode.
constexpr std::string_view decoding_failed = "error decoding response body";

struct ClientRegistrationRequest {
  std::string client_name;
  std::vector<std::string> redirect_uris;
  std::string token_endpoint_auth_method;
  std::vector<std::string> grant_types;
  std::vector<std::string> response_types;

  static json::RecordSchema json_schema() {
    return json::record<ClientRegistrationRequest>("ClientRegistrationRequest")
        .field("client_name", &ClientRegistrationRequest::client_name)
        .field("redirect_uris", &ClientRegistrationRequest::redirect_uris)
        .field("token_endpoint_auth_method", &ClientRegistrationRequest::token_endpoint_auth_method)
        .field("grant_types", &ClientRegistrationRequest::grant_types)
        .field("response_types", &ClientRegistrationRequest::response_types);
  }
};

// A missing client_id reads as empty, so it meets the blank check in register_client and gets that
// message instead of the decoding one.
struct ClientRegistrationResponse {
  std::string client_id;
  static json::RecordSchema json_schema() {
    return json::record<ClientRegistrationResponse>("ClientRegistrationResponse")
        .field("client_id", &ClientRegistrationResponse::client_id, json::defaulted);
  }
};

// A missing access_token likewise reads as empty and is caught in token_set. The other two may be
// absent from a good reply.
struct TokenResponse {
  std::string access_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;
  static json::RecordSchema json_schema() {
    return json::record<TokenResponse>("TokenResponse")
        .field("access_token", &TokenResponse::access_token, json::defaulted)
        .field("expires_in", &TokenResponse::expires_in)
        .field("refresh_token", &TokenResponse::refresh_token);
  }
};

struct OAuthErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  static json::RecordSchema json_schema() {
    return json::record<OAuthErrorResponse>("OAuthErrorResponse")
        .field("error", &OAuthErrorResponse::error)
        .field("error_description", &OAuthErrorResponse::error_description);
  }
};

bool contains(const std::vector<std::string>& values, std::string_view wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

// Removes all trailing slashes, not just one. validate() applies it to the provider's issuer only,
// so the configured issuer must already come without them.
std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

bool is_success(const HttpResponse& response) { return response.is_success(); }

std::uint16_t status_of(const HttpResponse& response) { return static_cast<std::uint16_t>(response.status()); }

// issued_at + seconds, held at the last instant a Timestamp can hold.
Timestamp expiry_after(Timestamp issued_at, std::int64_t seconds) {
  // Bounding the seconds by the whole range of a Timestamp keeps the sum below from overflowing,
  // even for an expires_in near the 64-bit maximum. Only the upper end is bounded; token_set has
  // already replaced a reply's values below 1.
  const std::int64_t span = (Timestamp::max_seconds - Timestamp::min_seconds).count();
  const std::int64_t bounded = std::min(seconds, span);
  return Timestamp(issued_at.seconds() + std::chrono::seconds(bounded), issued_at.subsecond());
}

}  // namespace

json::RecordSchema AuthorizationServerMetadata::json_schema() {
  using M = AuthorizationServerMetadata;
  // Only the first three fields are required for decoding. A missing list reads as empty and fails
  // in validate() with the capability it lacks, which tells the user more than a decoding error; a
  // missing registration endpoint reads as empty and fails in endpoint().
  return json::record<M>("AuthorizationServerMetadata")
      .field("issuer", &M::issuer)
      .field("authorization_endpoint", &M::authorization_endpoint)
      .field("token_endpoint", &M::token_endpoint)
      .field("registration_endpoint", &M::registration_endpoint, json::defaulted)
      .field("grant_types_supported", &M::grant_types_supported, json::defaulted)
      .field("response_types_supported", &M::response_types_supported, json::defaulted)
      .field("code_challenge_methods_supported", &M::code_challenge_methods_supported, json::defaulted)
      .field("scopes_supported", &M::scopes_supported, json::defaulted)
      .field("token_endpoint_auth_methods_supported", &M::token_endpoint_auth_methods_supported, json::defaulted);
}

WorkspacesResult<HttpClient> http_client(const platform::HttpClientOptions& seam) {
  // Starts from fresh options and takes over just the CA bundle and the routes, so a timeout or
  // user agent set in `seam` has no effect.
  platform::HttpClientOptions options;
  options.timeout = workspaces_request_timeout;
  // Requests carry codes and refresh tokens in their forms; without redirects these go to the
  // validated endpoint and are not sent on to another address.
  options.max_redirects = 0;
  options.user_agent = std::string(workspaces_user_agent);
  options.ca_bundle_path = seam.ca_bundle_path;
  options.routes = seam.routes;
  return HttpClient(std::move(options));
}

namespace {

WorkspacesResult<HttpResponse> provider_response(platform::HttpResult<HttpResponse> response) {
  if (!response) {
    // A failure after the body began means the provider did answer, so it counts as an unusable
    // reply rather than an unreachable provider. An HTTP error status is no failure at this level:
    // callers test is_success themselves.
    if (response.error().during_body) return provider_invalid(response.error().message);
    return provider_unavailable(response.error().message);
  }
  return std::move(response).value();
}

}  // namespace

WorkspacesResult<HttpResponse> send_to_provider(const HttpClient& http, const HttpRequest& request) {
  return provider_response(http.send(request));
}

WorkspacesResult<ValidatedMetadata> discover(const HttpClient& http, const Environment& environment) {
  const HttpResponse response =
      TRY(send_to_provider(http, HttpRequest::get(environment.issuer() + std::string(discovery_path))));
  // The detail stays empty because the body of a refused discovery is not read as an OAuth error.
  if (!is_success(response)) return provider_refused(status_of(response), {});
  Result<AuthorizationServerMetadata> document = response.json<AuthorizationServerMetadata>();
  if (!document) return provider_invalid(std::string(decoding_failed));
  return validate(environment, std::move(document).value());
}

WorkspacesResult<ValidatedMetadata> validate(const Environment& environment, AuthorizationServerMetadata metadata) {
  // The checks run from identity to capabilities to endpoints, and the first failure is the one
  // reported. The issuer comes first so that a document from another provider is not judged on its
  // features.
  const std::string configured = environment.issuer();
  if (without_trailing_slashes(metadata.issuer) != configured)
    return provider_invalid(fmt::format("discovery names issuer {}, expected {}", metadata.issuer, configured));
  // The entries refer to the lists inside `metadata`, which must stay unmoved while the loop runs.
  // Their order decides which of several missing capabilities is named.
  const struct {
    const std::vector<std::string>& list;
    std::string_view value;
    std::string_view capability;
  } needs[] = {
      {metadata.grant_types_supported, "authorization_code", "the authorization_code grant"},
      {metadata.grant_types_supported, "refresh_token", "the refresh_token grant"},
      {metadata.response_types_supported, "code", "response type code"},
      {metadata.code_challenge_methods_supported, "S256", "PKCE S256"},
      {metadata.scopes_supported, "openid", "the openid scope"},
      {metadata.scopes_supported, "offline_access", "the offline_access scope"},
      {metadata.token_endpoint_auth_methods_supported, "none", "public clients without a client secret"},
  };
  for (const auto& need : needs)
    if (!contains(need.list, need.value)) return provider_unsupported(std::string(need.capability));
  Url authorization = TRY(endpoint("authorization_endpoint", metadata.authorization_endpoint));
  Url token = TRY(endpoint("token_endpoint", metadata.token_endpoint));
  Url registration = TRY(endpoint("registration_endpoint", metadata.registration_endpoint));
  // The resource is the configured audience, not something the discovery document can choose.
  return ValidatedMetadata{std::move(authorization), std::move(token), std::move(registration),
                           environment.audience()};
}

WorkspacesResult<Url> endpoint(std::string_view name, std::string_view text) {
  Result<Url> parsed = Url::parse(text);
  if (!parsed) return provider_invalid(fmt::format("{} is invalid: {}", name, parsed.error().message));
  // Checked apart from the transport rule below so that a URL that parses but names no host gets a
  // message of its own.
  if (!parsed->host() || parsed->host()->kind() == platform::whatwg::Host::Kind::empty)
    return provider_invalid(fmt::format("{} has no host", name));
  if (!is_transport_url(*parsed))
    return provider_invalid(
        fmt::format("{} must use HTTPS, or HTTP on loopback, without userinfo or a fragment", name));
  return std::move(parsed).value();
}

WorkspacesResult<std::string> register_client(const HttpClient& http, const ValidatedMetadata& metadata,
                                              std::string_view redirect_uri,
                                              const platform::CancellationToken& cancel) {
  // "none" declares a public client that holds no secret. The grants and the response type are
  // among those validate() has already required.
  const ClientRegistrationRequest body{std::string(registered_client_name),
                                       {std::string(redirect_uri)},
                                       "none",
                                       {"authorization_code", "refresh_token"},
                                       {"code"}};
  platform::HttpResult<HttpResponse> sent =
      http.send(HttpRequest::post(metadata.registration_endpoint.href()).json(body), cancel);
  // Tested before the result is looked at: a cancelled request may surface as a transport failure,
  // and would otherwise be reported as an unavailable provider. A reply that arrived just before
  // the cancellation is dropped too.
  if (cancel.is_cancelled()) return sign_in_cancelled();
  const HttpResponse response = TRY(provider_response(std::move(sent)));
  if (!is_success(response)) return provider_refused(status_of(response), error_detail(response));
  Result<ClientRegistrationResponse> registered = response.json<ClientRegistrationResponse>();
  if (!registered) return provider_invalid(std::string(decoding_failed));
  // The trimming serves only this test; the id is returned exactly as the provider sent it.
  if (trim_whitespace(registered->client_id).empty()) return provider_invalid("client_id must not be blank");
  return std::move(registered->client_id);
}

WorkspacesResult<std::string> random_token() {
  // secure_random_bytes ends the process rather than hand out weak bytes.
  return base64url_encode(secure_random_bytes(32));
}

std::string pkce_challenge(std::string_view verifier) {
  // The hash covers the verifier's text, not the bytes it encodes, and the raw digest is encoded
  // rather than its hex form. The provider repeats this on the verifier sent by exchange_code, so
  // any change here makes the exchange fail.
  const Sha256Digest digest = sha256(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Url authorization_url(const ValidatedMetadata& metadata, std::string_view client_id, std::string_view redirect_uri,
                      std::string_view state, std::string_view challenge) {
  const platform::whatwg::FormPairs pairs = {
      {"response_type", "code"},
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(requested_scope)},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"resource", metadata.resource},
  };
  const Url& base = metadata.authorization_endpoint;
  std::string href = base.href();
  const std::string encoded = platform::whatwg::form_urlencode(pairs);
  // The endpoint may bring a query of its own, which is kept. "/auth" gets "?" and the pairs;
  // "/auth?" already ends in the mark, so the pairs follow directly; "/auth?a=1" gets "&" and the
  // pairs.
  if (!base.query())
    href += "?" + encoded;
  else if (base.query()->empty())
    href += encoded;
  else
    href += "&" + encoded;
  // Form encoding leaves nothing the URL reader would change, and the
  // endpoint had no fragment to put the query behind.
  Result<Url> built = Url::parse(href);
  return built ? std::move(built).value() : base;
}

WorkspacesResult<std::string> parse_callback(std::string_view target, std::string_view expected_state) {
  // The request line holds only a path and query, while the parser needs an absolute URL, hence
  // the base in front.
  Result<Url> url = Url::parse(std::string(callback_base) + std::string(target));
  if (!url) return callback_rejected();
  std::optional<std::string> code;
  std::optional<std::string> state;
  // Names and values are percent-decoded here. An "error" parameter rejects the callback wherever
  // it stands, and of a repeated code or state the last value counts.
  for (auto& [name, value] : platform::whatwg::form_urldecode(url->query().value_or(""))) {
    if (name == "error") return callback_rejected();
    if (name == "code") code = std::move(value);
    if (name == "state") state = std::move(value);
  }
  if (!code || !state) return callback_rejected();
  // The comparison takes the same time wherever the texts differ, so its duration does not tell
  // how much of a guessed state was right.
  if (!constant_time_equal(*state, expected_state)) return callback_rejected();
  if (trim_whitespace(*code).empty()) return callback_rejected();
  return std::move(*code);
}

WorkspacesResult<TokenSet> token_set(const HttpResponse& response, Timestamp issued_at) {
  if (!is_success(response)) return provider_refused(status_of(response), error_detail(response));
  Result<TokenResponse> reply = response.json<TokenResponse>();
  if (!reply) return provider_invalid(std::string(decoding_failed));
  if (trim_whitespace(reply->access_token).empty()) return provider_invalid("the response carried no access token");
  // An absent, zero or negative expires_in falls back to the default lifetime; 3600 is used as
  // given.
  const std::int64_t lifetime =
      reply->expires_in && *reply->expires_in >= 1 ? *reply->expires_in : default_token_lifetime.count();
  TokenSet tokens{SecretValue(std::move(reply->access_token)), expiry_after(issued_at, lifetime), std::nullopt};
  // A refresh token of white space only counts as absent. A kept one is stored trimmed, whereas
  // the access token is stored as received.
  if (reply->refresh_token) {
    std::string_view trimmed = trim_whitespace(*reply->refresh_token);
    if (!trimmed.empty()) tokens.refresh_token = SecretValue(std::string(trimmed));
  }
  return tokens;
}

OAuthErrorDetail error_detail(const HttpResponse& response) {
  Result<OAuthErrorResponse> body = response.json<OAuthErrorResponse>();
  // An error body that does not decode is no failure of its own: the refusal is still reported,
  // with its status alone.
  if (!body) return {};
  return OAuthErrorDetail(std::move(body->error), std::move(body->error_description));
}

WorkspacesResult<TokenSet> exchange_code(const HttpClient& http, const ValidatedMetadata& metadata,
                                         std::string_view client_id, std::string_view redirect_uri,
                                         std::string_view code, std::string_view verifier, Timestamp issued_at) {
  // The provider compares redirect_uri with the one in the authorization request, so both must be
  // the same string.
  const platform::HttpPairs form = {
      {"grant_type", "authorization_code"}, {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)}, {"code", std::string(code)},
      {"code_verifier", std::string(verifier)}, {"resource", metadata.resource},
  };
  // Takes no cancellation token, unlike register_client; the wait is bounded by the client's
  // request timeout.
  const HttpResponse response = TRY(send_to_provider(http, HttpRequest::post(metadata.token_endpoint.href()).form(form)));
  TokenSet tokens = TRY(token_set(response, issued_at));
  // A sign-in without a refresh token could not be renewed, so it fails here even though the
  // access token is usable.
  if (!tokens.refresh_token) return no_refresh_token();
  return tokens;
}

WorkspacesResult<TokenSet> refresh(const HttpClient& http, const ValidatedMetadata& metadata,
                                   std::string_view client_id, std::string_view refresh_token, Timestamp decided_at) {
  const platform::HttpPairs form = {
      {"grant_type", "refresh_token"},
      {"client_id", std::string(client_id)},
      {"refresh_token", std::string(refresh_token)},
      {"resource", metadata.resource},
  };
  const HttpResponse response = TRY(send_to_provider(http, HttpRequest::post(metadata.token_endpoint.href()).form(form)));
  // An absent refresh token is accepted here: it means the reply brought no new one, and the
  // caller must handle that case. The expiry counts from `decided_at`, not from the arrival of the
  // reply, so a slow reply does not push it later.
  return token_set(response, decided_at);
}

}  // namespace tarvik::workspaces
