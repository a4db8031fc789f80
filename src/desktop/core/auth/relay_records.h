#pragma once
// Records exchanged with the auth relay (camelCase keys), and the result of
// the browser sign-in command (snake_case keys).

#include <optional>
#include <string>

#include "base/time.h"
#include "desktop/core/auth/status_records.h"
#include "json/json.h"
#include "json/timestamp.h"

namespace tarvik::desktop::auth {

// Body of POST "{relay}/tarvik/desktop/start"; "loginHint" is left out when none.
struct DesktopAuthStartRequest {
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method = "S256";
  std::optional<std::string> login_hint;

  static json::RecordSchema json_schema();
};

// Reply of the start call; read whole with json::from_text. "expiresAt"
// must be an RFC 3339 date-time.
struct DesktopAuthStartResponse {
  std::string url;
  Timestamp expires_at;

  static json::RecordSchema json_schema();
};

// Body of POST "{relay}/tarvik/desktop/exchange".
struct DesktopExchangeRequest {
  std::string code;
  std::string code_verifier;

  static json::RecordSchema json_schema();
};

// Body of POST "{relay}/tarvik/desktop/email-code/request".
struct DesktopEmailCodeRequest {
  std::string email;

  static json::RecordSchema json_schema();
};

// Body of POST "{relay}/tarvik/desktop/email-code/exchange".
struct DesktopEmailCodeExchangeRequest {
  std::string email;
  std::string code;

  static json::RecordSchema json_schema();
};

// Body of POST "{relay}/tarvik/desktop/refresh": the stored refresh token,
// byte for byte, under the relay's "refresh_token" key.
struct DesktopRefreshRequest {
  std::string refresh_token;

  static json::RecordSchema json_schema();
};

// The relay's token reply to the exchanges and the refresh; read whole with
// json::from_text. Every key but "email" is also accepted in snake_case;
// failures name the camelCase key.
struct TarvikAccessTokenExchangeResponse {
  std::string access_token;
  std::string expires_at;
  std::string principal_id;
  std::string email;
  std::optional<std::string> refresh_token;
  std::optional<std::string> refresh_expires_at;

  bool operator==(const TarvikAccessTokenExchangeResponse&) const = default;
  static json::RecordSchema json_schema();
};

// The error body of the relay and the control plane.
struct ErrorResponse {
  std::string error;

  static json::RecordSchema json_schema();
};

// The answer of `auth_sign_in_with_google`.
struct DesktopGoogleSignInResult {
  DesktopAuthStatus auth;
  std::string principal_id;
  std::string email;
  std::string expires_at;  // the relay's "expiresAt", unchanged

  static json::RecordSchema json_schema();
};

}  // namespace tarvik::desktop::auth
