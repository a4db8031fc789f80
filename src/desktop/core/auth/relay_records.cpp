/*
 * Binds the members of the relay's request and reply records, and of the sign-in command's result,
 * to their JSON keys. The JSON reader and writer work from these schemas, so the key strings are
 * the wire contract: a struct member can be renamed alone, but changing a key changes what is sent
 * or accepted.
 */
#include "desktop/core/auth/relay_records.h"

namespace tarvik::desktop::auth {

// The challenge must come from the same verifier that DesktopExchangeRequest later sends: under
// PKCE's S256 method it is the base64url SHA-256 of that verifier.
json::RecordSchema DesktopAuthStartRequest::json_schema() {
  using R = DesktopAuthStartRequest;
  return json::record<R>("DesktopAuthStartRequest")
      .field("redirectUri", &R::redirect_uri)
      .field("state", &R::state)
      .field("codeChallenge", &R::code_challenge)
      .field("codeChallengeMethod", &R::code_challenge_method)
      .field("loginHint", &R::login_hint);
}

json::RecordSchema DesktopAuthStartResponse::json_schema() {
  using R = DesktopAuthStartResponse;
  return json::record<R>("DesktopAuthStartResponse").field("url", &R::url).field("expiresAt", &R::expires_at);
}

json::RecordSchema DesktopExchangeRequest::json_schema() {
  using R = DesktopExchangeRequest;
  return json::record<R>("DesktopExchangeRequest").field("code", &R::code).field("codeVerifier", &R::code_verifier);
}

json::RecordSchema DesktopEmailCodeRequest::json_schema() {
  return json::record<DesktopEmailCodeRequest>("DesktopEmailCodeRequest")
      .field("email", &DesktopEmailCodeRequest::email);
}

json::RecordSchema DesktopEmailCodeExchangeRequest::json_schema() {
  using R = DesktopEmailCodeExchangeRequest;
  return json::record<R>("DesktopEmailCodeExchangeRequest").field("email", &R::email).field("code", &R::code);
}

// The key is snake_case here, unlike "codeVerifier" in the exchange body or "refreshToken" in the
// token reply.
json::RecordSchema DesktopRefreshRequest::json_schema() {
  return json::record<DesktopRefreshRequest>("DesktopRefreshRequest")
      .field("refresh_token", &DesktopRefreshRequest::refresh_token);
}

// Each alias belongs to the field just before it, so the order of the chain matters:
// {"accessToken":"t1"} and {"access_token":"t1"} both fill access_token.
json::RecordSchema TarvikAccessTokenExchangeResponse::json_schema() {
  using R = TarvikAccessTokenExchangeResponse;
  return json::record<R>("TarvikAccessTokenExchangeResponse")
      .field("accessToken", &R::access_token)
      .alias("access_token")
      .field("expiresAt", &R::expires_at)
      .alias("expires_at")
      .field("principalId", &R::principal_id)
      .alias("principal_id")
      .field("email", &R::email)
      .field("refreshToken", &R::refresh_token)
      .alias("refresh_token")
      .field("refreshExpiresAt", &R::refresh_expires_at)
      .alias("refresh_expires_at");
}

json::RecordSchema ErrorResponse::json_schema() {
  return json::record<ErrorResponse>("ErrorResponse").field("error", &ErrorResponse::error);
}

// "auth" nests a whole DesktopAuthStatus, written by that record's own schema.
json::RecordSchema DesktopGoogleSignInResult::json_schema() {
  using R = DesktopGoogleSignInResult;
  return json::record<R>("DesktopGoogleSignInResult")
      .field("auth", &R::auth)
      .field("principal_id", &R::principal_id)
      .field("email", &R::email)
      .field("expires_at", &R::expires_at);
}

}  // namespace tarvik::desktop::auth
