#pragma once
// The local-dev distribution's Google connection: an authorization-code
// grant with PKCE in the user's browser, which Google sends back to a
// loopback listener (google_connector/callback_listener.h); the flow then
// exchanges the code, asks Google for the account's e-mail, checks it
// against the expected one and builds the account record that the success
// finalization stores. The state, the verifier, the code, the tokens and the
// client secret stay in the flow's memory: never logged, never shown.
//
// Cancellation is watched in the callback wait, during the exchange and the
// userinfo request, and just after the callback and before the merge; a
// cancelled flow only releases the slot.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/connectors/google/connections/outcome.h"
#include "desktop/connectors/google/connector/config.h"
#include "desktop/connectors/google/connector/records.h"
#include "platform/cancellation.h"

namespace tarvik::desktop::connectors::google {

inline constexpr std::chrono::seconds google_callback_wait{300};
// The exchange has no bound of its own in the protocol; this one keeps a
// token endpoint that never answers from holding the flow.
inline constexpr std::chrono::seconds token_exchange_timeout{30};

// "openid", "email", "profile" and every product's scopes, sorted, once each.
std::vector<std::string> build_requested_scopes(std::span<const GoogleConnectionProduct> products);

// The parameters the authorization page gets, after those `endpoint` has.
struct AuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::string state;
  std::string code_challenge;
  std::optional<std::string> login_hint;
};

// `endpoint` with response_type, client_id, state, code_challenge,
// code_challenge_method, redirect_uri and scope, then access_type,
// include_granted_scopes, prompt and login_hint (only with a hint).
std::string google_authorization_url(std::string_view endpoint, const AuthorizationRequest& request);

// The record; none when the token fired; or the failure (its own text only).
Result<std::optional<GoogleOAuthAccountRecord>> run_google_connection_flow(
    std::vector<GoogleConnectionProduct> products, const GoogleOAuthClientConfig& client,
    std::optional<std::string> expected_email, const GoogleFlowHandle& handle,
    const platform::CancellationToken& cancel);

// The flow task's body: the flow, then its finalization (or, cancelled, the
// slot's release alone).
void start_local_google_connection_flow(const GoogleFlowHandle& handle, std::vector<GoogleConnectionProduct> products,
                                        GoogleOAuthClientConfig client, std::optional<std::string> expected_email,
                                        GoogleAuthFlow flow);

}  // namespace tarvik::desktop::connectors::google
