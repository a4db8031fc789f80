/*
 * Links a Google account from the user's machine, in steps that each need the result of earlier
 * ones. The loopback port comes first because the redirect address contains it; then the browser
 * opens, the callback brings a code, the code buys tokens, and the access token gets the e-mail
 * that goes into the record. The flow ends in one of three ways: an error, an empty optional for
 * cancellation, or a record. start_local_google_connection_flow gives each its own ending.
 */
#include "desktop/connectors/google/connections/local_flow.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "desktop/core/auth/browser_sign_in.h"
#include "desktop/connectors/shared/http_seams.h"
#include "desktop/connectors/google/connector/callback_listener.h"
#include "desktop/connectors/google/connector/userinfo.h"
#include "platform/http_client.h"
#include "platform/whatwg_url.h"

namespace tarvik::desktop::connectors::google {

namespace {

using platform::CancellationToken;

constexpr std::size_t state_bytes = 16;
// 32 bytes are 256 bits, which take 43 characters in unpadded base64url; that is the shortest
// verifier PKCE allows, so fewer bytes would not do.
constexpr std::size_t verifier_bytes = 32;

// The token endpoint's reply (RFC 6749 section 5.1), as far as it is read.
struct TokenReply {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;

  static json::RecordSchema json_schema() {
    return json::record<TokenReply>("TokenReply")
        .field("access_token", &TokenReply::access_token)
        .field("token_type", &TokenReply::token_type)
        .field("refresh_token", &TokenReply::refresh_token)
        .field("scope", &TokenReply::scope);
  }
};

// Callers recognise this by its kind. The text goes no further than the flow, which turns it into
// an empty outcome.
Error cancelled() { return make_error("Google connection flow was cancelled", ErrorKind::cancelled); }

// The code exchanged for tokens: no redirects followed, the client sent with
// Basic authentication of its form-encoded id and secret.
Result<TokenReply> exchange_code(std::string_view token_url, const GoogleOAuthClientConfig& client,
                                 std::string_view code, std::string_view redirect_uri, std::string_view verifier,
                                 const CancellationToken& cancel) {
  // With redirects off, the code and the client secret go to the configured endpoint alone; a 3xx
  // reply counts as a failed exchange.
  const platform::HttpClient http(
      connectors::connector_client_options({.timeout = token_exchange_timeout, .max_redirects = 0}));
  // Id and secret are encoded before Basic authentication joins them with a colon, so a ':' inside
  // the id becomes "%3A" and cannot be taken for the separator.
  auto request = platform::HttpRequest::post(std::string(token_url))
                     .basic_auth(platform::whatwg::form_urlencode_component(client.client_id),
                                 platform::whatwg::form_urlencode_component(client.client_secret))
                     .header("Accept", "application/json")
                     .form({{"grant_type", "authorization_code"},
                            {"code", std::string(code)},
                            {"redirect_uri", std::string(redirect_uri)},
                            {"code_verifier", std::string(verifier)}});
  auto response = http.send(request, cancel);
  // Checked ahead of the general failure; otherwise a cancelled flow would be reported as a failed
  // exchange.
  if (!response && response.error().is(ErrorKind::cancelled)) return cancelled();
  // One fixed text serves transport errors, refusals, unreadable replies and an empty access
  // token, so nothing from the reply body ends up in a message.
  const Error failed = make_error("failed to exchange Google authorization code");
  if (!response || !response->is_success()) return failed;
  auto reply = response->json<TokenReply>();
  if (!reply || reply->access_token.empty()) return failed;
  return std::move(*reply);
}

// ASCII letters match either case; every other byte exactly.
bool same_address(std::string_view a, std::string_view b) { return ascii_lowercase(a) == ascii_lowercase(b); }

// A missing scope field stays none, while a present but blank one becomes an empty list, so the
// caller can tell "not reported" from "reported nothing".
std::optional<std::vector<std::string>> reported_scopes(const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  std::vector<std::string> scopes;
  for (const std::string_view piece : split_whitespace(*scope)) scopes.emplace_back(piece);
  return scopes;
}

}  // namespace

std::vector<std::string> build_requested_scopes(std::span<const GoogleConnectionProduct> products) {
  std::vector<std::string> scopes{"openid", "email", "profile"};
  for (const GoogleConnectionProduct product : products)
    for (const std::string_view scope : required_scopes(product)) scopes.emplace_back(scope);
  // Sorting has to come first because std::unique drops only neighbouring duplicates: b, a, b
  // becomes a, b, b and then a, b.
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  return scopes;
}

std::string google_authorization_url(std::string_view endpoint, const AuthorizationRequest& request) {
  platform::HttpPairs pairs{{"response_type", "code"},
                            {"client_id", request.client_id},
                            {"state", request.state},
                            {"code_challenge", request.code_challenge},
                            {"code_challenge_method", "S256"},
                            {"redirect_uri", request.redirect_uri},
                            {"scope", fmt::format("{}", fmt::join(request.scopes, " "))},
                            {"access_type", "offline"},
                            {"include_granted_scopes", "true"},
                            {"prompt", "consent"}};
  // The hint only suggests an account and the user may choose another, which is why the flow still
  // compares the returned e-mail.
  if (request.login_hint) pairs.emplace_back("login_hint", *request.login_hint);
  // A fragment stays last; the query goes after any query the endpoint has.
  const std::string_view base = endpoint.substr(0, endpoint.find('#'));
  // Without a '#' the base is the whole endpoint and this is empty. With "a?x=1#f" the base is
  // "a?x=1" and "#f" is put back after the new parameters.
  const std::string_view fragment = endpoint.substr(base.size());
  std::string url(base);
  // "a" gains '?', "a?x=1" gains '&', and "a?" or "a?x=1&" gain nothing. back() is reached only
  // when a '?' was found, so the string is not empty there.
  if (base.find('?') == std::string_view::npos)
    url += '?';
  else if (url.back() != '?' && url.back() != '&')
    url += '&';
  url += platform::whatwg::form_urlencode(pairs);
  url += fragment;
  return url;
}

Result<std::optional<GoogleOAuthAccountRecord>> run_google_connection_flow(
    std::vector<GoogleConnectionProduct> products, const GoogleOAuthClientConfig& client,
    std::optional<std::string> expected_email, const GoogleFlowHandle& handle, const CancellationToken& cancel) {
  using Outcome = std::optional<GoogleOAuthAccountRecord>;
  // A blank expected e-mail counts as none: no hint is sent and no comparison is made. Otherwise
  // the surrounding whitespace is dropped, for both uses.
  std::optional<std::string> expected;
  if (expected_email && !trim_whitespace(*expected_email).empty())
    expected = std::string(trim_whitespace(*expected_email));

  // Bound before the browser opens, so the port is already taken when Google redirects to it.
  platform::LoopbackListener listener = TRY(platform::LoopbackListener::bind(google_callback_texts()));
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", listener.port(), google_callback_path);
  const std::string auth_endpoint = TRY(google_auth_url());
  // The parsed addresses are thrown away; parsing only makes a malformed one fail here, before the
  // user sees a browser page.
  if (!platform::whatwg::Url::parse(auth_endpoint)) return make_error("failed to build Google auth URL");
  const std::string token_endpoint = TRY(google_token_url());
  if (!platform::whatwg::Url::parse(token_endpoint)) return make_error("failed to build Google token URL");
  if (!platform::whatwg::Url::parse(redirect_uri)) return make_error("failed to build Google redirect URL");

  const std::vector<std::string> requested = build_requested_scopes(products);
  // Verifier and state are fresh for each attempt. The authorization address carries the state and
  // only a hash of the verifier; the verifier itself is first sent in the exchange.
  const std::string verifier = auth::pkce_verifier_from_bytes(secure_random_bytes(verifier_bytes));
  const std::string state = base64url_encode(secure_random_bytes(state_bytes));
  const std::string authorization_url = google_authorization_url(
      auth_endpoint, {client.client_id, redirect_uri, requested, state, auth::pkce_s256_challenge(verifier), expected});
  TRY(open_system_browser(handle, authorization_url));

  auto code = await_google_callback(std::move(listener), state, cancel, google_callback_wait);
  if (!code && code.error().is(ErrorKind::cancelled)) return Outcome();
  if (!code) return std::move(code).error();
  // The token may fire just as the callback arrives; this stops the flow before the code is spent.
  if (cancel.is_cancelled()) return Outcome();

  // The redirect address must be the very one sent in the authorization request, or the token
  // endpoint rejects the code.
  auto tokens = exchange_code(token_endpoint, client, *code, redirect_uri, verifier, cancel);
  if (!tokens && tokens.error().is(ErrorKind::cancelled)) return Outcome();
  if (!tokens) return std::move(tokens).error();
  const std::vector<std::string> granted = google_oauth_granted_scopes(reported_scopes(tokens->scope), requested);

  auto email = fetch_google_user_email(tokens->access_token, cancel);
  if (!email && email.error().is(ErrorKind::cancelled)) return Outcome();
  if (!email) return std::move(email).error();
  // The e-mail is known only after the exchange, so a wrong account is caught here, before a
  // record is built. Case is ignored: "Ann" matches "ann".
  if (expected && !same_address(*expected, *email))
    return make_error(fmt::format("Sign in with {} to connect this Workspace account. Google returned {}.",
                                  cut_for_text(*expected), cut_for_text(*email)));

  // The access token is left out: the e-mail lookup was its last use, and the credential carries
  // the refresh token instead.
  GoogleAuthorizedUserCredential credential{.type = "authorized_user",
                                            .client_id = client.client_id,
                                            .client_secret = client.client_secret,
                                            .refresh_token = tokens->refresh_token.value_or("")};
  // The last look at the token; a cancellation after this point no longer changes what this
  // function returns.
  if (cancel.is_cancelled()) return Outcome();
  return Outcome(TRY(merge_google_oauth_account_record_for_products(*email, products, std::move(credential), granted)));
}

void start_local_google_connection_flow(const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
                                        GoogleOAuthClientConfig client, std::optional<std::string> expected_email,
                                        GoogleAuthFlow flow) {
  // The products are copied in, not moved, because both finalizations below still need them.
  auto outcome = run_google_connection_flow(products, client, std::move(expected_email), handle, flow.cancel);
  // The error case has to come first, since *outcome may be read only when there is a value; the
  // inner optional then separates a record from a cancellation.
  if (!outcome)
    finalize_google_auth_error(handle, flow.flow_id, products, std::move(outcome).error().message);
  else if (*outcome)
    finalize_google_auth_success(handle, flow.flow_id, products, std::move(**outcome));
  else
    handle.slot.finish(flow.flow_id);
}

}  // namespace tarvik::desktop::connectors::google
